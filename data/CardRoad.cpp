// The card's road: from the poll's list through download, print and the
// job's end to the report, every step recorded in the card journal first.
#include "data/CardRoad.h"

#include "data/dmData.h"

#include "platform/AppPaths.h"
#include "platform/FileSystem.h"
#include "platform/JobEvents.h"
#include "platform/PdfPrint.h"
#include "platform/Spooler.h"
#include "platform/WaitHook.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <cstring>

#include <initializer_list>

namespace {

QString Csatolmany(const QString& pDocAttachId) {
  return QStringLiteral("A ") + pDocAttachId + QStringLiteral(" azonosítójú csatolmány ");
}

// The transitions, in one place: from which states an event moves a card,
// and to which. What each one does besides is in TCardRoad::Move.
struct TTransition {
  TCardEvent Event;
  std::initializer_list<TCardState> From;
  TCardState To;
};
using S = TCardState;
const TTransition cTransitions[] = {
    {TCardEvent::Submit, {S::Waiting, S::Reported, S::Closed}, S::Submitting},
    {TCardEvent::Sent, {S::Submitting}, S::Submitted},
    {TCardEvent::NeverPrinted, {S::Submitting, S::Submitted}, S::Waiting},
    {TCardEvent::Completed, {S::Submitting, S::Submitted}, S::Printed},
    {TCardEvent::Unknowable, {S::Submitting, S::Submitted}, S::Uncertain},
    {TCardEvent::Accepted, {S::Printed, S::Reported, S::Closed}, S::Reported},
    {TCardEvent::RefusedGone, {S::Printed}, S::Closed},
    {TCardEvent::DecidedPrinted, {S::Uncertain}, S::Printed},
    {TCardEvent::DecidedReprint, {S::Uncertain}, S::Waiting},
};

const TTransition* FindTransition(TCardState pFrom, TCardEvent pEvent) {
  for (const TTransition& wTransition : cTransitions)
    if (wTransition.Event == pEvent)
      for (TCardState wFrom : wTransition.From)
        if (wFrom == pFrom)
          return &wTransition;
  return nullptr;
}

// printer-state-reasons in plain words; the rest are said in CUPS's text.
QString ReasonWords(const QString& pKeyword) {
  static const std::pair<const char*, const char*> cWords[] = {
      {"paused", "le van állítva"},
      {"media-empty", "kifogyott a kártya"},
      {"media-needed", "kártyát kell tölteni"},
      {"media-jam", "elakadt a kártya"},
      {"marker-supply-empty", "kifogyott a festékszalag"},
      {"marker-supply-low", "kevés a festékszalag"},
      {"toner-empty", "kifogyott a festék"},
      {"toner-low", "kevés a festék"},
      {"door-open", "nyitva van az ajtaja"},
      {"cover-open", "nyitva van a fedele"},
      {"interlock-open", "nyitva van a fedele"},
      {"input-tray-missing", "hiányzik az adagolótálca"},
      {"output-area-full", "megtelt a kiadótálca"},
      {"offline", "nem érhető el"},
      {"offline-report", "nem érhető el"},
      {"connecting-to-device", "kapcsolódás a nyomtatóhoz"},
      {"timed-out", "nem válaszol"},
      {"shutdown", "ki van kapcsolva"},
  };
  QString wKey = pKeyword;
  for (const char* wSuffix : {"-error", "-warning", "-report"})
    if (wKey.endsWith(QLatin1String(wSuffix)))
      wKey.chop(qsizetype(strlen(wSuffix)));
  for (const auto& [wName, wWords] : cWords)
    if (wKey == QLatin1String(wName))
      return QString::fromUtf8(wWords);
  return QString();
}

// What is wrong with the printer, in words; empty when nothing is.
QString PrinterTrouble(const TPrinterStatus& pStatus) {
  QStringList wWords;
  bool wCupsText = false;
  for (const QString& wReason : pStatus.Reasons) {
    // The scheduler's own bookkeeping and mere reports are no trouble.
    if (wReason.startsWith(QStringLiteral("cups-")) || wReason.endsWith(QStringLiteral("-report")))
      continue;
    const QString wWord = ReasonWords(wReason);
    if (!wWord.isEmpty()) {
      if (!wWords.contains(wWord))
        wWords << wWord;
    } else if (!wCupsText) {
      wCupsText = true;
      wWords << (pStatus.Message.isEmpty() ? wReason : pStatus.Message);
    }
  }
  if (pStatus.State == 5 && wWords.isEmpty())
    wWords << ReasonWords(QStringLiteral("paused"));
  return wWords.join(QStringLiteral(", "));
}

// Why a job ended without a card.
QString JobEndReason(const TJobStatus& pStatus) {
  if (!pStatus.PrinterMessage.isEmpty())
    return pStatus.PrinterMessage;
  if (pStatus.Reasons.contains(QStringLiteral("job-canceled-at-device")))
    return QStringLiteral("a nyomtató törölte a feladatot");
  if (pStatus.Reasons.contains(QStringLiteral("job-canceled-by-operator")))
    return QStringLiteral("a nyomtatási rendszer kezelője törölte a feladatot");
  if (pStatus.State == cJobAborted)
    return QStringLiteral("a nyomtatási rendszer megszakította a feladatot");
  return QStringLiteral("a feladatot törölték");
}

QString JobStateWords(int pState) {
  switch (pState) {
    case cJobPending: return QStringLiteral("várakozik");
    case cJobHeld: return QStringLiteral("visszatartva");
    case cJobProcessing: return QStringLiteral("nyomtat");
    case cJobStopped: return QStringLiteral("megállt");
    default: return QString();
  }
}

// What the printer does, in the log's words: its trouble when it has one.
QString PrinterWords(const TPrinterStatus& pStatus) {
  const QString wTrouble = PrinterTrouble(pStatus);
  if (!wTrouble.isEmpty())
    return wTrouble;
  switch (pStatus.State) {
    case 3: return QStringLiteral("kész");
    case 4: return QStringLiteral("nyomtat");
    default: return QString();
  }
}

// A job that the scheduler says is waiting, but that is missing from its
// queue: the scheduler will never run it (a scheduler stopped while it
// printed can leave a job so).
bool JobLost(const QString& pQueue, int pJobId) {
  TSpooler wSpooler;
  std::vector<TSpoolJob> wQueue;
  if (!wSpooler.Open(pQueue) || !wSpooler.ReadJobs(wQueue))
    return false;
  for (const TSpoolJob& wJob : wQueue)
    if (wJob.Id == pJobId)
      return false;
  // Not just finished between the two questions.
  TJobStatus wAgain;
  return wSpooler.ReadJob(pJobId, wAgain) && wAgain.Active();
}

}  // namespace

