/*
 * Takes one snapshot of a folder's station and turns it into text, JSON and an exit code. Read
 * fills a TStatus from the lock and the journal; Lines, Json and ExitCode work from that structure
 * alone and do not go back to the files. JournalError decides how much of it counts: once set,
 * both outputs leave out the journal's figures and ExitCode returns ExitNoJournal. Show ties them
 * together for the command line.
 */
#include "station/StationStatus.h"

#include "data/CardRoad.h"
#include "platform/Clock.h"
#include "platform/FolderLock.h"
#include "platform/Json.h"
#include "platform/RegionalFormats.h"

#include <QFileInfo>

#include <ostream>

namespace stationstatus {

namespace {

// The order in which both outputs list the states. A state missing here would vanish from them
// without an error.
constexpr TCardState cStates[] = {TCardState::Waiting, TCardState::Submitting, TCardState::Submitted,
                                  TCardState::Printed, TCardState::Reported,   TCardState::Uncertain,
                                  TCardState::Closed};

// A state without an entry in the map counts as 0.
int CountOf(const TStatus& pStatus, TCardState pState) {
  const auto wFound = pStatus.ChangedToday.find(pState);
  return wFound == pStatus.ChangedToday.end() ? 0 : wFound->second;
}

QString Ids(const QStringList& pIds) {
  return pIds.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(pIds.join(QStringLiteral(", ")));
}

}  // namespace

TStatus Read(const QString& pLockFile, const QString& pJournalFile, const QDateTime& pNow) {
  TStatus wStatus;
  wStatus.Today = pNow.date();
  wStatus.JournalFile = pJournalFile;
  // Running and Pid are kept apart because a lock can be held while the process number is unknown;
  // Lines then says only that a station runs, and Json writes null.
  const std::optional<qint64> wHolder = TFolderLock::Holder(pLockFile);
  wStatus.Running = wHolder.has_value();
  wStatus.Pid = wHolder.value_or(0);

  // Tested before opening, so that a folder without a journal gets a message of its own. Running
  // and Pid are already set and still shown.
  if (!QFileInfo(pJournalFile).isFile()) {
    wStatus.JournalError = QStringLiteral("Nincs kártyanapló: %1").arg(pJournalFile);
    return wStatus;
  }
  // A failure part way keeps what was read before it, so LastCycle may be set beside JournalError.
  // Test JournalError before using the other figures.
  try {
    const auto wJournal = TCardJournal::OpenReadOnly(pJournalFile);
    wStatus.LastCycle = wJournal->LastCycle();
    // Today begins at midnight of pNow's own date, not 24 hours back.
    wStatus.ChangedToday = wJournal->CountChangedSince(pNow.date().startOfDay());
    // An uncertain card with a recorded decision needs no person any more, so it is left out.
    for (const TCardEntry& wCard : wJournal->InStates({TCardState::Uncertain}))
      if (wCard.Decision == TCardDecision::None)
        wStatus.AwaitingDecision << wCard.AttachId;
    for (const TCardEntry& wCard : wJournal->InStates({TCardState::Printed}))
      if (TCardRoad::ReportOverdue(wCard, pNow))
        wStatus.OverdueReports << wCard.AttachId;
  } catch (const std::exception& wError) {
    wStatus.JournalError = ExceptionMessage(wError);
  }
  return wStatus;
}

// The order of the tests is the ranking: a stopped station without a journal gives 78, not 1, and
// a waiting card hides a failed last cycle.
int ExitCode(const TStatus& pStatus) {
  if (!pStatus.JournalError.isEmpty())
    return ExitNoJournal;
  if (!pStatus.Running)
    return ExitNotRunning;
  if (!pStatus.AwaitingDecision.isEmpty() || !pStatus.OverdueReports.isEmpty())
    return ExitNeedsPerson;
  if (!pStatus.LastCycle || !pStatus.LastCycle->LastFailure.isEmpty())
    return ExitLastCycleFailed;
  return ExitOk;
}

QStringList Lines(const TStatus& pStatus) {
  const TRegionalFormats& wFormats = TRegionalFormats::Current();
  QStringList wLines;
  if (!pStatus.Running)
    wLines << QStringLiteral("Állomás: ebben a mappában nem fut a Zentavo vagy a ZentavoStation");
  else if (pStatus.Pid > 0)
    wLines << QStringLiteral("Állomás: fut (folyamat: %1)").arg(pStatus.Pid);
  else
    wLines << QStringLiteral("Állomás: fut");
  if (!pStatus.JournalError.isEmpty()) {
    wLines << pStatus.JournalError;
    return wLines;
  }

  if (!pStatus.LastCycle) {
    wLines << QStringLiteral("Utolsó lekérdezés: még nem volt");
  } else {
    const TCycleOutcome& wCycle = *pStatus.LastCycle;
    wLines << QStringLiteral("Utolsó lekérdezés: %1, kinyomtatott kártya: %2")
                      .arg(wFormats.FormatDateTime(wCycle.Ended.toLocalTime()))
                      .arg(wCycle.Printed) +
                  (wCycle.LastFailure.isEmpty() ? QStringLiteral(", hiba nélkül")
                                                : QStringLiteral(", utolsó hiba: ") + wCycle.LastFailure);
  }

  // Submitting and submitted read alike for the operator: one figure.
  QStringList wCounts;
  // With 1 card submitting and 2 submitted, the line shows 3 under the submitted state's words.
  // Json keeps the two apart.
  for (TCardState wState : cStates) {
    if (wState == TCardState::Submitting)
      continue;
    int wCount = CountOf(pStatus, wState);
    if (wState == TCardState::Submitted)
      wCount += CountOf(pStatus, TCardState::Submitting);
    wCounts << QStringLiteral("%1: %2").arg(TCardJournal::StateWords(wState)).arg(wCount);
  }
  wLines << QStringLiteral("Ma (%1) változott kártyák: %2")
                .arg(wFormats.FormatShortDate(pStatus.Today), wCounts.join(QStringLiteral(", ")));
  wLines << QStringLiteral("Döntésre vár: %1 kártya").arg(pStatus.AwaitingDecision.size()) +
                Ids(pStatus.AwaitingDecision);
  wLines << QStringLiteral("Késő jelentés: %1 kártya").arg(pStatus.OverdueReports.size()) + Ids(pStatus.OverdueReports);
  return wLines;
}

QString Json(const TStatus& pStatus) {
  TJsonWriter wJson;
  wJson.BeginObject();
  wJson.Key(u"running").Bool(pStatus.Running);
  wJson.Key(u"pid");
  if (pStatus.Running && pStatus.Pid > 0)
    wJson.Number(pStatus.Pid);
  else
    wJson.Null();
  wJson.Key(u"journal").String(pStatus.JournalFile);
  // A reader of the JSON finds either "error" or the journal's figures, never both, so it should
  // look for "error" first.
  if (!pStatus.JournalError.isEmpty()) {
    wJson.Key(u"error").String(pStatus.JournalError);
  } else {
    // The time is written in UTC here, while Lines shows it in local time. Before the first cycle
    // the value is null.
    wJson.Key(u"lastCycle");
    if (pStatus.LastCycle)
      wJson.BeginObject()
          .Key(u"ended")
          .String(pStatus.LastCycle->Ended.toUTC().toString(Qt::ISODate))
          .Key(u"printed")
          .Number(pStatus.LastCycle->Printed)
          .Key(u"failure")
          .String(pStatus.LastCycle->LastFailure)
          .EndObject();
    else
      wJson.Null();
    wJson.Key(u"today").BeginObject();
    for (TCardState wState : cStates)
      wJson.Key(TCardJournal::StateName(wState)).Number(CountOf(pStatus, wState));
    wJson.EndObject();
    wJson.Key(u"awaitingDecision").BeginArray();
    for (const QString& wId : pStatus.AwaitingDecision)
      wJson.String(wId);
    wJson.EndArray();
    wJson.Key(u"overdueReports").BeginArray();
    for (const QString& wId : pStatus.OverdueReports)
      wJson.String(wId);
    wJson.EndArray();
  }
  // Written in both cases, and computed as Show computes its return value, so the two agree.
  wJson.Key(u"exitCode").Number(ExitCode(pStatus));
  wJson.EndObject();
  return wJson.Text();
}

// Both outputs and the exit code come from the same snapshot, so a journal that changes meanwhile
// cannot make them differ.
int Show(const QString& pLockFile, const QString& pJournalFile, bool pJson, std::ostream& pOut) {
  const TStatus wStatus = Read(pLockFile, pJournalFile, TClock::Now());
  if (pJson)
    pOut << Json(wStatus).toStdString() << '\n';
  else
    for (const QString& wLine : Lines(wStatus))
      pOut << wLine.toStdString() << '\n';
  return ExitCode(wStatus);
}

}  // namespace stationstatus
