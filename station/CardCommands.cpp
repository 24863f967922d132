/*
 * Lists the open cards of a card journal and records a decision on one of them, writing text to
 * the streams given and returning an exit code. Each command opens the journal for itself through
 * OpenJournal, which has already written the reason when it returns null. Exceptions from the
 * journal end as a line on pErr and ExitNoJournal.
 */
#include "station/CardCommands.h"

#include "platform/Exceptions.h"
#include "platform/RegionalFormats.h"

#include <QFileInfo>

#include <ostream>

namespace cardcommands {

namespace {

void Line(std::ostream& pStream, const QString& pText) {
  pStream << pText.toStdString() << '\n';
}

// The journal as it is: a missing one is not made here.
std::unique_ptr<TCardJournal> OpenJournal(const QString& pJournalFile, std::ostream& pErr) {
  if (!QFileInfo(pJournalFile).isFile()) {
    Line(pErr, QStringLiteral("Nincs kártyanapló: %1").arg(pJournalFile));
    return nullptr;
  }
  try {
    return std::make_unique<TCardJournal>(pJournalFile, 0600);
  } catch (const std::exception& wError) {
    Line(pErr, ExceptionMessage(wError));
    return nullptr;
  }
}

}  // namespace

int ListCards(const QString& pJournalFile, std::ostream& pOut, std::ostream& pErr) {
  // Tested before OpenJournal, which would treat it as an error: for a listing, no journal means
  // no open card, so the text goes to pOut and the result is ExitOk.
  if (!QFileInfo(pJournalFile).isFile()) {
    Line(pOut, QStringLiteral("Nincs nyitott kártya (nincs kártyanapló: %1)").arg(pJournalFile));
    return ExitOk;
  }
  const auto wJournal = OpenJournal(pJournalFile, pErr);
  if (!wJournal)
    return ExitNoJournal;
  try {
    const TRegionalFormats& wFormats = TRegionalFormats::Current();
    Line(pOut, QStringLiteral("Azonosító\tÁllapot\tMióta\tFeladat\tUtolsó hiba"));
    for (const TCardEntry& wCard : wJournal->OpenCards()) {
      // A card with no job number above 0 shows a dash; job 12 on ZentavoCard shows as "12.
      // (ZentavoCard)".
      const QString wJob =
          wCard.JobId > 0 ? QStringLiteral("%1. (%2)").arg(wCard.JobId).arg(wCard.Printer) : QStringLiteral("-");
      // The order of the fields must follow the heading line above, as tabs alone tell the columns
      // apart.
      Line(pOut, QStringList{wCard.AttachId, TCardJournal::StateWords(wCard.State),
                             wFormats.FormatDateTime(wCard.ChangedAt.toLocalTime()), wJob, wCard.LastError}
                     .join(u'\t'));
    }
  } catch (const std::exception& wError) {
    Line(pErr, ExceptionMessage(wError));
    return ExitNoJournal;
  }
  return ExitOk;
}

int Decide(const QString& pJournalFile, const QString& pAttachId, TCardDecision pDecision, std::ostream& pOut,
           std::ostream& pErr) {
  const auto wJournal = OpenJournal(pJournalFile, pErr);
  if (!wJournal)
    return ExitNoJournal;
  try {
    // Looked up first so that a refusal can tell an unknown card from one in a state that awaits
    // no decision; Decide is not called for an unknown card.
    const std::optional<TCardEntry> wCard = wJournal->Find(pAttachId);
    if (!wCard || !wJournal->Decide(pAttachId, pDecision)) {
      Line(pErr, wCard ? QStringLiteral("A(z) %1 azonosítójú kártya nem vár döntésre (állapota: %2).")
                             .arg(pAttachId, TCardJournal::StateWords(wCard->State))
                       : QStringLiteral("A(z) %1 azonosítójú kártya nincs a kártyanaplóban.").arg(pAttachId));
      return ExitRefused;
    }
  } catch (const std::exception& wError) {
    Line(pErr, ExceptionMessage(wError));
    return ExitNoJournal;
  }
  // Only the decision has been recorded at this point; nothing is printed or reported by this
  // command, which is why both texts point to the next monitoring.
  Line(pOut, pDecision == TCardDecision::Printed
                 ? QStringLiteral("A(z) %1 azonosítójú kártya kinyomtatottként rögzítve; a megjelölés a következő "
                                  "figyeléskor indul.")
                       .arg(pAttachId)
                 : QStringLiteral("A(z) %1 azonosítójú kártya újranyomtatásra rögzítve; a következő figyelés "
                                  "kinyomtatja, ha a szolgáltatás listázza.")
                       .arg(pAttachId));
  return ExitOk;
}

}  // namespace cardcommands