TCardRoad::TCardRoad(TdtmData& pData)
    : FData(pData),
      FLog(pData.Log()),
      FSession(pData.Session()),
      FPrinter(pData.Printing()),
      FEvents(std::make_unique<TJobEvents>()) {}

TCardRoad::~TCardRoad() = default;

TCardJournal& TCardRoad::Journal() const {
  return *FData.Journal();
}

std::optional<TCardEntry> TCardRoad::Find(const QString& pDocAttachId) {
  return Journal().Find(pDocAttachId);
}

void TCardRoad::Holds(const QString& pKey, const QString& pLine) {
  FPrinting = false;
  if (FHolds.contains(pKey))
    return;
  FHolds.insert(pKey);
  FLog.AddFailure(pLine);
}

void TCardRoad::Failed(const QString& pDocAttachId, const QString& pWhat) {
  FAgain.remove(pDocAttachId);
  FData.Metrics().CardFailed();
  FLog.AddFailure(Csatolmany(pDocAttachId) + pWhat);
}

// --- the transitions ---

void TCardRoad::BeginJob(const QString& pDocAttachId, const QString& pPrinter, const QString& pMark,
                         const QString& pJobName) {
  const std::optional<TCardEntry> wCard = Find(pDocAttachId);
  if (wCard && !FindTransition(wCard->State, TCardEvent::Submit))
    throw TException(QStringLiteral("Card %1 cannot go to the printer from state %2")
                         .arg(pDocAttachId, TCardJournal::StateName(wCard->State)));
  Journal().BeginSubmit(pDocAttachId, pPrinter, pMark, pJobName);
  // A card whose job was begun before: that job never came out, or the
  // operator asked for it again. (A card is in the journal from its first
  // listing, so its row alone says nothing.)
  if (wCard && wCard->SentAt.isValid())
    FAgain.insert(pDocAttachId);
  else
    FAgain.remove(pDocAttachId);
}

void TCardRoad::JobMade(const QString& pDocAttachId, int pJobId) {
  Journal().SetJob(pDocAttachId, pJobId);
  TActivityLog::TCardScope::SetJob(pJobId);
}

void TCardRoad::JobSent(const QString& pDocAttachId) {
  Move(*Find(pDocAttachId), TCardEvent::Sent);
}

