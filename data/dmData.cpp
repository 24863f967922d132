#include "data/dmData.h"

#include "data/CardJournal.h"
#include "data/CardRoad.h"
#include "data/MonitoredUsers.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/Database.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/Json.h"
#include "platform/WaitHook.h"

#include <QScopeGuard>

namespace {

// The data module whose stop requests end the waits of the exchanges and
// the printer: the one made last, while it lives.
TdtmData* gWaiting = nullptr;

}  // namespace

TdtmData::TdtmData()
    : mdaMonitoredUsers(FUsers.mdaMonitoredUsers),
      mdaUsers(FUsers.mdaUsers),
      PrinterName(FPrinting.PrinterName),
      gtPDFDocument1(FPrinting.gtPDFDocument1),
      gtPDFPrinter1(FPrinting.gtPDFPrinter1),
      FSession(FLog),
      FPrinting(FLog),
      FMetrics(FLog) {
  FSession.SetProgress([this](const TCardProgress& pProgress) { Progress(pProgress); });
  gWaiting = this;
  TWaitHook::Set([this] { return KeepWaiting(); });
}

TdtmData::~TdtmData() {
  if (gWaiting == this) {
    TWaitHook::Set({});
    gWaiting = nullptr;
  }
}

bool TdtmData::Login() {
  return FUi && FUi->RunLoginDialog(*this) == 1;
}

void TdtmData::SetOnDataLog(TNotifyEvent pHandler) {
  if (!pHandler)
    FLog.SetOnDataLog({});
  else
    FLog.SetOnDataLog([this, wHandler = std::move(pHandler)](const QString&) { wHandler(this); });
}

bool TdtmData::GetUsers() {
  const std::optional<std::vector<TUserRow>> wUsers = FSession.GetUsers();
  if (!wUsers)
    return false;
  if (FUsers.SetSelectable(*wUsers))
    return true;
  AddDataLog(QStringLiteral("A felhasználók lekérése sikertelen"));
  return false;
}

TPrintOutcome TdtmData::DoPrint(const QString& pTempFilename, const QString& pDocAttachId) {
  return FPrinting.DoPrint(pTempFilename, pDocAttachId, FRoad.get());
}

// --- the journal ---

QString TdtmData::JournalFileName() {
  return ChangeFileExt(TAppPaths::ExePath(), QStringLiteral(".db"));
}

bool TdtmData::OpenJournal() {
  if (FJournal)
    return true;
  const QString wFileName = JournalFileName();
  try {
    FJournal = std::make_unique<TCardJournal>(wFileName, int(TFileSystem::ProgramFileModes().File));
    FPrunedOn = QDate();
    FRoad = std::make_unique<TCardRoad>(*this);
    try {
      PruneJournal();
      FRoad->Prepare();
    } catch (...) {
      CloseJournal();
      throw;
    }
    return true;
  } catch (const EJournalError& wError) {
    LogFailure(wError.Message());
  } catch (const std::exception& wError) {
    LogFailure(QStringLiteral("A kártyanapló (%1) nem nyitható meg: %2. A figyelés nem indul; ellenőrizze a fájlt és "
                              "a mappa jogosultságait, majd indítsa újra a figyelést.")
                   .arg(wFileName, ExceptionMessage(wError)));
  }
  return false;
}

TCardCounts TdtmData::CardCounts() const {
  TCardCounts wCounts;
  if (!FJournal)
    return wCounts;
  try {
    wCounts.Uncertain = int(FJournal->InStates({TCardState::Uncertain}).size());
    const QDateTime wNow = QDateTime::currentDateTimeUtc();
    for (const TCardEntry& wCard : FJournal->InStates({TCardState::Printed}))
      if (TCardRoad::ReportOverdue(wCard, wNow))
        ++wCounts.Overdue;
  } catch (const std::exception&) {
    // A journal that cannot be read says so at the next cycle.
  }
  return wCounts;
}

TCardJournal* TdtmData::ViewJournal() {
  // Its own connection, never touched by the cycle's thread: a journal the
  // cycle closed after a failed write is still there to read.
  const QString wFileName = JournalFileName();
  if (FViewJournal && FViewJournal->FileName() != wFileName)
    FViewJournal.reset();
  if (!FViewJournal && TFileSystem::FileExists(wFileName))
    FViewJournal = std::make_unique<TCardJournal>(wFileName, int(TFileSystem::ProgramFileModes().File));
  return FViewJournal.get();
}

void TdtmData::PruneJournal() {
  const QDate wToday = TClock::Now().date();
  if (FPrunedOn == wToday)
    return;
  FJournal->Prune(QDateTime::currentDateTimeUtc().addDays(-JournalKeepDays));
  FPrunedOn = wToday;
}

void TdtmData::CloseJournal() {
  FRoad.reset();
  FJournal.reset();
}

// --- stopping, progress, waiting ---

