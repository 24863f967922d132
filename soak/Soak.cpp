// zentavo-soak: the station's monitoring cycle, run many times in a row
// against a print service that fails at random (the simulator's fault
// mode) and a card printer and file system that fail too, with checks
// that nothing crashes, hangs, leaks, is lost or is reported falsely.
//
//   zentavo-soak --cupsd DIR --source DIR --work DIR [--cycles N] [--seconds S]
//                [--seed N] [--fault-rate R] [--interval-ms M] [--day-cycles D]
//                [--station-faults NAME,...] [--station-fault-rate R]
//
// DIR of --cupsd is a private scheduler that scripts/cupsd-private runs
// (CUPS_SERVER must name it); --source is the source tree (for that
// script and the card PPD); --work is a scratch folder, emptied first.
// Ends after N cycles or S seconds, whichever comes first; exit status 0
// when every check held. scripts/soak sets all this up. The station's
// clock moves on a day every D cycles (default 10): a station runs for
// days, and each day's log starts afresh. A fault of the station's
// surroundings comes in a fifth of the cycles (--station-fault-rate), of
// any kind or of the kinds named (--station-faults, names as the figures
// give them with dashes for blanks: "jobs-forgotten-mid-job,no-job-history").

#include "data/CardJournal.h"
#include "data/dmData.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/Printers.h"
#include "platform/RegionalFormats.h"
#include "platform/Spooler.h"
#include "platform/TextLines.h"
#include "soak/ProcessProbes.h"
#include "soak/SoakChecks.h"
#include "soak/SoakFaults.h"
#include "soak/SoakOptions.h"
#include "tools/print-service-sim/CardPdf.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

constexpr int cStallSeconds = 2;
constexpr int cJobTimeoutSeconds = 15;

QString Run(const QString& pProgram, const QStringList& pArgs) {
  QProcess wProcess;
  wProcess.start(pProgram, pArgs);
  if (!wProcess.waitForFinished(60000) || wProcess.exitStatus() != QProcess::NormalExit || wProcess.exitCode() != 0)
    throw std::runtime_error((pProgram + u' ' + pArgs.join(u' ') + QStringLiteral(" failed: ") +
                              QString::fromLocal8Bit(wProcess.readAllStandardError()))
                                 .toStdString());
  return QString::fromLocal8Bit(wProcess.readAllStandardOutput());
}

QDateTime Now() {
  return QDateTime::currentDateTimeUtc();
}

// The card of a captured job: the job title is the card's PDF title.
QString CapturedCard(const QString& pTitleFile) {
  static const QRegularExpression cTitle(QStringLiteral("^EHIC (\\S+) - "));
  QFile wFile(pTitleFile);
  if (!wFile.open(QIODevice::ReadOnly))
    return QString();
  return cTitle.match(QString::fromUtf8(wFile.readAll())).captured(1);
}

class TSoak {
public:
  explicit TSoak(const TSoakOptions& pOptions)
      : FOptions(pOptions),
        FRandom(pOptions.Seed ^ 0x5EED),
        FEnvFaultChoice(pOptions.StationFaults, pOptions.StationFaultRate),
        FChecks(FData, FSim, StationFolder() + QStringLiteral("temp")) {}
  int Run();

private:
  void SetUp();
  void AddCard();
  TEnvFault PickEnvFault();
  void DrainQueue();
  int ActiveJobs();
  QStringList RunCycle(int pCycle, TEnvFault pEnvFault);
  void DecideUncertain();
  void FinalChecks();
  void Problem(const QString& pText);

  QString Cupsd(const QString& pCommand, const QStringList& pMore = {}) {
    return ::Run(FOptions.SourceDir + QStringLiteral("/scripts/cupsd-private"),
                 QStringList{pCommand, FOptions.CupsdDir} + pMore);
  }
  // The scheduler keeps its finished jobs, or forgets each as it ends (a
  // restart either way).
  void SetHistory(bool pKeep);
  // The captured jobs moved out of the capture folders, before the
  // scheduler's job numbers start again at 1 and would overwrite them.
  void SetCapturesAside();
  // Every captured job by card, on both queues, set aside or not; jobs of
  // no card of ours counted apart.
  struct TCaptures {
    std::map<QString, int> ByCard;
    int OnOtherQueue = 0;
    int SetAside = 0;
    int Foreign = 0;
  };
  TCaptures Captures() const;
  QString StationFolder() const { return FOptions.WorkDir + QStringLiteral("/station/"); }