void TCardRoad::Move(const TCardEntry& pCard, TCardEvent pEvent, const QString& pDetail, bool pSay) {
  const TActivityLog::TCardScope wAbout(pCard.AttachId, pCard.JobId);
  const TTransition* wTransition = FindTransition(pCard.State, pEvent);
  if (!wTransition)
    throw TException(QStringLiteral("Card %1 cannot take event %2 in state %3")
                         .arg(pCard.AttachId)
                         .arg(int(pEvent))
                         .arg(TCardJournal::StateName(pCard.State)));
  Journal().SetState(pCard.AttachId, wTransition->To, pDetail);

  const QString wCsatolmany = Csatolmany(pCard.AttachId);
  switch (pEvent) {
    case TCardEvent::Submit:
    case TCardEvent::Sent: break;
    case TCardEvent::NeverPrinted:
      if (!pSay)
        break;
      if (pCard.JobId > 0)
        FLog.AddDataLog(QStringLiteral("A(z) %1. nyomtatási feladat nem készült el: %2").arg(pCard.JobId).arg(pDetail));
      Failed(pCard.AttachId, QStringLiteral("nyomtatása nem sikerült"));
      break;
    case TCardEvent::Completed:
      ++FData.FCycle.Printed;
      FData.Metrics().CardPrinted();
      if (FAgain.remove(pCard.AttachId))
        FData.Metrics().CardPrintedAgain();
      FLog.AddDataLog(wCsatolmany + QStringLiteral("ki lett nyomtatva"));
      Report(*Find(pCard.AttachId), false, true);
      break;
    case TCardEvent::Unknowable:
      FAgain.remove(pCard.AttachId);
      FData.Metrics().CardUncertain();
      FLog.AddFailure(QStringLiteral("A(z) %1 azonosítójú csatolmány sorsa nem állapítható meg (%2. feladat): "
                                     "döntésre vár")
                          .arg(pCard.AttachId)
                          .arg(pCard.JobId),
                      TLineKind::Uncertain);
      break;
    case TCardEvent::Accepted:
      // A report the service took before and takes again is no new report.
      if (pCard.State != TCardState::Reported) {
        // A card's wait for its report counts from its first listing.
        const QDateTime wListed = pCard.FirstListedAt;
        FData.Metrics().CardReported(wListed.isValid() ? double(wListed.msecsTo(QDateTime::currentDateTimeUtc())) / 1000
                                                       : -1);
      }
      FLog.AddDataLog(wCsatolmany + QStringLiteral("nyomtatottként megjelölve"));
      break;
    case TCardEvent::RefusedGone:
      FLog.AddFailure(QStringLiteral("A(z) %1 azonosítójú csatolmány nyomtatottként megjelölését a szolgáltatás "
                                     "elutasította, és már nem listázza: a kártya lezárva")
                          .arg(pCard.AttachId));
      break;
    case TCardEvent::DecidedPrinted:
      FLog.AddDataLog(QStringLiteral("A(z) %1 azonosítójú csatolmány a kezelő döntése szerint ki lett nyomtatva; "
                                     "megjelölésre vár")
                          .arg(pCard.AttachId));
      break;
    case TCardEvent::DecidedReprint:
      FLog.AddDataLog(QStringLiteral("A(z) %1 azonosítójú csatolmány a kezelő döntése szerint újra nyomtatandó")
                          .arg(pCard.AttachId));
      break;
  }
}

// --- the scheduler's events ---

