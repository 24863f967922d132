// TdtmData: the monitoring cycle. Every card the service lists is first
// looked up in the card journal, so that a card is printed once and
// reported once; a printed card is one whose job the printer finished.
#include "data/dmData.h"

#include "data/CardJournal.h"
#include "data/MonitoredUsers.h"

#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/Database.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/IniFile.h"
#include "platform/Json.h"
#include "platform/Spooler.h"
#include "platform/WaitHook.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>

namespace {

QString Csatolmany(const QString& pDocAttachId) {
  return QStringLiteral("A ") + pDocAttachId + QStringLiteral(" azonosítójú csatolmány ");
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

// Why a job ended without being printed.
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

QString JobStateWords(const TJobStatus& pStatus) {
  switch (pStatus.State) {
    case cJobPending: return QStringLiteral("várakozik");
    case cJobHeld: return QStringLiteral("visszatartva");
    case cJobProcessing: return QStringLiteral("folyamatban");
    case cJobStopped: return QStringLiteral("megállt");
    default: return QString();
  }
}

// A job that the scheduler says is waiting, but that is missing from the
// printer's queue: the scheduler will never run it (a scheduler stopped
// while it printed can leave a job so).
bool JobLost(TSpooler& pSpooler, int pJobId) {
  std::vector<TSpoolJob> wQueue;
  if (!pSpooler.ReadJobs(wQueue))
    return false;
  for (const TSpoolJob& wJob : wQueue)
    if (wJob.Id == pJobId)
      return false;
  // Not just finished between the two questions.
  TJobStatus wAgain;
  return pSpooler.ReadJob(pJobId, wAgain) && wAgain.Active();
}

QString JournalFileName() {
  return ChangeFileExt(TAppPaths::ExePath(), QStringLiteral(".db"));
}

}  // namespace

int ReadSeconds(const TIniFile& pIni, const QString& pSection, const QString& pKey, int pDefault) {
  bool wOk = false;
  const int wValue = pIni.ReadString(pSection, pKey, QString()).toInt(&wOk);
  return wOk && wValue > 0 ? wValue : pDefault;
}

// --- the journal ---

bool TdtmData::OpenJournal() {
  if (FJournal)
    return true;
  const QString wFileName = JournalFileName();
  try {
    auto wJournal = std::make_unique<TCardJournal>(wFileName, int(TFileSystem::ProgramFileModes().File));
    wJournal->Prune(QDateTime::currentDateTimeUtc().addDays(-JournalKeepDays));
    FJournal = std::move(wJournal);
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

void TdtmData::CloseJournal() {
  FJournal.reset();
}

// --- stopping, progress, waiting ---

void TdtmData::RequestStop(TStopRequest pRequest) {
  if (pRequest == TStopRequest::None || pRequest > FStop)
    FStop = pRequest;
}

bool TdtmData::KeepWaiting() {
  // Only a cycle hands the event loop its turn: the window stays live and a
  // stop can come in. Elsewhere (the login, the user directory) the caller
  // is a dialog that must not be clicked again meanwhile.
  if (FInCycle && QCoreApplication::instance()) {
    try {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    } catch (const std::exception& wError) {
      // Not the exchange's failure: the handler's, reported as such.
      if (OnHandlerError)
        OnHandlerError(wError);
    }
  }
  return FStop != TStopRequest::Now;
}

void TdtmData::Progress(const TCardProgress& pProgress) {
  if (OnProgress)
    OnProgress(pProgress);
}

void TdtmData::LogFailure(const QString& pText) {
  AddDataLog(pText);
  FCycle.LastFailure = pText;
}

void TdtmData::LogPrinterState(TSpooler& pSpooler) {
  if (FPrinterStateLogged)
    return;
  TPrinterStatus wStatus;
  if (!pSpooler.ReadPrinter(wStatus))
    return;
  const QString wTrouble = PrinterTrouble(wStatus);
  if (wTrouble.isEmpty())
    return;
  FPrinterStateLogged = true;
  AddDataLog(QStringLiteral("A nyomtató (%1) állapota: %2").arg(PrinterName, wTrouble));
}

void TdtmData::ReadCycleSettings() {
  const TIniFile wIni(TAppPaths::IniFileName());
  FJobTimeout = ReadSeconds(wIni, QStringLiteral("PRINTER"), QStringLiteral("JOBTIMEOUT"), DefaultJobTimeout);
}

// --- following a job ---

TdtmData::TJobOutcome TdtmData::FollowJob(const QString& pDocAttachId, const QString& pPrinter, int pJobId, bool pWait,
                                          TJobStatus& pStatus) {
  TSpooler wSpooler;
  if (!wSpooler.Open(pPrinter)) {
    // The printer is gone, and its jobs with it.
    pStatus = TJobStatus();
    pStatus.PrinterMessage = wSpooler.ErrorText();
    return TJobOutcome::NotFound;
  }
  QElapsedTimer wClock;
  wClock.start();
  qint64 wPrinterLookedAt = -1;
  bool wLongWaitLogged = false;
  for (;;) {
    const bool wRead = wSpooler.ReadJob(pJobId, pStatus);
    if (wRead) {
      if (pStatus.State == 0)
        return TJobOutcome::NotFound;
      if (pStatus.State == cJobCompleted)
        return TJobOutcome::Completed;
      if (pStatus.Ended())
        return TJobOutcome::Ended;
      if (!pWait)
        return JobLost(wSpooler, pJobId) ? TJobOutcome::Lost : TJobOutcome::Active;
    } else if (!pWait) {
      return TJobOutcome::Unreadable;
    }
    // A scheduler that does not answer (restarted, say) is waited for like
    // the job: it keeps its jobs.
    if (wPrinterLookedAt < 0 || wClock.elapsed() - wPrinterLookedAt >= 1000) {
      wPrinterLookedAt = wClock.elapsed();
      if (wRead && JobLost(wSpooler, pJobId))
        return TJobOutcome::Lost;
      LogPrinterState(wSpooler);
    }
    Progress({TCardProgress::Print, 0, -1,
              wRead ? JobStateWords(pStatus) : QStringLiteral("a nyomtatási rendszer nem válaszol")});
    if (!wLongWaitLogged && wClock.hasExpired(cLongWaitMs)) {
      wLongWaitLogged = true;
      AddDataLog(QStringLiteral("A nyomtató még dolgozik a(z) %1 azonosítójú csatolmányon (%2. feladat, %3 másodperce)")
                     .arg(pDocAttachId)
                     .arg(pJobId)
                     .arg(wClock.elapsed() / 1000));
    }
    if (wClock.hasExpired(qint64(FJobTimeout) * 1000))
      return TJobOutcome::TimedOut;
    // Often at first, when a card printer is most likely to finish, then
    // every tenth of a second.
    const int wPause = int(std::min<qint64>(100, 5 + wClock.elapsed() / 10));
    if (FStop != TStopRequest::None || !TWaitHook::Sleep(wPause))
      return TJobOutcome::Stopped;
  }
}

// --- the steps of a card ---

void TdtmData::CompleteCard(const QString& pDocAttachId, bool pAgain) {
  const QString wCsatolmany = Csatolmany(pDocAttachId);
  if (pAgain) {
    AddDataLog(wCsatolmany + QStringLiteral("már ki lett nyomtatva, a megjelölés újra indul"));
  } else {
    FJournal->SetState(pDocAttachId, TCardState::Printed);
    ++FCycle.Printed;
    AddDataLog(wCsatolmany + QStringLiteral("ki lett nyomtatva"));
  }
  if (DoSetEHICPrinted(pDocAttachId)) {
    FJournal->SetState(pDocAttachId, TCardState::Reported);
    AddDataLog(wCsatolmany + QStringLiteral("nyomtatottként megjelölve"));
  } else if (FStop != TStopRequest::Now) {
    LogFailure(wCsatolmany + QStringLiteral("nyomtatottként megjelölése nem sikerült!"));
  }
}

void TdtmData::FailCard(const QString& pDocAttachId, int pJobId, const QString& pReason) {
  FJournal->SetState(pDocAttachId, TCardState::Waiting, pReason);
  AddDataLog(QStringLiteral("A(z) %1. nyomtatási feladat nem készült el: %2").arg(pJobId).arg(pReason));
  LogFailure(Csatolmany(pDocAttachId) + QStringLiteral("nyomtatása nem sikerült"));
}

// The scheduler will not run the job: it is cancelled, so that it can never
// come out after all, and the card is printed again.
void TdtmData::GiveUpLostJob(const QString& pDocAttachId, const QString& pPrinter, int pJobId) {
  TSpooler wSpooler;
  if (!wSpooler.Open(pPrinter) || !wSpooler.CancelJob(pJobId)) {
    // Not cancelled: it stays followed, and nothing else prints meanwhile.
    FCyclePrinting = false;
    return;
  }
  FailCard(pDocAttachId, pJobId, QStringLiteral("a nyomtatási rendszer nem indítja el a feladatot, ezért törölve"));
}

// A card whose job the journal knows: where is it now? pListed: the poll
// lists the card (else the cycle looks at it before the poll).
void TdtmData::SettleJob(TCardEntry pEntry, bool pListed) {
  if (pEntry.JobId == 0) {
    // The program ended while the job was being made: did the scheduler
    // make it? The mark tells.
    TSpooler wSpooler;
    int wJobId = 0;
    if (!wSpooler.Open(pEntry.Printer)) {
      FJournal->SetState(pEntry.AttachId, TCardState::Waiting, wSpooler.ErrorText());
      return;
    }
    if (!wSpooler.FindJob(TPdfPrinter::MarkAttribute, pEntry.Mark, wJobId)) {
      FCyclePrinting = false;
      return;
    }
    if (wJobId == 0) {
      FJournal->SetState(pEntry.AttachId, TCardState::Waiting, QStringLiteral("no job was made"));
      return;
    }
    FJournal->SetJob(pEntry.AttachId, wJobId);
    pEntry.JobId = wJobId;
  }

  TJobStatus wStatus;
  switch (FollowJob(pEntry.AttachId, pEntry.Printer, pEntry.JobId, false, wStatus)) {
    case TJobOutcome::Completed: CompleteCard(pEntry.AttachId, false); break;
    case TJobOutcome::Ended: FailCard(pEntry.AttachId, pEntry.JobId, JobEndReason(wStatus)); break;
    case TJobOutcome::NotFound:
      FailCard(pEntry.AttachId, pEntry.JobId,
               wStatus.PrinterMessage.isEmpty() ? QStringLiteral("a nyomtatási rendszer nem ismeri a feladatot")
                                                : wStatus.PrinterMessage);
      break;
    case TJobOutcome::Lost: GiveUpLostJob(pEntry.AttachId, pEntry.Printer, pEntry.JobId); break;
    case TJobOutcome::Active:
      if (pEntry.State == TCardState::Submitting) {
        if (wStatus.Incoming()) {
          // Its document never arrived whole: it can only stand in the way.
          TSpooler wSpooler;
          if (wSpooler.Open(pEntry.Printer))
            wSpooler.CancelJob(pEntry.JobId);
          FJournal->SetState(pEntry.AttachId, TCardState::Waiting, QStringLiteral("the document was not sent whole"));
          return;
        }
        FJournal->SetState(pEntry.AttachId, TCardState::Submitted);
      }
      // Our own job holds the queue: the cycle prints nothing new.
      FCyclePrinting = false;
      if (TSpooler wSpooler; wSpooler.Open(pEntry.Printer))
        LogPrinterState(wSpooler);
      if (pListed)
        AddDataLog(Csatolmany(pEntry.AttachId) + QStringLiteral("nyomtatása folyamatban"));
      break;
    case TJobOutcome::Unreadable:
    case TJobOutcome::TimedOut:
    case TJobOutcome::Stopped: FCyclePrinting = false; break;
  }
}

void TdtmData::SettleJournal() {
  for (const TCardEntry& wEntry : FJournal->InStates({TCardState::Submitting, TCardState::Submitted})) {
    if (FStop == TStopRequest::Now)
      return;
    SettleJob(wEntry, false);
  }
}

// --- the cycle ---

void TdtmData::DoMonitoring() {
  TJsonWriter wUsersJSON;
  wUsersJSON.BeginObject().Key(u"monitoredUsers");
  if (mdaMonitoredUsers.Active())
    WriteUsers(wUsersJSON, mdaMonitoredUsers);
  else
    wUsersJSON.BeginArray().EndArray();
  wUsersJSON.EndObject();

  FInCycle = true;
  FCycle = TCycleOutcome();
  FCyclePrinting = true;
  FPrinterStateLogged = false;
  struct TCycleEnd {
    TdtmData& Data;
    ~TCycleEnd() {
      Data.FInCycle = false;
      Data.FCycle.Ended = TClock::Now();
      Data.FLastCycle = Data.FCycle;
    }
  } wCycleEnd{*this};

  try {
    // The journal first: no card is printed without it.
    if (!OpenJournal())
      return;
    ReadCycleSettings();
    SettleJournal();
    if (FStop == TStopRequest::Now)
      return;

    QString wReply;
    try {
      PrepareRequest();
      wReply =
          FIdHTTP1->Post(FServerURL + QStringLiteral("/api/print-controller/get-ehic"), wUsersJSON.Text().toUtf8());
    } catch (const std::exception& wError) {
      LogRequestFailure(wError);
      return;
    }

    const auto wJSON = TJsonDocument::Parse(wReply);
    const auto wResult = wJSON ? wJSON->Root().Find("result") : std::nullopt;
    if (!wResult) {
      LogFailure(QStringLiteral("A nyomtatandó adatok lekérése sikertelen"));
      return;
    }
    if (wResult->IsArray()) {
      if (wResult->Count() > 0)
        AddDataLog(QStringLiteral("Sikeres lekérés. Nyomtatandó adat %1 db.").arg(wResult->Count()));
      QSet<QString> wListed;
      qsizetype i = 0;
      // Between two cards the event loop has its turn: a stop that came
      // meanwhile is taken before the next card starts.
      for (; i < wResult->Count() && TWaitHook::Continue() && FStop == TStopRequest::None; ++i) {
        const TJsonValue wElement = wResult->Item(i);
        if (const auto wValue = wElement.Find("document_attachment_id"))
          wListed.insert(wValue->Text());
        PrintAttachment(wElement);
      }
      if (i == wResult->Count()) {
        // A printed card the service no longer lists has reached it: its
        // report went through although the reply did not come back.
        for (const TCardEntry& wEntry : FJournal->InStates({TCardState::Printed}))
          if (!wListed.contains(wEntry.AttachId))
            FJournal->SetState(wEntry.AttachId, TCardState::Reported,
                               QStringLiteral("no longer listed by the service"));
      }
    } else if (wResult->IsObject()) {
      if (wResult->Has("errorCode"))
        GetErrorMessage(*wResult);
      else
        LogFailure(QStringLiteral("Hibás formátumú válasz a nyomtatandó adatok lekérésekor!"));
    }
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

void TdtmData::PrintAttachment(const TJsonValue& pElement) {
  QString wDocAttachId;
  if (const auto wValue = pElement.Find("document_attachment_id"))
    wDocAttachId = wValue->Text();
  if (wDocAttachId.isEmpty())
    return;
  const QString wCsatolmany = Csatolmany(wDocAttachId);

  // What the journal knows of the card comes before any download.
  if (const std::optional<TCardEntry> wEntry = FJournal->Find(wDocAttachId)) {
    switch (wEntry->State) {
      case TCardState::Printed:
      case TCardState::Reported: CompleteCard(wDocAttachId, true); return;
      case TCardState::Submitting:
      case TCardState::Submitted:
        SettleJob(*wEntry, true);
        // A job that was cancelled or aborted leaves the card to be printed again.
        if (FJournal->Find(wDocAttachId)->State != TCardState::Waiting)
          return;
        break;
      case TCardState::Waiting: break;
    }
  }
  if (!FCyclePrinting || FStop != TStopRequest::None)
    return;

  // Only a card that can go to the printer now is fetched.
  if (!CheckPrinterSpooler()) {
    FCyclePrinting = false;
    LogFailure(wCsatolmany + QStringLiteral("nyomtatása nem sikerült"));
    return;
  }

  QString wTempFilename;
  bool wDownloaded = false;
  struct TDeleteFile {
    const QString& Path;
    ~TDeleteFile() {
      if (!Path.isEmpty())
        TFileSystem::DeleteFile(Path);
    }
  } wDelete{wTempFilename};
  struct TEndProgress {
    TdtmData& Data;
    ~TEndProgress() { Data.Progress(TCardProgress()); }
  } wEndProgress{*this};

  wDownloaded = DownloadAttach(wDocAttachId, wTempFilename);
  if (!wDownloaded) {
    wTempFilename.clear();  // nothing usable was written
    if (FStop != TStopRequest::Now)
      LogFailure(wCsatolmany + QStringLiteral("letöltése nem sikerült"));
    return;
  }

  if (!DoPrint(wTempFilename, wDocAttachId)) {
    if (FLastPrintQueueBusy)
      FCyclePrinting = false;
    if (const auto wEntry = FJournal->Find(wDocAttachId); wEntry && wEntry->State == TCardState::Submitting)
      FJournal->SetState(wDocAttachId, TCardState::Waiting, FLastPrintError);
    LogFailure(wCsatolmany + QStringLiteral("nyomtatása nem sikerült"));
    return;
  }

  // The card counts as printed once the printer has finished its job.
  TJobStatus wStatus;
  switch (FollowJob(wDocAttachId, FLastJobPrinter, FLastJobId, true, wStatus)) {
    case TJobOutcome::Completed: CompleteCard(wDocAttachId, false); break;
    case TJobOutcome::Ended: FailCard(wDocAttachId, FLastJobId, JobEndReason(wStatus)); break;
    case TJobOutcome::NotFound:
      FailCard(wDocAttachId, FLastJobId,
               wStatus.PrinterMessage.isEmpty() ? QStringLiteral("a nyomtatási rendszer nem ismeri a feladatot")
                                                : wStatus.PrinterMessage);
      break;
    case TJobOutcome::Lost: GiveUpLostJob(wDocAttachId, FLastJobPrinter, FLastJobId); break;
    case TJobOutcome::TimedOut:
      FCyclePrinting = false;
      LogFailure(wCsatolmany +
                 QStringLiteral("nyomtatása %1 másodperc alatt nem fejeződött be; a(z) %2. feladat a nyomtatási sorban "
                                "marad, a következő figyelés újra megnézi")
                     .arg(FJobTimeout)
                     .arg(FLastJobId));
      break;
    case TJobOutcome::Active:
    case TJobOutcome::Unreadable:
    case TJobOutcome::Stopped:
      // Stopped: the job stays in the queue and the journal; a later start
      // follows it.
      FCyclePrinting = false;
      break;
  }
}