  TSoakOptions FOptions;
  std::mt19937_64 FRandom;
  TEnvFaultChoice FEnvFaultChoice;
  TPrintServiceSim FSim;
  std::unique_ptr<TdtmData> FData;
  TSoakChecks FChecks;
  QStringList FCycleLines;  // texts (after the stamp) of the running cycle
  // Every stamped line that reached the subscriber, with the day's file it
  // went to, is kept on disk (emitted.txt in the work folder), so the
  // soak's own record does not grow in memory.
  QFile FEmitted;
  qint64 FEmittedCount = 0;
  QStringList FLogFiles;  // the days' files, in order
  int FDay = 0;           // days since the start, on the station's clock
  QDate FFirstDay;
  bool FNewDay = false;  // no line logged yet on this day
  int FNextCard = 1;
  qint64 FCardBytes = 0;               // the simulator holds every card for the whole run
  QStringList FCardIds;                // of the monitored user
  std::map<QString, int> FPrintLines;  // "ki lett nyomtatva" per card, as the view got them
  int FReadOnlyCycles = 0;
  std::map<TEnvFault, TCount> FEnvCounts;
  std::map<TSimFault, TCount> FSimCounts;
  // --- the scheduler forgetting jobs ---
  int FHistoryOffLeft = 0;  // cycles left of a stretch without job history
  bool FHistoryStretchExercised = false;
  std::vector<TBlind> FBlinds;
  int FDecidedPrinted = 0;
  int FDecidedReprint = 0;
  int FSetAside = 0;  // capture folders set aside
  int FVanished = 0;
  int FRequestBase = 0;  // requests the simulator received before its recording was last cleared
  int FCyclesRun = 0;
  qint64 FRunMs = 0;
  qint64 FInjectedDelayMs = 0;
  qint64 FLongestCycleMs = 0;
  qint64 FLongestCycleDelayMs = 0;
  // What the process holds after each cycle.
  void Sample(bool pDayEnd);
  std::vector<TSample> FSamples;
  std::vector<TOpenFd> FFdsAtEnd;  // after the last cycle
  std::set<QString> FLastOthers;   // the station's descriptors besides the service connection, last sample
  QStringList FProblems;
  int FFirstProblemCycle = 0;  // 0: none in the cycles (maybe in the final checks)
  QFile FFigures;              // the samples as CSV, in the work folder
  std::atomic<qint64> FCycleStarted{0};
  std::atomic<bool> FDone{false};
};

void TSoak::Problem(const QString& pText) {
  if (FProblems.size() < 200)
    FProblems << pText;
  std::fprintf(stderr, "soak: %s\n", qPrintable(pText));
}

void TSoak::SetUp() {
  QDir(FOptions.WorkDir).removeRecursively();
  if (!QDir().mkpath(StationFolder() + QStringLiteral("temp")))
    throw std::runtime_error("cannot create the work folder");
  TAppPaths::SetExePath(StationFolder() + QStringLiteral("Zentavo"));
  TRegionalFormats::SetCurrent(TRegionalFormats(QLocale::c()));
  FFirstDay = QDate::currentDate();
  TClock::SetSource([this] { return QDateTime(FFirstDay.addDays(FDay), QTime::currentTime()); });
  FEmitted.setFileName(FOptions.WorkDir + QStringLiteral("/emitted.txt"));
  if (!FEmitted.open(QIODevice::ReadWrite | QIODevice::Truncate))
    throw std::runtime_error("cannot write emitted.txt in the work folder");
  FFigures.setFileName(FOptions.WorkDir + QStringLiteral("/figures.csv"));
  if (!FFigures.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      FFigures.write(
          "cycle,rss_kb,heap_bytes,log_bytes,log_lines,card_bytes,fds,station_fds,service_connections,cards,day_end\n") <
          0)
    throw std::runtime_error("cannot write figures.csv in the work folder");

  FSim.AddOperator(
      {QStringLiteral("operator"), QStringLiteral("titok"), QStringLiteral("Operátor"), QStringLiteral("Pénztár")});
  FSim.AddUser({QStringLiteral("anna"), QStringLiteral("Kiss Anna"), {}});
  FSim.AddUser({QStringLiteral("bela"), QStringLiteral("Nagy Béla"), {}});
  FSim.Start();
  QFile wIni(StationFolder() + QStringLiteral("Zentavo.INI"));
  if (!wIni.open(QIODevice::WriteOnly))
    throw std::runtime_error("cannot write the settings file");
  // Short time-outs: a silent reply or a stopped printer costs seconds, not minutes.
  wIni.write(("[SERVER]\nURL=" + FSim.BaseUrl() + "\nCONNECTTIMEOUT=5\nSTALLTIMEOUT=" + QString::number(cStallSeconds) +
              "\n[PRINTER]\nPRINTERNAME=" + cQueue + "\nJOBTIMEOUT=" + QString::number(cJobTimeoutSeconds) + "\n")
                 .toUtf8());
  wIni.close();

  FData = std::make_unique<TdtmData>();
  FData->SetOnDataLog([this](TdtmData* pSender) {
    const QString& wLine = pSender->DataLogSzoveg();
    if (FLogFiles.isEmpty() || FLogFiles.last() != pSender->LogFileName())
      FLogFiles << pSender->LogFileName();
    FEmitted.write((QString::number(FLogFiles.size() - 1) + u'\t' + wLine + u'\n').toUtf8());
    ++FEmittedCount;
    FNewDay = false;
    FCycleLines << wLine.mid(wLine.indexOf(QStringLiteral(" - ")) + 3);
  });
  if (!FData->DoLogin(QStringLiteral("operator"), QStringLiteral("titok")))
    throw std::runtime_error("login to the simulator failed");
  FData->mdaMonitoredUsers.Open();
  FData->mdaMonitoredUsers.Append();
  FData->mdaMonitoredUsers.SetField(QStringLiteral("USERNAME"), QStringLiteral("anna"));
  FData->mdaMonitoredUsers.SetField(QStringLiteral("FULLNAME"), QStringLiteral("Kiss Anna"));
  FData->mdaMonitoredUsers.Post();
  FData->PrinterName = cQueue;
  TPrinters::Refresh();
  FSim.SetFaults(FOptions.Seed, FOptions.FaultRate);
  FSim.SetStalls(true);
}