void TCardRoad::PullEvents() {
  if (FSubscription == 0) {
    const int wKept = Journal().Meta(QStringLiteral("events.subscription")).toInt();
    if (wKept > 0) {
      // The last run's subscription: what the scheduler said meanwhile is
      // still there, unless the scheduler lost it.
      FSubscription = wKept;
      FNext = std::max(1, Journal().Meta(QStringLiteral("events.next")).toInt());
      FEventsTrustedSince = QDateTime::fromString(Journal().Meta(QStringLiteral("events.since")), Qt::ISODateWithMs);
      FRenewedAt = QDateTime();
    } else {
      // Asked once a cycle: a scheduler that refuses is not asked at every step.
      if (FSubscribeRefused)
        return;
      const int wNew = FEvents->Subscribe();
      if (wNew == 0) {
        FSubscribeRefused = true;
        return;  // no events now: jobs are asked for
      }
      FSubscription = wNew;
      FNext = 1;
      FEventsTrustedSince = QDateTime::currentDateTimeUtc();
      FRenewedAt = FEventsTrustedSince;
      Journal().SetMeta(QStringLiteral("events.subscription"), QString::number(wNew));
      Journal().SetMeta(QStringLiteral("events.since"), FEventsTrustedSince.toString(Qt::ISODateWithMs));
      Journal().SetMeta(QStringLiteral("events.next"), QStringLiteral("1"));
    }
  }

  std::vector<TJobEvent> wEvents;
  switch (FEvents->Pull(FSubscription, FNext, wEvents)) {
    case TJobEvents::TPull::Failed: return;
    case TJobEvents::TPull::Gone:
      // The scheduler lost it (a restart with its state cleared): a new one,
      // and nothing heard before it counts for jobs made before it.
      FSubscription = 0;
      Journal().SetMeta(QStringLiteral("events.subscription"), QString());
      PullEvents();
      return;
    case TJobEvents::TPull::Ok: break;
  }
  if (!FRenewedAt.isValid() || FRenewedAt.secsTo(QDateTime::currentDateTimeUtc()) > 3600) {
    FEvents->Renew(FSubscription);
    FRenewedAt = QDateTime::currentDateTimeUtc();
  }
  if (wEvents.empty())
    return;
  if (wEvents.front().Sequence > FNext) {
    // Events were lost between: a job made before now may have ended unheard.
    FEventsTrustedSince = QDateTime::currentDateTimeUtc();
    Journal().SetMeta(QStringLiteral("events.since"), FEventsTrustedSince.toString(Qt::ISODateWithMs));
  }
  std::vector<TJobNote> wNotes;
  for (const TJobEvent& wEvent : wEvents)
    wNotes.push_back({wEvent.JobId, wEvent.JobName, wEvent.JobState, wEvent.JobReasons.join(u' '),
                      wEvent.JobState == cJobProcessing, wEvent.Event == u"job-created"});
  FNext = wEvents.back().Sequence + 1;
  Journal().ApplyJobEvents(wNotes, FEventsTrustedSince, FNext);
}

// --- looking at a job ---

namespace {

TCardRoad::TJobEnd EndOf(int pState, bool pStarted, const QString& pReasons) {
  if (pState == cJobCompleted)
    return TCardRoad::TJobEnd::Completed;
  // Only a job that never ran, or that the device itself refused, left no
  // card. The device cancels a running job (the scheduler says so with no
  // person named); one that a person cancelled, or that failed, while it
  // ran may have left a card or part of one.
  if (pState == cJobCanceled) {
    const bool wByPerson = pReasons.contains(QStringLiteral("job-canceled-by-user")) ||
                           pReasons.contains(QStringLiteral("job-canceled-by-operator"));
    return !pStarted || !wByPerson ? TCardRoad::TJobEnd::NeverPrinted : TCardRoad::TJobEnd::Unknowable;
  }
  if (pState == cJobAborted) {
    const bool wByDevice = pReasons.contains(QStringLiteral("job-canceled-at-device"));
    return !pStarted || wByDevice ? TCardRoad::TJobEnd::NeverPrinted : TCardRoad::TJobEnd::Unknowable;
  }
  return TCardRoad::TJobEnd::Active;
}

}  // namespace

TCardRoad::TJobEnd TCardRoad::LookAtJob(TCardEntry& pCard, TJobStatus& pStatus, bool pAsk) {
  if (!pAsk) {
    if (const auto wNow = Find(pCard.AttachId))
      pCard = *wNow;
    const TJobEnd wEnd = EndOf(pCard.JobState, pCard.JobStarted, pCard.JobReasons);
    if (wEnd == TJobEnd::Active)
      return wEnd;
    // Its end is known; the job itself may still say why.
  }
  TSpooler wSpooler;
  if (!wSpooler.ReadJob(pCard.JobId, pStatus, TPdfPrinter::MarkAttribute)) {
    pStatus.PrinterMessage = wSpooler.ErrorText();
    if (!pAsk)
      return EndOf(pCard.JobState, pCard.JobStarted, pCard.JobReasons);
    return TJobEnd::Unreadable;
  }
  if (pStatus.State != 0 && pStatus.Mark != pCard.Mark) {
    // The number names another job now: the scheduler lost ours (its
    // numbers started again), and what its events say of that number and
    // name may be the other job's (another user's, named as ours).
    pStatus = TJobStatus();
    return TJobEnd::Unknowable;
  }
  if (pStatus.State == 0) {
    // The scheduler no longer knows our job: only its events can still
    // tell how it ended.
    pStatus = TJobStatus();
    PullEvents();
    if (const auto wNow = Find(pCard.AttachId))
      pCard = *wNow;
    const TJobEnd wEnd = EndOf(pCard.JobState, pCard.JobStarted, pCard.JobReasons);
    pStatus.State = pCard.JobState;
    pStatus.Reasons = pCard.JobReasons.split(u' ', Qt::SkipEmptyParts);
    return wEnd == TJobEnd::Active ? TJobEnd::Unknowable : wEnd;
  }
  const bool wStarted = pStatus.Started || pCard.JobStarted;
  const QString wReasons = pStatus.Reasons.join(u' ');
  if (pStatus.State != pCard.JobState || wReasons != pCard.JobReasons || wStarted != pCard.JobStarted) {
    Journal().NoteJob(pCard.AttachId, {pCard.JobId, pCard.JobName, pStatus.State, wReasons, wStarted});
    pCard.JobState = pStatus.State;
    pCard.JobReasons = wReasons;
    pCard.JobStarted = wStarted;
  }
  const TJobEnd wEnd = EndOf(pStatus.State, wStarted, wReasons);
  if (wEnd != TJobEnd::Active)
    return wEnd;
  if (pStatus.Incoming())
    return TJobEnd::Incoming;
  if (pStatus.State == cJobPending && JobLost(pStatus.Printer.isEmpty() ? pCard.Printer : pStatus.Printer, pCard.JobId))
    return TJobEnd::Lost;
  return TJobEnd::Active;
}

