// zentavo-soak: the station's monitoring cycle, run many times in a row
// against a print service that fails at random (the simulator's fault
// mode) and a card printer and file system that fail too, with checks
// that nothing crashes, hangs, leaks, is lost or is reported falsely.
//
//   zentavo-soak --cupsd DIR --source DIR --work DIR [--cycles N] [--seconds S]
//                [--seed N] [--fault-rate R] [--interval-ms M]
//
// DIR of --cupsd is a private scheduler that scripts/cupsd-private runs
// (CUPS_SERVER must name it); --source is the source tree (for that
// script and the card PPD); --work is a scratch folder, emptied first.
// Ends after N cycles or S seconds, whichever comes first; exit status 0
// when every check held. scripts/soak sets all this up.

#include "data/dmData.h"
#include "platform/AppPaths.h"
#include "platform/Printers.h"
#include "platform/RegionalFormats.h"
#include "platform/Spooler.h"
#include "platform/TextLines.h"
#include "soak/SoakFaults.h"
#include "tools/print-service-sim/CardPdf.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

const QString cQueue = QStringLiteral("ZentavoCard");

struct TOptions {
  QString CupsdDir;
  QString SourceDir;
  QString WorkDir;
  int Cycles = 500;
  int Seconds = 3600;
  uint64_t Seed = 1;
  double FaultRate = 0.25;
  int IntervalMs = 100;
};

[[noreturn]] void Usage() {
  std::fputs("usage: zentavo-soak --cupsd DIR --source DIR --work DIR [--cycles N] [--seconds S] [--seed N]\n"
             "                    [--fault-rate R] [--interval-ms M]\n",
             stderr);
  std::exit(2);
}

TOptions ParseOptions(const QStringList& pArgs) {
  TOptions wOptions;
  for (qsizetype i = 1; i < pArgs.size(); ++i) {
    const QString& wArg = pArgs[i];
    if (i + 1 >= pArgs.size())
      Usage();
    const QString wValue = pArgs[++i];
    bool wOk = true;
    if (wArg == u"--cupsd")
      wOptions.CupsdDir = wValue;
    else if (wArg == u"--source")
      wOptions.SourceDir = wValue;
    else if (wArg == u"--work")
      wOptions.WorkDir = wValue;
    else if (wArg == u"--cycles")
      wOptions.Cycles = wValue.toInt(&wOk);
    else if (wArg == u"--seconds")
      wOptions.Seconds = wValue.toInt(&wOk);
    else if (wArg == u"--seed")
      wOptions.Seed = wValue.toULongLong(&wOk);
    else if (wArg == u"--fault-rate")
      wOptions.FaultRate = wValue.toDouble(&wOk);
    else if (wArg == u"--interval-ms")
      wOptions.IntervalMs = wValue.toInt(&wOk);
    else
      Usage();
    if (!wOk)
      Usage();
  }
  if (wOptions.CupsdDir.isEmpty() || wOptions.SourceDir.isEmpty() || wOptions.WorkDir.isEmpty())
    Usage();
  return wOptions;
}

QString Run(const QString& pProgram, const QStringList& pArgs) {
  QProcess wProcess;
  wProcess.start(pProgram, pArgs);
  if (!wProcess.waitForFinished(60000) || wProcess.exitStatus() != QProcess::NormalExit || wProcess.exitCode() != 0)
    throw std::runtime_error((pProgram + u' ' + pArgs.join(u' ') + QStringLiteral(" failed: ") +
                              QString::fromLocal8Bit(wProcess.readAllStandardError()))
                                 .toStdString());
  return QString::fromLocal8Bit(wProcess.readAllStandardOutput());
}

// --- what the process holds ---