void TSoak::AddCard() {
  // Now and then a card of a user this station does not print, which must
  // never be listed, and a card listed by a numeric identifier.
  const bool wOther = std::uniform_int_distribution<int>(0, 9)(FRandom) == 0;
  const bool wNumeric = !wOther && std::uniform_int_distribution<int>(0, 4)(FRandom) == 0;
  const int wNo = FNextCard++;
  const QString wId = wNumeric ? QString::number(900000 + wNo) : QStringLiteral("K%1").arg(wNo, 5, 10, QChar(u'0'));
  const QString wOwner = wOther ? QStringLiteral("bela") : QStringLiteral("anna");
  QByteArray wPdf = MakeCardPdf(
      {wOther ? QStringLiteral("Nagy Béla") : QStringLiteral("Kiss Anna"), wOwner, wId, QStringLiteral("Pénztár")});
  wPdf.squeeze();  // the simulator holds it for the run: its size is what the growth by design counts
  FSim.AddCard({wId, wNumeric, wOwner, QStringLiteral("card-%1.pdf").arg(wId), wPdf});
  FCardBytes += wPdf.size();
  if (!wOther)
    FCardIds << wId;
}

TEnvFault TSoak::PickEnvFault() {
  return FEnvFaultChoice.Pick(FRandom, FNewDay, [this] {
    return FData->Journal() && !FData->Journal()->InStates({TCardState::Submitting, TCardState::Submitted}).empty();
  });
}

// On both card queues: a job moved to the other one is ours too.
int TSoak::ActiveJobs() {
  int wCount = 0;
  for (const QString& wQueue : {cQueue, cOtherQueue}) {
    TSpooler wSpooler;
    std::vector<TSpoolJob> wJobs;
    if (!wSpooler.Open(wQueue) || !wSpooler.ReadJobs(wJobs))
      return -1;
    wCount += int(wJobs.size());
  }
  return wCount;
}

// Printer faults start on an empty queue: deleting a queue cancels its
// jobs, and a card reported printed must come out of the printer.
void TSoak::DrainQueue() {
  QElapsedTimer wTimer;
  wTimer.start();
  while (ActiveJobs() != 0) {
    if (wTimer.elapsed() > 60000) {
      Problem(QStringLiteral("the queue did not drain in 60 s: ") +
              ::Run(QStringLiteral("lpstat"), {QStringLiteral("-o")}));
      return;
    }
    QThread::msleep(50);
  }
}

void TSoak::SetHistory(bool pKeep) {
  const QDateTime wFrom = Now();
  Cupsd(QStringLiteral("history"), {pKeep ? QStringLiteral("yes") : QStringLiteral("no")});
  FBlinds.push_back({TBlindKind::Restart, wFrom, Now()});
  if (!pKeep) {
    FBlinds.push_back({TBlindKind::NoHistory, wFrom, QDateTime()});
    return;
  }
  for (TBlind& wBlind : FBlinds)
    if (wBlind.Kind == TBlindKind::NoHistory && !wBlind.To.isValid())
      wBlind.To = Now();
}

void TSoak::SetCapturesAside() {
  const QString wAside = FOptions.WorkDir + QStringLiteral("/captures-aside/%1/").arg(++FSetAside);
  for (const QString& wQueue : {cQueue, cOtherQueue}) {
    const QDir wCapture(FOptions.CupsdDir + QStringLiteral("/capture/") + wQueue);
    QDir().mkpath(wAside + wQueue);
    for (const QString& wName : wCapture.entryList({QStringLiteral("job-*")}, QDir::Files))
      if (!QFile::rename(wCapture.filePath(wName), wAside + wQueue + u'/' + wName))
        std::fprintf(stderr, "soak: cannot set %s aside\n", qPrintable(wCapture.filePath(wName)));
  }
}

TSoak::TCaptures TSoak::Captures() const {
  TCaptures wCaptures;
  QStringList wFolders;
  for (const QString& wQueue : {cQueue, cOtherQueue}) {
    wFolders << FOptions.CupsdDir + QStringLiteral("/capture/") + wQueue;
    for (int i = 1; i <= FSetAside; ++i)
      wFolders << FOptions.WorkDir + QStringLiteral("/captures-aside/%1/").arg(i) + wQueue;
  }
  for (const QString& wFolder : wFolders) {
    const QDir wDir(wFolder);
    for (const QString& wName : wDir.entryList({QStringLiteral("job-*.title")}, QDir::Files)) {
      QString wPdf = wDir.filePath(wName);
      wPdf.chop(6);
      const QString wCard = CapturedCard(wDir.filePath(wName));
      // Only a whole document is a card that came out.
      if (wCard.isEmpty() || !QFile::exists(wPdf + QStringLiteral(".pdf"))) {
        ++wCaptures.Foreign;
        continue;
      }
      wCaptures.ByCard[wCard]++;
      if (wFolder.endsWith(cOtherQueue))
        ++wCaptures.OnOtherQueue;
      if (wFolder.startsWith(FOptions.WorkDir))
        ++wCaptures.SetAside;
    }
  }
  return wCaptures;
}

// The operator's part at the end: an uncertain card came out when its job
// reached the printer whole (the capture folder holds it).
void TSoak::DecideUncertain() {
  TCardJournal* wJournal = FData->Journal();
  if (!wJournal)
    return;
  const std::vector<TCardEntry> wUncertain = wJournal->InStates({TCardState::Uncertain});
  if (wUncertain.empty())
    return;
  const TCaptures wCaptures = Captures();
  for (const TCardEntry& wCard : wUncertain) {
    if (wCard.Decision != TCardDecision::None)
      continue;
    const bool wOut = wCaptures.ByCard.count(wCard.AttachId) > 0;
    if (!wJournal->Decide(wCard.AttachId, wOut ? TCardDecision::Printed : TCardDecision::Reprint))
      Problem(QStringLiteral("card %1: the decision was not taken").arg(wCard.AttachId));
    ++(wOut ? FDecidedPrinted : FDecidedReprint);
  }
}