bool TCardRoad::CancelJob(const TCardEntry& pCard) {
  TSpooler wSpooler;
  const QString wKey = QStringLiteral("cancel:") + pCard.AttachId;
  if (!wSpooler.CancelJob(pCard.JobId)) {
    Holds(wKey, QStringLiteral("A(z) %1. nyomtatási feladat (%2 azonosítójú csatolmány) nem törölhető: %3")
                    .arg(pCard.JobId)
                    .arg(pCard.AttachId, wSpooler.ErrorText()));
    return false;
  }
  FHolds.remove(wKey);
  return true;
}

void TCardRoad::Settle(const TCardEntry& pCard, TJobEnd pEnd, const TJobStatus& pStatus, bool pListed) {
  const QString wReadKey = QStringLiteral("read:") + pCard.AttachId;
  if (pEnd != TJobEnd::Unreadable)
    FHolds.remove(wReadKey);
  switch (pEnd) {
    case TJobEnd::Completed: Move(pCard, TCardEvent::Completed); break;
    case TJobEnd::NeverPrinted: Move(pCard, TCardEvent::NeverPrinted, JobEndReason(pStatus)); break;
    case TJobEnd::Unknowable:
      // A job that ended while it ran says why; one the scheduler no longer
      // knows (pStatus then holds the last that was heard of it, often a
      // job still printing) was not cancelled for all we know.
      Move(pCard, TCardEvent::Unknowable,
           pStatus.Ended() ? JobEndReason(pStatus) : QStringLiteral("a nyomtatási rendszer nem ismeri a feladatot"));
      break;
    case TJobEnd::Lost:
      // The scheduler will not run it: cancelled, so that it can never come
      // out after all.
      if (CancelJob(pCard))
        Move(pCard, pCard.JobStarted ? TCardEvent::Unknowable : TCardEvent::NeverPrinted,
             QStringLiteral("a nyomtatási rendszer nem indítja el a feladatot, ezért törölve"));
      break;
    case TJobEnd::Incoming:
      if (pCard.State == TCardState::Submitting) {
        // Its document never arrived whole: it can only stand in the way.
        if (CancelJob(pCard))
          Move(pCard, TCardEvent::NeverPrinted,
               QStringLiteral("a dokumentum nem jutott el egészben a nyomtatási rendszerhez"), false);
        break;
      }
      [[fallthrough]];
    case TJobEnd::Active:
      if (pCard.State == TCardState::Submitting)
        Move(pCard, TCardEvent::Sent);
      // Our own job holds the queue: the cycle prints nothing new.
      FPrinting = false;
      LookAtPrinter(pStatus.Printer.isEmpty() ? pCard.Printer : pStatus.Printer);
      if (pListed)
        FLog.AddDataLog(Csatolmany(pCard.AttachId) + QStringLiteral("nyomtatása folyamatban"));
      break;
    case TJobEnd::Unreadable:
      Holds(wReadKey, QStringLiteral("A(z) %1 azonosítójú csatolmány %2. nyomtatási feladata nem olvasható: %3")
                          .arg(pCard.AttachId)
                          .arg(pCard.JobId)
                          .arg(pStatus.PrinterMessage));
      break;
  }
}