void TdtmData::RequestStop(TStopRequest pRequest) {
  // Only ever stronger, unless cleared: a stop that meets another one keeps the stronger.
  TStopRequest wNow = FStop;
  while ((pRequest == TStopRequest::None || pRequest > wNow) && !FStop.compare_exchange_weak(wNow, pRequest)) {
  }
}

bool TdtmData::KeepWaiting() {
  // Waits run on the cycle's own thread (or on the window's, for its own
  // exchanges): nothing here turns an event loop, a stop comes in through
  // FStop from any thread.
  FHeartbeat = QDateTime::currentMSecsSinceEpoch();
  return FStop != TStopRequest::Now;
}

int TdtmData::ReadJobTimeout() const {
  const TIniFile wIni(TAppPaths::IniFileName());
  return ReadSeconds(wIni, QStringLiteral("PRINTER"), QStringLiteral("JOBTIMEOUT"), DefaultJobTimeout);
}

// --- the cycle ---

void TdtmData::DoMonitoring() {
  TJsonWriter wUsersJSON;
  wUsersJSON.BeginObject().Key(u"monitoredUsers");
  if (mdaMonitoredUsers.Active())
    WriteUserRows(wUsersJSON, mdaMonitoredUsers);
  else
    wUsersJSON.BeginArray().EndArray();
  wUsersJSON.EndObject();
  // The service's list names no holder; with one user monitored, every
  // card it lists is that user's.
  QString wHolder;
  if (const auto wUsers = UserRows(mdaMonitoredUsers); wUsers.size() == 1)
    wHolder = wUsers.front().first;

  FInCycle = true;
  FHeartbeat = QDateTime::currentMSecsSinceEpoch();
  FCycle = TCycleOutcome();
  FLog.TakeLastFailure();
  const qint64 wStartedMs = FHeartbeat;
  bool wPolled = false;
  const auto wCycleEnd = qScopeGuard([this, wStartedMs, &wPolled] {
    RefreshMetrics(wStartedMs, wPolled);
    FHeartbeat = QDateTime::currentMSecsSinceEpoch();
    FInCycle = false;
    FCycle.Ended = TClock::Now();
    FCycle.LastFailure = FLog.TakeLastFailure();
    FLastCycle = FCycle;
  });

  try {
    // The journal first: no card is printed without it.
    if (!OpenJournal())
      return;
    PruneJournal();
    FRoad->BeginCycle(ReadJobTimeout());
    if (FStop == TStopRequest::Now)
      return;

    const std::optional<QStringList> wCards = FSession.GetCards(wUsersJSON.Text().toUtf8());
    if (!wCards)
      return;
    FRoad->Listed(*wCards, wHolder);
    qsizetype i = 0;
    // Between two cards the event loop has its turn: a stop that came
    // meanwhile is taken before the next card starts.
    for (; i < wCards->size() && TWaitHook::Continue() && FStop == TStopRequest::None; ++i)
      FRoad->Card(wCards->at(i));
    FRoad->EndPoll(wCards->mid(0, i), i == wCards->size());
    wPolled = true;
  } catch (const EDatabaseError& wError) {
    // The journal could not record a step: nothing more is printed until it
    // can; the card stands where its last recorded step left it.
    CloseJournal();
    try {
      LogFailure(
          QStringLiteral("A kártyanapló nem írható (%1). A figyelés leáll; szabadítson fel helyet, ellenőrizze a "
                         "fájl jogosultságait, majd indítsa újra a figyelést.")
              .arg(ExceptionMessage(wError)));
    } catch (const std::exception&) {
    }
  } catch (const std::exception&) {
    // No error leaves the cycle. Should even this line fail to reach the
    // file, it stays in the log list and is written with the next line.
    try {
      LogFailure(QStringLiteral("A nyomtatandó adatok lekérése sikertelen"));
    } catch (const std::exception&) {
    }
  }
}

void TdtmData::RefreshMetrics(qint64 pStartedMs, bool pPolled) noexcept {
  if (!FMetrics.On())
    return;
  try {
    FMetrics.CycleEnded(double(QDateTime::currentMSecsSinceEpoch() - pStartedMs) / 1000, pPolled);
    FMetrics.SetSessionRefusals(FSession.SessionRefusals());
    if (FJournal) {
      FMetrics.SetCardStates(FJournal->CountChangedSince(QDateTime::fromSecsSinceEpoch(0, Qt::UTC)));
      FMetrics.SetReportsOverdue(CardCounts().Overdue);
    }
    // One question to the scheduler a cycle, without a log line: a
    // stopped printer shows even while no card comes.
    if (!PrinterName.isEmpty() && FStop != TStopRequest::Now) {
      TSpooler wSpooler;
      TPrinterStatus wStatus;
      if (wSpooler.Open(PrinterName) && wSpooler.ReadPrinter(wStatus))
        FMetrics.SetPrinterState(wStatus.State, wStatus.Reasons);
      else
        FMetrics.SetPrinterState(0, {});
    }
  } catch (const std::exception&) {
    // A journal that cannot be read says so at the next cycle; the figures
    // keep their last values.
  }
}