QStringList TSoak::RunCycle(int pCycle, TEnvFault pEnvFault) {
  QStringList wProblems;
  std::optional<TUnwritable> wUnwritable;
  int wHeldJob = 0;
  const QString wCapture = FOptions.CupsdDir + QStringLiteral("/capture/") + cQueue;
  // A fault that comes while the printer works on a card: a side thread
  // waits for a job to be printing, then does it.
  std::thread wMidJob;
  std::atomic<bool> wActed{false};
  std::atomic<bool> wCycleOver{false};
  // When the side thread stopped the scheduler, and when it was back.
  QDateTime wDownFrom, wDownTo;
  // With pWhenOut, the moment the card is out instead: its document has
  // reached the capture folder, and the scheduler is about to say so.
  auto wWhenPrinting = [&](std::function<void()> pAction, bool pWhenOut = false) {
    QDir().mkpath(wCapture);
    QFile wDelay(wCapture + QStringLiteral("/.delay"));
    wDelay.open(QIODevice::WriteOnly);
    wDelay.write("1.5");
    wDelay.close();
    wMidJob = std::thread([&, pAction, pWhenOut] {
      const auto wOut = [&wCapture] { return QDir(wCapture).entryList({QStringLiteral("job-*.pdf")}).size(); };
      while (!wCycleOver) {
        TSpooler wSpooler;
        std::vector<TSpoolJob> wJobs;
        if (wSpooler.Open(cQueue) && wSpooler.ReadJobs(wJobs) && !wJobs.empty() &&
            wJobs.front().State == cJobProcessing) {
          if (pWhenOut) {
            const qsizetype wBefore = wOut();
            while (!wCycleOver && wOut() == wBefore)
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (wCycleOver)
              return;
          } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
          }
          pAction();
          wActed = true;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  };
  const QString wScript = FOptions.SourceDir + QStringLiteral("/scripts/cupsd-private");
  // The operator's stop comes from outside the cycle, which runs here on
  // this thread: from a thread of its own, and only while the cycle lasts.
  std::thread wStopper;
  auto wStopAfter = [&](int pMs) {
    wStopper = std::thread([&, pMs] {
      QElapsedTimer wWaited;
      wWaited.start();
      while (!wCycleOver && !wWaited.hasExpired(pMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!wCycleOver && FData->InCycle()) {
        FData->RequestStop(TStopRequest::AfterCard);
        wActed = true;
      }
    });
  };
  auto wShell = [](const QString& pCommand) { return std::system(pCommand.toLocal8Bit().constData()); };
  // Something for the fault to meet: a card to print (two where the fault
  // shows only from the second print on).
  if (pEnvFault != TEnvFault::None && pEnvFault != TEnvFault::LogReadOnly)
    AddCard();
  if (pEnvFault == TEnvFault::PrinterDisabled)
    AddCard();
  switch (pEnvFault) {
    case TEnvFault::None: break;
    case TEnvFault::CupsdStopped:
      DrainQueue();
      wDownFrom = Now();
      Cupsd(QStringLiteral("stop"));
      break;
    case TEnvFault::PrinterDisabled:
      DrainQueue();
      ::Run(QStringLiteral("cupsdisable"), {cQueue});
      break;
    case TEnvFault::JobHeld: {
      DrainQueue();
      const QString wPdf = FOptions.WorkDir + QStringLiteral("/held.pdf");
      if (!QFile::exists(wPdf)) {
        QFile wFile(wPdf);
        wFile.open(QIODevice::WriteOnly);
        wFile.write(MakeCardPdf({QStringLiteral("Held"), QStringLiteral("other"), QStringLiteral("H"), QString()}));
      }
      const QString wOut =
          ::Run(QStringLiteral("lp"),
                {QStringLiteral("-d"), cQueue, QStringLiteral("-H"), QStringLiteral("hold"), QStringLiteral("-t"),
                 QStringLiteral("held by someone else"), QStringLiteral("-U"), QStringLiteral("other"), wPdf});
      static const QRegularExpression cJob(QStringLiteral("request id is \\S+-(\\d+) "));
      wHeldJob = cJob.match(wOut).captured(1).toInt();
      break;
    }
    case TEnvFault::PrinterDeleted:
      DrainQueue();
      ::Run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), cQueue});
      break;
    case TEnvFault::TempUnwritable:
      QDir().mkpath(StationFolder() + QStringLiteral("temp"));
      wUnwritable.emplace(StationFolder() + QStringLiteral("temp"));
      break;
    case TEnvFault::LogReadOnly:
      AddCard();  // so that the cycle has a line to write
      wUnwritable.emplace(FData->LogFileName());
      break;
    case TEnvFault::JobCancelled: {
      QFile wOutcome(wCapture + QStringLiteral("/.outcome"));
      wOutcome.open(QIODevice::WriteOnly);
      wOutcome.write("cancel");
      break;
    }
    case TEnvFault::PrinterStoppedMidJob:
      wWhenPrinting([wShell] {
        wShell(QStringLiteral("cupsdisable ZentavoCard"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        wShell(QStringLiteral("cupsenable ZentavoCard"));
      });
      break;
    case TEnvFault::CupsdRestartedMidJob:
      wWhenPrinting([wShell, wScript, this, &wDownFrom, &wDownTo] {
        wDownFrom = Now();
        wShell(wScript + QStringLiteral(" stop ") + FOptions.CupsdDir);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        wShell(wScript + QStringLiteral(" restart ") + FOptions.CupsdDir + QStringLiteral(" >/dev/null"));
        wDownTo = Now();
      });
      break;
    case TEnvFault::ForgetMidJob:
      // The scheduler loses every job: ours while it prints (the card never
      // comes out), or the moment its card is out (the scheduler may not
      // have said so yet). The captures so far are set aside first, as the
      // job numbers start again at 1.
      wWhenPrinting(
          [wShell, wScript, this, &wDownFrom, &wDownTo] {
            wDownFrom = Now();
            wShell(wScript + QStringLiteral(" stop ") + FOptions.CupsdDir);
            SetCapturesAside();
            wShell(wScript + QStringLiteral(" forget ") + FOptions.CupsdDir + QStringLiteral(" >/dev/null"));
            wDownTo = Now();
          },
          std::uniform_int_distribution<int>(0, 1)(FRandom) == 1);
      break;
    case TEnvFault::HistoryOff: {
      // From now on for a stretch of cycles the scheduler forgets each job
      // the moment it ends; faults of every kind go on meanwhile.
      const int wStretch = std::uniform_int_distribution<int>(3, 8)(FRandom);
      if (FHistoryOffLeft == 0) {
        DrainQueue();
        SetHistory(false);
        FHistoryStretchExercised = false;
      }
      FHistoryOffLeft = std::max(FHistoryOffLeft, wStretch);
      break;
    }
    case TEnvFault::JobMoved:
      // Our job waits on the stopped card queue until it is moved to the
      // other one, which prints it.
      DrainQueue();
      ::Run(QStringLiteral("cupsdisable"), {cQueue});
      wMidJob = std::thread([&wCycleOver, &wActed, wShell] {
        while (!wCycleOver) {
          TSpooler wSpooler;
          std::vector<TSpoolJob> wJobs;
          TJobStatus wStatus;
          if (wSpooler.Open(cQueue) && wSpooler.ReadJobs(wJobs) && !wJobs.empty() &&
              wSpooler.ReadJob(wJobs.front().Id, wStatus) && wStatus.State == cJobPending && !wStatus.Incoming()) {
            wActed = wShell(QStringLiteral("lpmove %1 %2").arg(wJobs.front().Id).arg(cOtherQueue)) == 0;
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        wShell(QStringLiteral("cupsenable ") + cQueue);
      });
      break;
    case TEnvFault::StopRequested:
      // The operator switches monitoring off at some moment of the cycle.
      wStopAfter(std::uniform_int_distribution<int>(0, 1500)(FRandom));
      break;
  }
  FEnvCounts[pEnvFault].Injected++;

  FCycleLines.clear();
  // The simulator is in this process: its recording is kept to one cycle.
  FRequestBase += int(FSim.Requests().size());
  FSim.ClearRecording();
  QElapsedTimer wTimer;
  wTimer.start();
  FCycleStarted = QDateTime::currentMSecsSinceEpoch();
  FData->DoMonitoring();
  FCycleStarted = 0;
  const qint64 wElapsed = wTimer.elapsed();
  const QStringList wLines = FCycleLines;
  // A stop that did not meet the cycle is none of the next one's; then,
  // as the monitoring loop does before the next cycle, no stop.
  wCycleOver = true;
  if (wStopper.joinable())
    wStopper.join();
  FData->RequestStop(TStopRequest::None);
  if (wMidJob.joinable())
    wMidJob.join();
  QFile::remove(wCapture + QStringLiteral("/.delay"));
  QFile::remove(wCapture + QStringLiteral("/.outcome"));
  if ((pEnvFault == TEnvFault::CupsdRestartedMidJob || pEnvFault == TEnvFault::ForgetMidJob) && ActiveJobs() < 0) {
    Cupsd(QStringLiteral("restart"));  // came back too late for the cycle: not a fault of the station's
    wDownTo = Now();
  }
  if (wActed || (pEnvFault == TEnvFault::JobCancelled && !wLines.filter(QStringLiteral("nem készült el")).isEmpty()))
    FEnvCounts[pEnvFault].Exercised++;
  switch (pEnvFault) {
    case TEnvFault::CupsdStopped:
      Cupsd(QStringLiteral("restart"));
      wDownTo = Now();
      break;
    case TEnvFault::PrinterDisabled:
    case TEnvFault::JobMoved: ::Run(QStringLiteral("cupsenable"), {cQueue}); break;
    case TEnvFault::JobHeld: ::Run(QStringLiteral("cancel"), {QStringLiteral("-x"), QString::number(wHeldJob)}); break;
    case TEnvFault::PrinterDeleted:
      ::Run(QStringLiteral("lpadmin"),
            {QStringLiteral("-p"), cQueue, QStringLiteral("-E"), QStringLiteral("-v"),
             QStringLiteral("capture:") + FOptions.CupsdDir + QStringLiteral("/capture/") + cQueue,
             QStringLiteral("-P"), FOptions.SourceDir + QStringLiteral("/scripts/cups/ZentavoCard.ppd")});
      break;
    case TEnvFault::LogReadOnly: ++FReadOnlyCycles; break;
    default: break;
  }
  if (wDownFrom.isValid())
    FBlinds.push_back({pEnvFault == TEnvFault::ForgetMidJob ? TBlindKind::Forget : TBlindKind::Restart, wDownFrom,
                       wDownTo.isValid() ? wDownTo : Now()});

  // The service's faults and their lines.
  const std::vector<TSimFaultRecord> wFaults = FSim.TakeFaults();
  qint64 wDelay = 0;
  for (const TSimFaultRecord& wFault : wFaults) {
    FSimCounts[wFault.Fault].Injected++;
    wDelay += wFault.DelayMs;
    if (wFault.Fault == TSimFault::Silence)
      wDelay += cStallSeconds * 1000;
    if (wFault.Fault == TSimFault::Trickle)
      wDelay += 40 * 25;
  }
  FInjectedDelayMs += wDelay;
  if (wElapsed > FLongestCycleMs) {
    FLongestCycleMs = wElapsed;
    FLongestCycleDelayMs = wDelay;
  }
  // A cycle may take what its slow replies cost, plus a generous margin
  // for printing on a loaded machine; more is a hang.
  if (pEnvFault == TEnvFault::PrinterDisabled)
    wDelay += cJobTimeoutSeconds * 1000;  // the card's job waits for the printer that long
  if (wElapsed > wDelay + 30000)
    wProblems << QStringLiteral("cycle took %1 ms with %2 ms of injected delay").arg(wElapsed).arg(wDelay);
  if (pEnvFault == TEnvFault::LogReadOnly) {
    if (!wLines.isEmpty())
      wProblems << QStringLiteral("lines reached the view while the log file was read-only");
  } else {
    int wVanished = 0;
    const QStringList wMissing = MatchFaultLines(wFaults, wLines, FSim.Requests(), FRequestBase + 1, wVanished);
    FVanished += wVanished;
    wProblems << wMissing;
    for (const TSimFaultRecord& wFault : wFaults)
      if (ExpectedLines(wFault))
        FSimCounts[wFault.Fault].Exercised++;
    for (const QString& wMiss : wMissing)
      for (const TSimFaultRecord& wFault : wFaults)
        if (wMiss.startsWith(QString::fromLatin1(SimFaultName(wFault.Fault)) + u' ')) {
          FSimCounts[wFault.Fault].Failed++;
          break;
        }
  }
  CheckEnvFault(pEnvFault, wActed, wLines, FEnvCounts[pEnvFault], wProblems);
  FChecks.CheckTemp(wLines, wProblems);
  FChecks.CheckUncertain(FBlinds, wProblems);
  FChecks.CheckReports(wFaults, wProblems);

  static const QRegularExpression cPrinted(QStringLiteral("^A (.*) azonosítójú csatolmány ki lett nyomtatva$"));
  bool wJobEnded = false;
  for (const QString& wLine : wLines)
    if (const QRegularExpressionMatch wMatch = cPrinted.match(wLine); wMatch.hasMatch()) {
      FPrintLines[wMatch.captured(1)]++;
      wJobEnded = true;
    }
  if (FHistoryOffLeft > 0) {
    // A stretch without job history met a card when a job ended in it.
    wJobEnded = wJobEnded || !wLines.filter(QStringLiteral("sorsa nem állapítható meg")).isEmpty();
    if (wJobEnded && !FHistoryStretchExercised) {
      FHistoryStretchExercised = true;
      FEnvCounts[TEnvFault::HistoryOff].Exercised++;
    }
    if (--FHistoryOffLeft == 0) {
      DrainQueue();
      SetHistory(true);
    }
  }
  for (QString& wProblem : wProblems)
    wProblem =
        QStringLiteral("cycle %1 (%2): ").arg(pCycle).arg(QString::fromLatin1(EnvFaultName(pEnvFault))) + wProblem;
  return wProblems;
}

void TSoak::FinalChecks() {
  // Faults off, printer up, the scheduler keeping its jobs again: the cards
  // still waiting go through, and the uncertain ones are decided.
  FSim.ClearFaults();
  if (FHistoryOffLeft > 0) {
    FHistoryOffLeft = 0;
    DrainQueue();
    SetHistory(true);
  }
  const int wUncertainAtEnd = FData->Journal() ? int(FData->Journal()->InStates({TCardState::Uncertain}).size()) : 0;
  for (int i = 0; i < 60; ++i) {
    DrainQueue();
    DecideUncertain();
    FCycleLines.clear();
    FData->DoMonitoring();
    QStringList wProblems;
    FChecks.CheckTemp(FCycleLines, wProblems);
    FChecks.CheckUncertain(FBlinds, wProblems);
    FChecks.CheckReports({}, wProblems);
    for (const QString& wProblem : wProblems)
      Problem(QStringLiteral("final cycle: ") + wProblem);
    static const QRegularExpression cPrinted(QStringLiteral("^A (.*) azonosítójú csatolmány ki lett nyomtatva$"));
    for (const QString& wLine : FCycleLines)
      if (const QRegularExpressionMatch wMatch = cPrinted.match(wLine); wMatch.hasMatch())
        FPrintLines[wMatch.captured(1)]++;
    bool wWaiting = FData->Journal() && !FData->Journal()->InStates({TCardState::Uncertain}).empty();
    for (const QString& wId : FCardIds)
      wWaiting = wWaiting || !FSim.IsPrinted(wId);
    if (!wWaiting)
      break;
  }
  DrainQueue();

  // What reached the printer, by card, on either queue.
  const TCaptures wCaptures = Captures();
  const std::map<QString, int>& wJobs = wCaptures.ByCard;
  const int wForeign = wCaptures.Foreign;

  QStringList wProblems;
  const TSoakChecks::TCardTally wCards = FChecks.CheckCards(FCardIds, wJobs, FLogFiles, FPrintLines, wProblems);
  const int wWrongRows = FChecks.CheckJournalRows(FCardIds, wProblems);
  // Each day's file holds every line the view got on that day, in order;
  // the lines of the read-only cycles reach it with the next write.
  const qsizetype wFileLines = CheckLogFiles(FEmitted, FLogFiles, wProblems);
  for (const QString& wProblem : wProblems)
    Problem(wProblem);
  // Every read-only cycle tried at least one line (it always has a card to
  // list or a failure to report); those lines are the files' surplus.
  const int wReadOnlyLines = int(wFileLines - FEmittedCount);
  TCount& wReadOnly = FEnvCounts[TEnvFault::LogReadOnly];
  wReadOnly.Exercised = FReadOnlyCycles;
  if (wReadOnlyLines < FReadOnlyCycles) {
    wReadOnly.Failed = FReadOnlyCycles - wReadOnlyLines;
    Problem(QStringLiteral("%1 read-only cycles, but only %2 of their lines reached the log file")
                .arg(FReadOnlyCycles)
                .arg(wReadOnlyLines));
  }

  std::printf("\n== soak figures ==\n");
  std::printf("cycles: %d in %lld s, seed %llu, service fault rate %.2f\n", FCyclesRun,
              static_cast<long long>(FRunMs / 1000), static_cast<unsigned long long>(FOptions.Seed),
              FOptions.FaultRate);
  std::printf(
      "cards: %d for this station (+%d of another user), %d marked printed, %d waiting, %d printed more "
      "than once\n",
      int(FCardIds.size()), FNextCard - 1 - int(FCardIds.size()), wCards.PrintedCards, wCards.Waiting,
      wCards.Reprinted);
  std::printf(
      "jobs captured: %d for cards (%d on %s after a move, %d set aside before the scheduler forgot its jobs), "
      "%d others (held test jobs, documents cut short)\n",
      wCards.JobCount, wCaptures.OnOtherQueue, qPrintable(cOtherQueue), wCaptures.SetAside, wForeign);
  std::printf(
      "\"ki lett nyomtatva\" lines in the log files: %d (%d of them reached the view; the rest were written late "
      "after a read-only cycle), %d operator's decisions that a card came out\n",
      wCards.PrintLineCount, wCards.ViewLineCount, wCards.DecidedLineCount);
  std::printf(
      "exactly once: %d cards printed more than once, %d reported printed without a captured job, %d journal "
      "rows left in a wrong state, %d reports the journal counted without the service's acceptance\n",
      wCards.Reprinted, wCards.WithoutJob, wWrongRows, FChecks.ReportedUnaccepted());
  std::printf(
      "reports taken for accepted on a 200 whose body the service did not mean (the card listed again and "
      "reported again): %d\n",
      FChecks.TakenOnGarbage());
  int wUncertainCards = FChecks.UncertainUnexplained();
  QStringList wUncertainWhy;
  for (const auto& [wKind, wCount] : FChecks.UncertainBy()) {
    wUncertainCards += wCount;
    wUncertainWhy << QStringLiteral("%1 %2").arg(wCount).arg(QString::fromLatin1(BlindName(wKind)));
  }
  if (FChecks.UncertainUnexplained() > 0)
    wUncertainWhy << QStringLiteral("%1 with no such cause").arg(FChecks.UncertainUnexplained());
  std::printf(
      "uncertain cards: %d (%s), %d still uncertain when the faults stopped; decided in the final cycles by the "
      "capture folder: %d came out, %d to print again\n",
      wUncertainCards, wUncertainWhy.isEmpty() ? "none" : qPrintable(wUncertainWhy.join(QStringLiteral(", "))),
      wUncertainAtEnd, FDecidedPrinted, FDecidedReprint);
  std::printf("service faults (injected / with a line due / line missing):\n");
  for (const auto& [wFault, wCounts] : FSimCounts)
    std::printf("  %-16s %5d %5d %5d\n", SimFaultName(wFault), wCounts.Injected, wCounts.Exercised, wCounts.Failed);
  std::printf("  resent by the client on its own and received again by the service (no line due): %d\n", FVanished);
  std::printf("station faults (cycles / exercised / wrong):\n");
  for (const auto& [wFault, wCounts] : FEnvCounts)
    if (wFault != TEnvFault::None)
      std::printf("  %-24s %4d %4d %4d\n", EnvFaultName(wFault), wCounts.Injected, wCounts.Exercised, wCounts.Failed);
  std::printf("log: %lld lines in %lld days' files, %lld reached the view, %d written late after read-only cycles\n",
              static_cast<long long>(wFileLines), static_cast<long long>(FLogFiles.size()),
              static_cast<long long>(FEmittedCount), wReadOnlyLines);
  std::printf("temp files left after failed downloads (allowed): %d\n", FChecks.LeftBehind());
  std::printf("slow replies: %lld ms injected in all; longest cycle %lld ms (%lld ms of it injected)\n",
              static_cast<long long>(FInjectedDelayMs), static_cast<long long>(FLongestCycleMs),
              static_cast<long long>(FLongestCycleDelayMs));
  for (const QString& wProblem : JudgeGrowth(FSamples, FOptions.DayCycles, FFdsAtEnd, FSim.Port()))
    Problem(wProblem);
  // As many cycles as a run on the same seed needs to meet the first
  // problem again (scripts/test keeps a failed seed with them).
  if (FFirstProblemCycle > 0)
    std::printf("first problem: cycle %d\n", FFirstProblemCycle);
  else if (!FProblems.isEmpty())
    std::printf("first problem: after the last cycle\n");
  std::printf("problems: %lld\n", static_cast<long long>(FProblems.size()));
}

void TSoak::Sample(bool pDayEnd) {
  TSample wSample;
  wSample.Cycle = int(FSamples.size()) + 1;
  wSample.DayEnd = pDayEnd;
  wSample.RssKb = ResidentKb();
  wSample.HeapBytes = HeapBytes();
  wSample.LogBytes = QFileInfo(FData->LogFileName()).size();
  wSample.LogLines = FEmittedCount;
  wSample.CardBytes = FCardBytes;
  wSample.Cards = FNextCard - 1;
  std::set<QString> wOthers;
  for (const TOpenFd& wFd : OpenFds()) {
    ++wSample.Fds;
    if (wFd.LocalPort == FSim.Port())
      continue;  // the simulator's: it closes its end a moment after the station closed its own
    ++wSample.StationFds;
    // The station's only TCP peer is the service; a connection the service
    // reset has lost its peer's address but is still that connection,
    // until the client's next request finds it dead and closes it.
    if (wFd.Tcp) {
      ++wSample.ServiceConnections;
      if (wFd.PeerPort == 0)
        std::printf("cycle %d: a connection to the service that has lost its peer: %s\n", wSample.Cycle,
                    qPrintable(wFd.Name));
    } else
      wOthers.insert(QString::number(wFd.Fd) + u' ' + wFd.Name);
  }
  // Name what comes and goes besides the service connection, so that a
  // descriptor judged too many is known by what it is.
  if (!FSamples.empty()) {
    for (const QString& wName : wOthers)
      if (!FLastOthers.count(wName))
        std::printf("cycle %d: descriptor open: %s\n", wSample.Cycle, qPrintable(wName));
    for (const QString& wName : FLastOthers)
      if (!wOthers.count(wName))
        std::printf("cycle %d: descriptor closed: %s\n", wSample.Cycle, qPrintable(wName));
  }
  FLastOthers = std::move(wOthers);
  FSamples.push_back(wSample);
  if (FFigures.isOpen())
    FFigures.write(QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9,%10,%11\n")
                       .arg(wSample.Cycle)
                       .arg(wSample.RssKb)
                       .arg(wSample.HeapBytes)
                       .arg(wSample.LogBytes)
                       .arg(wSample.LogLines)
                       .arg(wSample.CardBytes)
                       .arg(wSample.Fds)
                       .arg(wSample.StationFds)
                       .arg(wSample.ServiceConnections)
                       .arg(wSample.Cards)
                       .arg(wSample.DayEnd ? 1 : 0)
                       .toLatin1());
}

int TSoak::Run() {
  SetUp();
  // No cycle may hang: the watchdog ends the run when one goes on for ten
  // minutes (the slowest injected reply takes 1.5 s).
  std::thread wWatchdog([this] {
    while (!FDone) {
      const qint64 wStarted = FCycleStarted;
      if (wStarted && QDateTime::currentMSecsSinceEpoch() - wStarted > 600000) {
        std::fputs("soak: a monitoring cycle hangs for ten minutes\n", stderr);
        std::_Exit(3);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });

  QElapsedTimer wClock;
  wClock.start();
  for (int wCycle = 1; wCycle <= FOptions.Cycles && wClock.elapsed() < qint64(FOptions.Seconds) * 1000; ++wCycle) {
    if (std::uniform_int_distribution<int>(0, 99)(FRandom) < 60)
      AddCard();
    for (const QString& wProblem : RunCycle(wCycle, PickEnvFault())) {
      Problem(wProblem);
      if (FFirstProblemCycle == 0)
        FFirstProblemCycle = wCycle;
    }
    FCyclesRun = wCycle;
    Sample(wCycle % FOptions.DayCycles == 0);
    if (wCycle % FOptions.DayCycles == 0) {
      ++FDay;  // midnight on the station's clock
      FNewDay = true;
    }
    if (wCycle % 50 == 0)
      std::printf("cycle %d: %lld s, %ld kB resident, %lld kB allocated, %d fds, %lld problems\n", wCycle,
                  static_cast<long long>(wClock.elapsed() / 1000), FSamples.back().RssKb,
                  static_cast<long long>(FSamples.back().HeapBytes / 1024), FSamples.back().Fds,
                  static_cast<long long>(FProblems.size()));
    std::fflush(stdout);
    QThread::msleep(static_cast<unsigned long>(FOptions.IntervalMs));
  }
  FRunMs = wClock.elapsed();
  FFdsAtEnd = OpenFds();
  FinalChecks();
  FDone = true;
  wWatchdog.join();
  FData.reset();
  FSim.Stop();
  TClock::SetSource({});
  return FProblems.isEmpty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication wApp(argc, argv);
  const TSoakOptions wOptions = ParseOptions(wApp.arguments());
  if (qEnvironmentVariableIsEmpty("CUPS_SERVER")) {
    std::fputs("zentavo-soak: CUPS_SERVER must name the private scheduler\n", stderr);
    return 2;
  }
  try {
    TSoak wSoak(wOptions);
    return wSoak.Run();
  } catch (const std::exception& wError) {
    std::fprintf(stderr, "zentavo-soak: %s\n", wError.what());
    return 1;
  }
}