void TCardRoad::SettleJob(TCardEntry pCard, bool pListed) {
  const TActivityLog::TCardScope wAbout(pCard.AttachId, pCard.JobId);
  if (pCard.JobId == 0) {
    // The program ended while the job was being made: did the scheduler
    // make it? The mark tells.
    TSpooler wSpooler;
    int wJobId = 0;
    const QString wKey = QStringLiteral("find:") + pCard.AttachId;
    if (!wSpooler.FindJob(TPdfPrinter::MarkAttribute, pCard.Mark, wJobId)) {
      Holds(wKey, QStringLiteral("A(z) %1 azonosítójú csatolmány nyomtatási feladata nem kereshető meg: %2")
                      .arg(pCard.AttachId, wSpooler.ErrorText()));
      return;
    }
    FHolds.remove(wKey);
    if (wJobId == 0) {
      // No job: proof only where the scheduler keeps the jobs it finished.
      if (FKeepsHistory == true)
        Move(pCard, TCardEvent::NeverPrinted, QStringLiteral("nem készült nyomtatási feladat"), false);
      else
        Move(pCard, TCardEvent::Unknowable, QStringLiteral("a nyomtatási rendszer nem ismer a kártyához feladatot"));
      return;
    }
    JobMade(pCard.AttachId, wJobId);
    pCard.JobId = wJobId;
  }
  PullEvents();
  TJobStatus wStatus;
  const TJobEnd wEnd = LookAtJob(pCard, wStatus, true);
  Settle(pCard, wEnd, wStatus, pListed);
}

std::optional<TPrinterStatus> TCardRoad::LookAtPrinter(const QString& pPrinter) {
  TSpooler wSpooler;
  TPrinterStatus wStatus;
  if (!wSpooler.Open(pPrinter) || !wSpooler.ReadPrinter(wStatus)) {
    FData.Metrics().SetPrinterState(0, {});
    return std::nullopt;
  }
  FData.Metrics().SetPrinterState(wStatus.State, wStatus.Reasons);
  const QString wTrouble = PrinterTrouble(wStatus);
  if (!wTrouble.isEmpty() && !FPrinterStateLogged) {
    FPrinterStateLogged = true;
    FLog.AddDataLog(QStringLiteral("A nyomtató (%1) állapota: %2").arg(pPrinter, wTrouble));
  }
  return wStatus;
}

void TCardRoad::FollowJob(TCardEntry pCard) {
  const TActivityLog::TCardScope wAbout(pCard.AttachId, pCard.JobId);
  QElapsedTimer wClock;
  wClock.start();
  qint64 wAskedAt = -1;
  qint64 wPrinterLookedAt = -1;
  std::optional<TPrinterStatus> wPrinterStatus;
  bool wLongWaitLogged = false;
  for (;;) {
    // With the events, the job itself is asked now and then (it may have
    // been lost, or the events may be); without them, every time.
    const bool wAsk = FSubscription == 0 || wAskedAt < 0 || wClock.elapsed() - wAskedAt >= cAskJobMs;
    if (wAsk)
      wAskedAt = wClock.elapsed();
    PullEvents();
    TJobStatus wStatus;
    const TJobEnd wEnd = LookAtJob(pCard, wStatus, wAsk);
    if (wEnd != TJobEnd::Active && wEnd != TJobEnd::Unreadable) {
      Settle(pCard, wEnd, wStatus, false);
      if (wEnd == TJobEnd::Lost || wEnd == TJobEnd::Incoming)
        FPrinting = false;
      return;
    }
    // A scheduler that does not answer (restarted, say) is waited for like
    // the job: it keeps its jobs. The printer is looked at once the card
    // takes a while, and at once when a stop comes: a stopped printer is
    // not waited for then.
    const QString wPrinter = wStatus.Printer.isEmpty() ? pCard.Printer : wStatus.Printer;
    const bool wStopAsked = FData.StopRequested() != TStopRequest::None;
    if ((wClock.elapsed() >= cPrinterFirstMs || wStopAsked) &&
        (wPrinterLookedAt < 0 || wClock.elapsed() - wPrinterLookedAt >= cPrinterEveryMs)) {
      wPrinterLookedAt = wClock.elapsed();
      wPrinterStatus = LookAtPrinter(wPrinter);
    }
    QString wWords;
    if (wEnd == TJobEnd::Unreadable)
      wWords = QStringLiteral("a nyomtatási rendszer nem válaszol");
    else if (wPrinterStatus)
      wWords = PrinterWords(*wPrinterStatus);
    if (wWords.isEmpty())
      wWords = JobStateWords(pCard.JobState);
    FData.Progress({TCardProgress::Print, 0, -1, wWords});
    if (!wLongWaitLogged && wClock.hasExpired(cLongWaitMs)) {
      wLongWaitLogged = true;
      FLog.AddDataLog(
          QStringLiteral("A nyomtató még dolgozik a(z) %1 azonosítójú csatolmányon (%2. feladat, %3 másodperce)")
              .arg(pCard.AttachId)
              .arg(pCard.JobId)
              .arg(wClock.elapsed() / 1000));
    }
    if (wClock.hasExpired(qint64(FJobTimeout) * 1000)) {
      FPrinting = false;
      FLog.AddFailure(Csatolmany(pCard.AttachId) +
                      QStringLiteral("nyomtatása %1 másodperc alatt nem fejeződött be; a(z) %2. feladat a "
                                     "nyomtatási sorban marad, a következő figyelés újra megnézi")
                          .arg(FJobTimeout)
                          .arg(pCard.JobId));
      return;
    }
    // A stop after the card follows the card in hand to its end, unless
    // the printer is stopped: the job then stays in the queue and the
    // journal, and a later start follows it. A stop at once ends the wait.
    const bool wPrinterStopped = wPrinterStatus && wPrinterStatus->State == 5;
    if (FData.StopRequested() == TStopRequest::Now || (wStopAsked && wPrinterStopped)) {
      FPrinting = false;
      return;
    }
    // Often at first, when a card printer is most likely to finish, then
    // twice a second.
    const int wPause = int(std::min<qint64>(500, 50 + wClock.elapsed() / 4));
    if (!TWaitHook::Sleep(wPause)) {
      FPrinting = false;
      return;
    }
  }
}