long ResidentKb() {
  QFile wFile(QStringLiteral("/proc/self/statm"));
  if (!wFile.open(QIODevice::ReadOnly))
    return -1;
  const QList<QByteArray> wFields = wFile.readAll().split(' ');
  return wFields.size() > 1 ? wFields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

int OpenFds() {
  return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// --- the faults around the station ---

enum class TEnvFault { None, CupsdStopped, PrinterDisabled, JobHeld, PrinterDeleted, TempUnwritable, LogReadOnly };
constexpr int cEnvFaultKinds = 7;

const char* EnvFaultName(TEnvFault pFault) {
  switch (pFault) {
    case TEnvFault::None: return "none";
    case TEnvFault::CupsdStopped: return "cupsd stopped";
    case TEnvFault::PrinterDisabled: return "printer disabled";
    case TEnvFault::JobHeld: return "held job in the queue";
    case TEnvFault::PrinterDeleted: return "printer deleted";
    case TEnvFault::TempUnwritable: return "temp folder unwritable";
    case TEnvFault::LogReadOnly: return "log file read-only";
  }
  return "?";
}

struct TCount {
  int Injected = 0;
  int Exercised = 0;  // the fault met something it could break
  int Failed = 0;     // its lines were not as they must be
};

class TSoak {
public:
  explicit TSoak(const TOptions& pOptions) : FOptions(pOptions), FRandom(pOptions.Seed ^ 0x5EED) {}
  int Run();

private:
  void SetUp();
  void AddCard();
  TEnvFault PickEnvFault();
  void DrainQueue();
  int ActiveJobs();
  QStringList RunCycle(int pCycle, TEnvFault pEnvFault);
  void CheckEnvFault(TEnvFault pFault, const QStringList& pLines, QStringList& pProblems);
  void CheckTemp(const QStringList& pLines, QStringList& pProblems);
  void FinalChecks();
  void Problem(const QString& pText);

  QString Cupsd(const QString& pCommand) { return ::Run(FOptions.SourceDir + QStringLiteral("/scripts/cupsd-private"), {pCommand, FOptions.CupsdDir}); }
  QString StationFolder() const { return FOptions.WorkDir + QStringLiteral("/station/"); }

  TOptions FOptions;
  std::mt19937_64 FRandom;
  TPrintServiceSim FSim;
  std::unique_ptr<TdtmData> FData;
  QStringList FCycleLines;       // texts (after the stamp) of the running cycle
  QStringList FEmitted;          // every stamped line that reached the subscriber
  int FNextCard = 1;
  qint64 FCardBytes = 0;  // the simulator holds every card for the whole run
  QStringList FCardIds;          // of the monitored user
  std::map<QString, int> FPrintLines;  // "ki lett nyomtatva" per card
  std::vector<std::pair<qsizetype, qsizetype>> FReadOnlyWindows;  // emitted-line index before and after
  std::map<TEnvFault, TCount> FEnvCounts;
  std::map<TSimFault, TCount> FSimCounts;
  int FVanished = 0;
  int FCyclesRun = 0;
  qint64 FRunMs = 0;
  int FLeftBehind = 0;
  qint64 FInjectedDelayMs = 0;
  qint64 FLongestCycleMs = 0;
  qint64 FLongestCycleDelayMs = 0;
  std::vector<long> FRss;
  std::vector<int> FFds;
  QStringList FProblems;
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

  FSim.AddOperator({QStringLiteral("operator"), QStringLiteral("titok"), QStringLiteral("Operátor"),
                    QStringLiteral("Pénztár")});
  FSim.AddUser({QStringLiteral("anna"), QStringLiteral("Kiss Anna"), {}});
  FSim.AddUser({QStringLiteral("bela"), QStringLiteral("Nagy Béla"), {}});
  FSim.Start();
  QFile wIni(StationFolder() + QStringLiteral("Zentavo.INI"));
  if (!wIni.open(QIODevice::WriteOnly))
    throw std::runtime_error("cannot write the settings file");
  wIni.write(("[SERVER]\nURL=" + FSim.BaseUrl() + "\n[PRINTER]\nPRINTERNAME=" + cQueue + "\n").toUtf8());
  wIni.close();

  FData = std::make_unique<TdtmData>();
  FData->SetOnDataLog([this](TdtmData* pSender) {
    const QString& wLine = pSender->DataLogSzoveg();
    FEmitted << wLine;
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
}

void TSoak::AddCard() {
  // Now and then a card of a user this station does not print, which must
  // never be listed, and a card listed by a numeric identifier.
  const bool wOther = std::uniform_int_distribution<int>(0, 9)(FRandom) == 0;
  const bool wNumeric = !wOther && std::uniform_int_distribution<int>(0, 4)(FRandom) == 0;
  const int wNo = FNextCard++;
  const QString wId = wNumeric ? QString::number(900000 + wNo) : QStringLiteral("K%1").arg(wNo, 5, 10, QChar(u'0'));
  const QString wOwner = wOther ? QStringLiteral("bela") : QStringLiteral("anna");
  const QByteArray wPdf = MakeCardPdf({wOther ? QStringLiteral("Nagy Béla") : QStringLiteral("Kiss Anna"), wOwner, wId,
                                       QStringLiteral("Pénztár")});
  FSim.AddCard({wId, wNumeric, wOwner, QStringLiteral("card-%1.pdf").arg(wId), wPdf});
  FCardBytes += wPdf.size();
  if (!wOther)
    FCardIds << wId;
}

TEnvFault TSoak::PickEnvFault() {
  if (std::uniform_int_distribution<int>(0, 99)(FRandom) >= 15)
    return TEnvFault::None;
  return static_cast<TEnvFault>(std::uniform_int_distribution<int>(1, cEnvFaultKinds - 1)(FRandom));
}

int TSoak::ActiveJobs() {
  TSpooler wSpooler;
  std::vector<TSpoolJob> wJobs;
  if (!wSpooler.Open(cQueue) || !wSpooler.ReadJobs(wJobs))
    return -1;
  return int(wJobs.size());
}

// Printer faults start on an empty queue: deleting a queue cancels its
// jobs, and a card reported printed must come out of the printer.
void TSoak::DrainQueue() {
  QElapsedTimer wTimer;
  wTimer.start();
  while (ActiveJobs() != 0) {
    if (wTimer.elapsed() > 60000) {
      Problem(QStringLiteral("the queue did not drain in 60 s: ") + ::Run(QStringLiteral("lpstat"), {QStringLiteral("-o")}));
      return;
    }
    QThread::msleep(50);
  }
}

QStringList TSoak::RunCycle(int pCycle, TEnvFault pEnvFault) {
  QStringList wProblems;
  std::optional<TUnwritable> wUnwritable;
  int wHeldJob = 0;
  // Something for the fault to meet: a card to print (two where the fault
  // shows only from the second print on).
  if (pEnvFault != TEnvFault::None && pEnvFault != TEnvFault::LogReadOnly)
    AddCard();
  if (pEnvFault == TEnvFault::PrinterDisabled)
    AddCard();
  switch (pEnvFault) {
    case TEnvFault::None: break;
    case TEnvFault::CupsdStopped: DrainQueue(); Cupsd(QStringLiteral("stop")); break;
    case TEnvFault::PrinterDisabled: DrainQueue(); ::Run(QStringLiteral("cupsdisable"), {cQueue}); break;
    case TEnvFault::JobHeld: {
      DrainQueue();
      const QString wPdf = FOptions.WorkDir + QStringLiteral("/held.pdf");
      if (!QFile::exists(wPdf)) {
        QFile wFile(wPdf);
        wFile.open(QIODevice::WriteOnly);
        wFile.write(MakeCardPdf({QStringLiteral("Held"), QStringLiteral("other"), QStringLiteral("H"), QString()}));
      }
      const QString wOut = ::Run(QStringLiteral("lp"), {QStringLiteral("-d"), cQueue, QStringLiteral("-H"), QStringLiteral("hold"),
                                                        QStringLiteral("-t"), QStringLiteral("held by someone else"),
                                                        QStringLiteral("-U"), QStringLiteral("other"), wPdf});
      static const QRegularExpression cJob(QStringLiteral("request id is \\S+-(\\d+) "));
      wHeldJob = cJob.match(wOut).captured(1).toInt();
      break;
    }
    case TEnvFault::PrinterDeleted: DrainQueue(); ::Run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), cQueue}); break;
    case TEnvFault::TempUnwritable:
      QDir().mkpath(StationFolder() + QStringLiteral("temp"));
      wUnwritable.emplace(StationFolder() + QStringLiteral("temp"));
      break;
    case TEnvFault::LogReadOnly:
      AddCard();  // so that the cycle has a line to write
      wUnwritable.emplace(FData->FLogFileName);
      break;
  }
  FEnvCounts[pEnvFault].Injected++;

  FCycleLines.clear();
  FSim.ClearRecording();  // the simulator is in this process: keep it from growing
  const qsizetype wEmittedBefore = FEmitted.size();
  QElapsedTimer wTimer;
  wTimer.start();
  FCycleStarted = QDateTime::currentMSecsSinceEpoch();
  FData->DoMonitoring();
  FCycleStarted = 0;
  const qint64 wElapsed = wTimer.elapsed();
  const QStringList wLines = FCycleLines;

  wUnwritable.reset();
  switch (pEnvFault) {
    case TEnvFault::CupsdStopped: Cupsd(QStringLiteral("restart")); break;
    case TEnvFault::PrinterDisabled: ::Run(QStringLiteral("cupsenable"), {cQueue}); break;
    case TEnvFault::JobHeld:
      ::Run(QStringLiteral("cancel"), {QStringLiteral("-x"), QString::number(wHeldJob)});
      break;
    case TEnvFault::PrinterDeleted:
      ::Run(QStringLiteral("lpadmin"),
            {QStringLiteral("-p"), cQueue, QStringLiteral("-E"), QStringLiteral("-v"),
             QStringLiteral("capture:") + FOptions.CupsdDir + QStringLiteral("/capture/") + cQueue, QStringLiteral("-P"),
             FOptions.SourceDir + QStringLiteral("/scripts/cups/ZentavoCard.ppd")});
      break;
    case TEnvFault::LogReadOnly: FReadOnlyWindows.emplace_back(wEmittedBefore, FEmitted.size()); break;
    default: break;
  }

  // The service's faults and their lines.
  const std::vector<TSimFaultRecord> wFaults = FSim.TakeFaults();
  qint64 wDelay = 0;
  for (const TSimFaultRecord& wFault : wFaults) {
    FSimCounts[wFault.Fault].Injected++;
    wDelay += wFault.DelayMs;
  }
  FInjectedDelayMs += wDelay;
  if (wElapsed > FLongestCycleMs) {
    FLongestCycleMs = wElapsed;
    FLongestCycleDelayMs = wDelay;
  }
  // A cycle may take what its slow replies cost, plus a generous margin
  // for printing on a loaded machine; more is a hang.
  if (wElapsed > wDelay + 30000)
    wProblems << QStringLiteral("cycle took %1 ms with %2 ms of injected delay").arg(wElapsed).arg(wDelay);
  if (pEnvFault == TEnvFault::LogReadOnly) {
    if (!wLines.isEmpty())
      wProblems << QStringLiteral("lines reached the view while the log file was read-only");
  } else {
    int wVanished = 0;
    const QStringList wMissing = MatchFaultLines(wFaults, wLines, wVanished);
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
  CheckEnvFault(pEnvFault, wLines, wProblems);
  CheckTemp(wLines, wProblems);

  static const QRegularExpression cPrinted(QStringLiteral("^A (.*) azonosítójú csatolmány ki lett nyomtatva$"));
  for (const QString& wLine : wLines)
    if (const QRegularExpressionMatch wMatch = cPrinted.match(wLine); wMatch.hasMatch())
      FPrintLines[wMatch.captured(1)]++;
  for (QString& wProblem : wProblems)
    wProblem = QStringLiteral("cycle %1 (%2): ").arg(pCycle).arg(QString::fromLatin1(EnvFaultName(pEnvFault))) + wProblem;
  return wProblems;
}

void TSoak::CheckEnvFault(TEnvFault pFault, const QStringList& pLines, QStringList& pProblems) {
  const auto wCount = [&pLines](const QString& pText, bool pPrefix = false) {
    return int(std::count_if(pLines.begin(), pLines.end(),
                             [&](const QString& l) { return pPrefix ? l.startsWith(pText) : l == pText; }));
  };
  static const QRegularExpression cPrintedRe(QStringLiteral(" azonosítójú csatolmány ki lett nyomtatva$"));
  static const QRegularExpression cNotPrintedRe(QStringLiteral(" azonosítójú csatolmány nyomtatása nem sikerült$"));
  const int wPrinted = int(pLines.filter(cPrintedRe).size());
  const int wPrints = wPrinted + int(pLines.filter(cNotPrintedRe).size());  // DoPrint calls
  TCount& wCounts = FEnvCounts[pFault];
  const int wFailedBefore = int(pProblems.size());
  switch (pFault) {
    case TEnvFault::None:
    case TEnvFault::LogReadOnly:  // checked at the end, in the file
      return;
    case TEnvFault::CupsdStopped:
      if (wPrints > 0)
        wCounts.Exercised++;
      if (wPrinted > 0 || wCount(QStringLiteral("Nyomtatási sor lekérés hiba")) != wPrints)
        pProblems << QStringLiteral("%1 prints without a scheduler, %2 printed, %3 queue-read lines")
                         .arg(wPrints).arg(wPrinted).arg(wCount(QStringLiteral("Nyomtatási sor lekérés hiba")));
      break;
    case TEnvFault::PrinterDisabled:
      if (wPrints > 1)
        wCounts.Exercised++;
      if (wPrinted > 1 || wCount(QStringLiteral("A nyomtató nem áll készen")) != wPrints - wPrinted)
        pProblems << QStringLiteral("disabled printer: %1 prints, %2 printed, %3 not-ready lines")
                         .arg(wPrints).arg(wPrinted).arg(wCount(QStringLiteral("A nyomtató nem áll készen")));
      break;
    case TEnvFault::JobHeld:
      if (wPrints > 0)
        wCounts.Exercised++;
      if (wPrinted > 0 || wCount(QStringLiteral("A nyomtató nem áll készen")) != wPrints)
        pProblems << QStringLiteral("held job: %1 prints, %2 printed").arg(wPrints).arg(wPrinted);
      break;
    case TEnvFault::PrinterDeleted: {
      const QString wOpen = QStringLiteral("<") + cQueue + QStringLiteral("> Nyomtató megnyitás hiba:");
      if (wPrints > 0)
        wCounts.Exercised++;
      if (wPrinted > 0 || wCount(wOpen, true) != wPrints)
        pProblems << QStringLiteral("deleted printer: %1 prints, %2 printed, %3 open-failure lines")
                         .arg(wPrints).arg(wPrinted).arg(wCount(wOpen, true));
      break;
    }
    case TEnvFault::TempUnwritable: {
      const int wCannot = wCount(QStringLiteral("Hibás adat! Hiba: Cannot create file"), true);
      if (wCannot > 0)
        wCounts.Exercised++;
      if (wCount(QStringLiteral("Fájl mentve")) > 0)
        pProblems << QStringLiteral("a file was saved into the unwritable temp folder");
      break;
    }
  }
  if (int(pProblems.size()) > wFailedBefore)
    wCounts.Failed++;
}

// Only a failed download may leave its file behind; every other card's
// file is gone by the end of the cycle.
void TSoak::CheckTemp(const QStringList& pLines, QStringList& pProblems) {
  static const QRegularExpression cFailed(QStringLiteral("^A (.*) azonosítójú csatolmány letöltése nem sikerült$"));
  std::set<QString> wFailed;
  for (const QString& wLine : pLines)
    if (const QRegularExpressionMatch wMatch = cFailed.match(wLine); wMatch.hasMatch())
      wFailed.insert(wMatch.captured(1));
  QDir wTemp(StationFolder() + QStringLiteral("temp"));
  for (const QString& wName : wTemp.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    static const QRegularExpression cTemp(QStringLiteral("^temp_(.*?)(\\.[^.]*)?$"));
    const QString wId = cTemp.match(wName).captured(1);
    if (wFailed.count(wId)) {
      ++FLeftBehind;  // as it must be; a later download replaces it
    } else {
      pProblems << QStringLiteral("temp file left behind: ") + wName;
      wTemp.remove(wName);
    }
  }
}

void TSoak::FinalChecks() {
  // Faults off, printer up: the cards still waiting go through.
  FSim.ClearFaults();
  for (int i = 0; i < 60; ++i) {
    DrainQueue();
    FCycleLines.clear();
    FData->DoMonitoring();
    QStringList wProblems;
    CheckTemp(FCycleLines, wProblems);
    for (const QString& wProblem : wProblems)
      Problem(QStringLiteral("final cycle: ") + wProblem);
    static const QRegularExpression cPrinted(QStringLiteral("^A (.*) azonosítójú csatolmány ki lett nyomtatva$"));
    for (const QString& wLine : FCycleLines)
      if (const QRegularExpressionMatch wMatch = cPrinted.match(wLine); wMatch.hasMatch())
        FPrintLines[wMatch.captured(1)]++;
    bool wWaiting = false;
    for (const QString& wId : FCardIds)
      wWaiting = wWaiting || !FSim.IsPrinted(wId);
    if (!wWaiting)
      break;
  }
  DrainQueue();

  // What reached the printer, by card: the job title is the card's PDF title.
  std::map<QString, int> wJobs;
  const QDir wCapture(FOptions.CupsdDir + QStringLiteral("/capture/") + cQueue);
  static const QRegularExpression cTitle(QStringLiteral("^EHIC (\\S+) - "));
  int wForeign = 0;
  for (const QString& wName : wCapture.entryList({QStringLiteral("job-*.title")}, QDir::Files)) {
    QFile wFile(wCapture.filePath(wName));
    wFile.open(QIODevice::ReadOnly);
    const QRegularExpressionMatch wMatch = cTitle.match(QString::fromUtf8(wFile.readAll()));
    QString wPdf = wCapture.filePath(wName);
    wPdf.chop(6);
    if (!wMatch.hasMatch() || !QFile::exists(wPdf + QStringLiteral(".pdf")))
      ++wForeign;
    else
      wJobs[wMatch.captured(1)]++;
  }

  int wPrintedCards = 0, wReprinted = 0, wWaiting = 0, wJobCount = 0, wPrintLineCount = 0;
  for (const auto& [wId, wCount] : wJobs)
    wJobCount += wCount;
  for (const auto& [wId, wCount] : FPrintLines)
    wPrintLineCount += wCount;
  for (const QString& wId : FCardIds) {
    const int wJobsOfCard = wJobs.count(wId) ? wJobs[wId] : 0;
    const int wLinesOfCard = FPrintLines.count(wId) ? FPrintLines[wId] : 0;
    if (FSim.IsPrinted(wId)) {
      ++wPrintedCards;
      if (wJobsOfCard == 0)
        Problem(QStringLiteral("card %1 marked printed at the service, but no job reached the printer").arg(wId));
    } else {
      ++wWaiting;
    }
    if (wJobsOfCard != wLinesOfCard)
      Problem(QStringLiteral("card %1: %2 \"ki lett nyomtatva\" lines, %3 jobs").arg(wId).arg(wLinesOfCard).arg(wJobsOfCard));
    if (wJobsOfCard > 1)
      ++wReprinted;
  }
  for (const auto& [wId, wCount] : wJobs)
    if (!FCardIds.contains(wId))
      Problem(QStringLiteral("a job for card %1, which this station does not print").arg(wId));
  if (wWaiting > 0)
    Problem(QStringLiteral("%1 cards still not printed after the faults stopped").arg(wWaiting));

  // The day's file holds every line the view got, in order; the lines of
  // the read-only cycles reach it with the next write.
  TTextLines wFile;
  wFile.LoadFromFile(FData->FLogFileName);
  qsizetype wAt = 0;
  for (const QString& wLine : FEmitted) {
    while (wAt < wFile.Count() && wFile[wAt] != wLine)
      ++wAt;
    if (wAt == wFile.Count()) {
      Problem(QStringLiteral("log line missing from the file: ") + wLine);
      break;
    }
    ++wAt;
  }
  // Every read-only cycle tried at least one line (it always has a card to
  // list or a failure to report); those lines are the file's surplus.
  const int wReadOnlyLines = int(wFile.Count() - FEmitted.size());
  TCount& wReadOnly = FEnvCounts[TEnvFault::LogReadOnly];
  wReadOnly.Exercised = int(FReadOnlyWindows.size());
  if (wReadOnlyLines < int(FReadOnlyWindows.size())) {
    wReadOnly.Failed = int(FReadOnlyWindows.size()) - wReadOnlyLines;
    Problem(QStringLiteral("%1 read-only cycles, but only %2 of their lines reached the log file")
                .arg(FReadOnlyWindows.size())
                .arg(wReadOnlyLines));
  }

  std::printf("\n== soak figures ==\n");
  std::printf("cycles: %d in %lld s, seed %llu, service fault rate %.2f\n", FCyclesRun,
              static_cast<long long>(FRunMs / 1000), static_cast<unsigned long long>(FOptions.Seed), FOptions.FaultRate);
  std::printf("cards: %d for this station (+%d of another user), %d marked printed, %d waiting, %d printed more "
              "than once\n",
              int(FCardIds.size()), FNextCard - 1 - int(FCardIds.size()), wPrintedCards, wWaiting, wReprinted);
  std::printf("jobs captured: %d for cards (%d \"ki lett nyomtatva\" lines), %d others (held test jobs)\n", wJobCount,
              wPrintLineCount, wForeign);
  std::printf("service faults (injected / with a specified line / line missing):\n");
  for (const auto& [wFault, wCounts] : FSimCounts)
    std::printf("  %-16s %5d %5d %5d\n", SimFaultName(wFault), wCounts.Injected, wCounts.Exercised, wCounts.Failed);
  std::printf("  resent by the client on its own (no line due): %d\n", FVanished);
  std::printf("station faults (cycles / exercised / wrong):\n");
  for (const auto& [wFault, wCounts] : FEnvCounts)
    if (wFault != TEnvFault::None)
      std::printf("  %-24s %4d %4d %4d\n", EnvFaultName(wFault), wCounts.Injected, wCounts.Exercised, wCounts.Failed);
  std::printf("log: %lld lines in the file, %lld reached the view, %d written late after read-only cycles\n",
              static_cast<long long>(wFile.Count()), static_cast<long long>(FEmitted.size()), wReadOnlyLines);
  std::printf("temp files left after failed downloads (allowed): %d\n", FLeftBehind);
  std::printf("slow replies: %lld ms injected in all; longest cycle %lld ms (%lld ms of it injected)\n",
              static_cast<long long>(FInjectedDelayMs), static_cast<long long>(FLongestCycleMs),
              static_cast<long long>(FLongestCycleDelayMs));
  if (FRss.size() >= 20) {
    // Past the warm-up (the first tenth), first and last tenth compared.
    const size_t wTenth = FRss.size() / 10;
    const auto wMax = [](auto pFrom, auto pTo) { return *std::max_element(pFrom, pTo); };
    const long wRssEarly = wMax(FRss.begin() + wTenth, FRss.begin() + 2 * wTenth);
    const long wRssLate = wMax(FRss.end() - wTenth, FRss.end());
    const int wFdEarly = wMax(FFds.begin() + wTenth, FFds.begin() + 2 * wTenth);
    const int wFdLate = wMax(FFds.end() - wTenth, FFds.end());
    const long wLogKb = long(QFile(FData->FLogFileName).size() / 1024);
    const long wCardKb = long(FCardBytes / 1024);
    std::printf("resident memory: %ld kB after warm-up, %ld kB at the end (log file %ld kB, kept in memory; "
                "cards the simulator holds %ld kB)\n",
                wRssEarly, wRssLate, wLogKb, wCardKb);
    std::printf("open file descriptors: %d after warm-up, %d at the end (highest of a tenth of the cycles each)\n",
                wFdEarly, wFdLate);
    // The log list is the one thing that grows by design (UTF-16 text and
    // its encoded bytes); anything beyond it plus some slack is a leak.
    // A tenth of a short run is too few cycles to judge: an open keep-alive
    // connection at the end of a cycle comes and goes.
    if (FRss.size() < 200)
      std::printf("(too few cycles to judge memory and descriptors)\n");
    else if (wRssLate - wRssEarly > 4 * wLogKb + wCardKb + 16384)
      Problem(QStringLiteral("resident memory grew from %1 kB to %2 kB").arg(wRssEarly).arg(wRssLate));
    if (FRss.size() >= 200 && wFdLate > wFdEarly)
      Problem(QStringLiteral("open file descriptors grew from %1 to %2").arg(wFdEarly).arg(wFdLate));
  }
  std::printf("problems: %lld\n", static_cast<long long>(FProblems.size()));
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
    for (const QString& wProblem : RunCycle(wCycle, PickEnvFault()))
      Problem(wProblem);
    FCyclesRun = wCycle;
    FRss.push_back(ResidentKb());
    FFds.push_back(OpenFds());
    if (wCycle % 50 == 0)
      std::printf("cycle %d: %lld s, %ld kB resident, %d fds, %lld problems\n", wCycle,
                  static_cast<long long>(wClock.elapsed() / 1000), FRss.back(), FFds.back(),
                  static_cast<long long>(FProblems.size()));
    std::fflush(stdout);
    QThread::msleep(static_cast<unsigned long>(FOptions.IntervalMs));
  }
  FRunMs = wClock.elapsed();
  FinalChecks();
  FDone = true;
  wWatchdog.join();
  FData.reset();
  FSim.Stop();
  return FProblems.isEmpty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication wApp(argc, argv);
  const TOptions wOptions = ParseOptions(wApp.arguments());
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