// --- the report ---

void TCardRoad::Report(const TCardEntry& pCard, bool pAgain, bool pListed) {
  const TActivityLog::TCardScope wAbout(pCard.AttachId, pCard.JobId);
  FReported.insert(pCard.AttachId);
  const QString wCsatolmany = Csatolmany(pCard.AttachId);
  if (pAgain)
    FLog.AddDataLog(wCsatolmany + QStringLiteral("már ki lett nyomtatva, a megjelölés újra indul"));
  const TReportOutcome wOutcome = FSession.DoSetEHICPrinted(pCard.AttachId);
  if (wOutcome == TReportOutcome::Accepted) {
    Move(pCard, TCardEvent::Accepted);
    return;
  }
  if (FData.StopRequested() == TStopRequest::Now)
    return;
  if (wOutcome == TReportOutcome::Refused && !pListed && pCard.State == TCardState::Printed) {
    // The service answered about this very card, and no longer has it.
    Move(pCard, TCardEvent::RefusedGone,
         QStringLiteral("a szolgáltatás elutasította a megjelölést, és már nem listázza"));
    return;
  }
  FLog.AddFailure(wCsatolmany + QStringLiteral("nyomtatottként megjelölése nem sikerült!"));
}

// --- the cycle ---

void TCardRoad::Prepare() {
  // A card file a kill left behind holds a card holder's data; no card in
  // flight needs it (its job has the document, a waiting card is fetched
  // again).
  const QDir wTemp(TAppPaths::ExeFolder() + QStringLiteral("temp"));
  for (const QString& wName : wTemp.entryList({QStringLiteral("temp_*")}, QDir::Files | QDir::Hidden | QDir::System))
    TFileSystem::DeleteFile(wTemp.filePath(wName));

  PullEvents();
  FKeepsHistory = TSpooler().KeepsJobHistory();
  if (FSubscription == 0 && FKeepsHistory == false)
    FLog.AddDataLog(QStringLiteral(
        "A nyomtatási rendszer nem őrzi meg a befejezett feladatokat, és a feladatok eseményei sem érhetők el: "
        "ha egy kártya nyomtatása megszakad, a kezelőnek kell döntenie róla"));
}

void TCardRoad::TakeDecisions() {
  for (const TCardEntry& wCard : Journal().InStates({TCardState::Uncertain})) {
    if (wCard.Decision == TCardDecision::Printed)
      Move(wCard, TCardEvent::DecidedPrinted, QStringLiteral("a kezelő szerint kijött a nyomtatóból"));
    else if (wCard.Decision == TCardDecision::Reprint)
      Move(wCard, TCardEvent::DecidedReprint, QStringLiteral("a kezelő szerint nem jött ki a nyomtatóból"));
  }
}

void TCardRoad::BeginCycle(int pJobTimeout) {
  FPrinting = true;
  FPrinterStateLogged = false;
  FJobTimeout = pJobTimeout;
  FReported.clear();
  FSubscribeRefused = false;
  if (FKeepsHistory != true)
    FKeepsHistory = TSpooler().KeepsJobHistory();
  PullEvents();
  TakeDecisions();
  for (const TCardEntry& wCard : Journal().InStates({TCardState::Submitting, TCardState::Submitted})) {
    if (FData.StopRequested() == TStopRequest::Now)
      return;
    SettleJob(wCard, false);
  }
}

void TCardRoad::Listed(const QStringList& pListed, const QString& pUserName) {
  Journal().NoteListed(pListed, pUserName);
}

void TCardRoad::Card(const QString& pDocAttachId) {
  const TActivityLog::TCardScope wAbout(pDocAttachId);
  // What the journal knows of the card comes before any download.
  if (const std::optional<TCardEntry> wCard = Find(pDocAttachId)) {
    switch (wCard->State) {
      case TCardState::Printed:
      case TCardState::Reported:
      case TCardState::Closed: Report(*wCard, true, true); return;
      case TCardState::Uncertain: return;  // the operator decides; its line was said
      case TCardState::Submitting:
      case TCardState::Submitted:
        SettleJob(*wCard, true);
        // A job that never ran leaves the card to be printed again.
        if (Find(pDocAttachId)->State != TCardState::Waiting)
          return;
        break;
      case TCardState::Waiting: break;
    }
  }
  if (!FPrinting || FData.StopRequested() != TStopRequest::None)
    return;

  // Only a card that can go to the printer now is fetched.
  if (!FPrinter.CheckPrinterSpooler()) {
    FPrinting = false;
    Failed(pDocAttachId, QStringLiteral("nyomtatása nem sikerült"));
    return;
  }

  QString wTempFilename;
  const auto wCleanUp = qScopeGuard([&] {
    if (!wTempFilename.isEmpty())
      TFileSystem::DeleteFile(wTempFilename);
    FData.Progress(TCardProgress());
  });

  if (!FSession.DownloadAttach(pDocAttachId, wTempFilename)) {
    wTempFilename.clear();  // nothing usable was written
    if (FData.StopRequested() != TStopRequest::Now)
      Failed(pDocAttachId, QStringLiteral("letöltése nem sikerült"));
    return;
  }

  const TPrintOutcome wPrint = FPrinter.DoPrint(wTempFilename, pDocAttachId, this);
  if (!wPrint) {
    if (wPrint.QueueBusy)
      FPrinting = false;
    const std::optional<TCardEntry> wCard = Find(pDocAttachId);
    if (wCard && wCard->State == TCardState::Submitting) {
      if (wCard->JobId == 0) {
        // No job was made: it never came out.
        Move(*wCard, TCardEvent::NeverPrinted, wPrint.Error, false);
      } else {
        // The job was made, then something went astray: the job tells
        // whether its document arrived.
        SettleJob(*wCard, false);
        const TCardState wNow = Find(pDocAttachId)->State;
        if (wNow == TCardState::Submitted) {
          FollowJob(*Find(pDocAttachId));
          return;
        }
        if (wNow != TCardState::Waiting)
          return;
      }
    }
    Failed(pDocAttachId, QStringLiteral("nyomtatása nem sikerült"));
    return;
  }
  // The card counts as printed once the printer has finished its job.
  FollowJob(*Find(pDocAttachId));
}

void TCardRoad::EndPoll(const QStringList& pListed, bool pWhole) {
  Journal().MarkListed(pListed);
  if (FData.StopRequested() != TStopRequest::None)
    return;
  // The outbox: every printed card's report goes at every cycle until the
  // service takes it, listed or not.
  for (const TCardEntry& wCard : Journal().InStates({TCardState::Printed})) {
    if (FReported.contains(wCard.AttachId))
      continue;
    if (FData.StopRequested() != TStopRequest::None)
      return;
    Report(wCard, true, !pWhole || pListed.contains(wCard.AttachId));
  }
  const QDateTime wNow = QDateTime::currentDateTimeUtc();
  for (const TCardEntry& wCard : Journal().InStates({TCardState::Printed}))
    if (!wCard.OverdueLogged && ReportOverdue(wCard, wNow)) {
      Journal().SetOverdueLogged(wCard.AttachId);
      FLog.AddFailure(QStringLiteral("A(z) %1 azonosítójú csatolmány nyomtatottként megjelölését a szolgáltatás "
                                     "egy órája nem fogadta el")
                          .arg(wCard.AttachId));
    }
}
