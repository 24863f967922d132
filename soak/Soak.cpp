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
#include "soak/SoakFaults.h"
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

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZENTAVO_HAS_ASAN 1
#endif
#endif
#ifndef ZENTAVO_HAS_ASAN
#define ZENTAVO_HAS_ASAN 0
#endif
#if defined(__SANITIZE_ADDRESS__) || ZENTAVO_HAS_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace {

const QString cQueue = QStringLiteral("ZentavoCard");
// The other card queue of the private scheduler: a job moved there prints there.
const QString cOtherQueue = QStringLiteral("ZentavoCardNoMargin");
constexpr int cStallSeconds = 2;
constexpr int cJobTimeoutSeconds = 15;

struct TOptions {
  QString CupsdDir;
  QString SourceDir;
  QString WorkDir;
  int Cycles = 500;
  int Seconds = 3600;
  uint64_t Seed = 1;
  double FaultRate = 0.25;
  double StationFaultRate = 0.2;
  QStringList StationFaults;  // empty: every kind
  int IntervalMs = 100;
  int DayCycles = 10;
};

[[noreturn]] void Usage() {
  std::fputs(
      "usage: zentavo-soak --cupsd DIR --source DIR --work DIR [--cycles N] [--seconds S] [--seed N]\n"
      "                    [--fault-rate R] [--interval-ms M] [--day-cycles D]\n"
      "                    [--station-faults NAME,...] [--station-fault-rate R]\n",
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
    else if (wArg == u"--station-fault-rate")
      wOptions.StationFaultRate = wValue.toDouble(&wOk);
    else if (wArg == u"--station-faults")
      wOptions.StationFaults = wValue.split(u',', Qt::SkipEmptyParts);
    else if (wArg == u"--interval-ms")
      wOptions.IntervalMs = wValue.toInt(&wOk);
    else if (wArg == u"--day-cycles")
      wOptions.DayCycles = wValue.toInt(&wOk);
    else
      Usage();
    if (!wOk)
      Usage();
  }
  if (wOptions.CupsdDir.isEmpty() || wOptions.SourceDir.isEmpty() || wOptions.WorkDir.isEmpty() ||
      wOptions.DayCycles < 1)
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

// Bytes the allocator has handed out and not got back: unlike the resident
// size it moves with every leaked byte and not with the heap's pages.
qint64 HeapBytes() {
#if defined(__SANITIZE_ADDRESS__) || ZENTAVO_HAS_ASAN
  return qint64(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 wInfo = mallinfo2();
  return qint64(wInfo.uordblks + wInfo.hblkhd);
#endif
}

// One open descriptor: what it is (the file, or for a socket its two ends)
// and, for a TCP socket, its two ports.
struct TOpenFd {
  int Fd = -1;
  QString Name;
  bool Tcp = false;
  int LocalPort = 0;
  int PeerPort = 0;  // 0 also when the peer is gone (a connection reset, not yet closed here)
};

QString SocketEnd(const sockaddr_storage& pAddress, socklen_t pSize, int& pPort) {
  if (pAddress.ss_family == AF_INET) {
    const auto& wIn = reinterpret_cast<const sockaddr_in&>(pAddress);
    char wText[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &wIn.sin_addr, wText, sizeof wText);
    pPort = ntohs(wIn.sin_port);
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(wText)).arg(pPort);
  }
  if (pAddress.ss_family == AF_UNIX) {
    const auto& wUn = reinterpret_cast<const sockaddr_un&>(pAddress);
    const size_t wLength = pSize > offsetof(sockaddr_un, sun_path) ? pSize - offsetof(sockaddr_un, sun_path) : 0;
    const QString wPath = QString::fromLocal8Bit(wUn.sun_path, qsizetype(strnlen(wUn.sun_path, wLength)));
    return wPath.isEmpty() ? QStringLiteral("(unix)") : wPath;
  }
  return QStringLiteral("(family %1)").arg(pAddress.ss_family);
}

// Every descriptor this process has open. This process holds both ends of
// its connections to the in-process simulator.
std::vector<TOpenFd> OpenFds() {
  std::vector<TOpenFd> wFds;
  const QByteArray wDir = "/proc/self/fd/";
  for (const QString& wEntry : QDir(QString::fromLatin1(wDir)).entryList(QDir::Files | QDir::System)) {
    TOpenFd wFd;
    wFd.Fd = wEntry.toInt();
    char wTarget[512];
    const ssize_t wSize = ::readlink((wDir + wEntry.toLatin1()).constData(), wTarget, sizeof wTarget - 1);
    wFd.Name = wSize > 0 ? QString::fromLocal8Bit(wTarget, wSize) : QStringLiteral("?");
    if (wFd.Name.startsWith(QStringLiteral("socket:"))) {
      sockaddr_storage wOwn{}, wPeer{};
      socklen_t wOwnSize = sizeof wOwn, wPeerSize = sizeof wPeer;
      const bool wHasOwn = ::getsockname(wFd.Fd, reinterpret_cast<sockaddr*>(&wOwn), &wOwnSize) == 0;
      wFd.Tcp = wHasOwn && wOwn.ss_family == AF_INET;
      const bool wHasPeer = ::getpeername(wFd.Fd, reinterpret_cast<sockaddr*>(&wPeer), &wPeerSize) == 0;
      wFd.Name = QStringLiteral("socket %1 -> %2")
                     .arg(wHasOwn ? SocketEnd(wOwn, wOwnSize, wFd.LocalPort) : QStringLiteral("?"),
                          wHasPeer ? SocketEnd(wPeer, wPeerSize, wFd.PeerPort) : QStringLiteral("(not connected)"));
    }
    wFds.push_back(wFd);
  }
  return wFds;
}

// Least-squares slope of pValues over their index.
double Slope(const std::vector<double>& pValues) {
  const double wN = double(pValues.size());
  if (wN < 2)
    return 0;
  const double wMeanX = (wN - 1) / 2;
  double wMeanY = 0;
  for (double wValue : pValues)
    wMeanY += wValue / wN;
  double wXY = 0, wXX = 0;
  for (size_t i = 0; i < pValues.size(); ++i) {
    wXY += (double(i) - wMeanX) * (pValues[i] - wMeanY);
    wXX += (double(i) - wMeanX) * (double(i) - wMeanX);
  }
  return wXY / wXX;
}

// --- the faults around the station ---

enum class TEnvFault {
  None,
  CupsdStopped,
  PrinterDisabled,
  JobHeld,
  PrinterDeleted,
  TempUnwritable,
  LogReadOnly,
  // Faults that come after the scheduler took the job:
  JobCancelled,          // the printer cancels the job
  PrinterStoppedMidJob,  // the printer is stopped while it prints, and started again
  CupsdRestartedMidJob,  // the scheduler stops while it prints, and comes back
  // And one of the operator's:
  StopRequested,  // monitoring is switched off during the cycle
  // The scheduler forgets jobs:
  HistoryOff,    // it keeps no finished job, for a stretch of cycles
  ForgetMidJob,  // it loses every job while it prints ours; job numbers start again at 1
  // And a move:
  JobMoved,  // our waiting job is moved to the other card queue (lpmove)
};
constexpr int cEnvFaultKinds = 14;

const char* EnvFaultName(TEnvFault pFault) {
  switch (pFault) {
    case TEnvFault::None: return "none";
    case TEnvFault::CupsdStopped: return "cupsd stopped";
    case TEnvFault::PrinterDisabled: return "printer disabled";
    case TEnvFault::JobHeld: return "held job in the queue";
    case TEnvFault::PrinterDeleted: return "printer deleted";
    case TEnvFault::TempUnwritable: return "temp folder unwritable";
    case TEnvFault::LogReadOnly: return "log file read-only";
    case TEnvFault::JobCancelled: return "job cancelled by the printer";
    case TEnvFault::PrinterStoppedMidJob: return "printer stopped mid-job";
    case TEnvFault::CupsdRestartedMidJob: return "cupsd restarted mid-job";
    case TEnvFault::StopRequested: return "stop during the cycle";
    case TEnvFault::HistoryOff: return "no job history";
    case TEnvFault::ForgetMidJob: return "jobs forgotten mid-job";
    case TEnvFault::JobMoved: return "job moved to other queue";
  }
  return "?";
}

// A stretch of time in which the scheduler could lose the end of a job:
// only a card whose job was in flight in one may be left uncertain.
enum class TBlindKind {
  Forget,     // the scheduler lost every job
  Restart,    // the scheduler was stopped and started again
  NoHistory,  // it kept no finished job
};

const char* BlindName(TBlindKind pKind) {
  switch (pKind) {
    case TBlindKind::Forget: return "jobs forgotten";
    case TBlindKind::Restart: return "scheduler restarted";
    case TBlindKind::NoHistory: return "no job history";
  }
  return "?";
}

struct TBlind {
  TBlindKind Kind;
  QDateTime From;  // UTC, as the card journal keeps its times
  QDateTime To;    // invalid while it lasts
};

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
  void CheckEnvFault(TEnvFault pFault, bool pActed, const QStringList& pLines, QStringList& pProblems);
  void CheckTemp(const QStringList& pLines, QStringList& pProblems);
  void CheckUncertain(QStringList& pProblems);
  void CheckReports(const std::vector<TSimFaultRecord>& pFaults, QStringList& pProblems);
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

  TOptions FOptions;
  std::mt19937_64 FRandom;
  std::vector<TEnvFault> FEnvFaults;  // the kinds to draw from; empty: every kind
  TPrintServiceSim FSim;
  std::unique_ptr<TdtmData> FData;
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
  std::set<QString> FUncertainSeen;  // the card with the time its job was begun
  std::map<TBlindKind, int> FUncertainBy;
  int FUncertainUnexplained = 0;
  int FDecidedPrinted = 0;
  int FDecidedReprint = 0;
  int FSetAside = 0;  // capture folders set aside
  // --- reports ---
  // Cards whose printed report drew a 200 with a body the service did not
  // mean (the garbage fault, its work not done): the station takes it for
  // accepted, and the service lists the card again.
  std::set<QString> FGarbageReports;
  std::set<QString> FTakenOnGarbage;
  std::set<QString> FReportedUnaccepted;  // reported in the journal, never accepted
  std::set<QString> FClosedWaiting;       // closed in the journal, still waited for
  int FVanished = 0;
  int FRequestBase = 0;  // requests the simulator received before its recording was last cleared
  int FCyclesRun = 0;
  qint64 FRunMs = 0;
  int FLeftBehind = 0;
  qint64 FInjectedDelayMs = 0;
  qint64 FLongestCycleMs = 0;
  qint64 FLongestCycleDelayMs = 0;
  // What the process holds after each cycle.
  struct TSample {
    long RssKb = 0;
    qint64 HeapBytes = 0;
    qint64 LogBytes = 0;  // the day's log file: its lines are kept in memory by design
    qint64 LogLines = 0;
    qint64 CardBytes = 0;  // the cards the simulator holds, by design too
    int Cards = 0;
    int Cycle = 0;
    bool DayEnd = false;         // the day's last cycle: every such sample holds one day's log
    int Fds = 0;                 // everything open
    int StationFds = 0;          // the station's own: the simulator's sockets left out
    int ServiceConnections = 0;  // the station's connections to the service
  };
  void Sample(bool pDayEnd);
  void JudgeGrowth();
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
  for (const QString& wName : FOptions.StationFaults) {
    int wKind = 1;
    while (wKind < cEnvFaultKinds && QString::fromLatin1(EnvFaultName(TEnvFault(wKind))).replace(u' ', u'-') != wName)
      ++wKind;
    if (wKind == cEnvFaultKinds)
      throw std::runtime_error("no station fault named " + wName.toStdString());
    FEnvFaults.push_back(TEnvFault(wKind));
  }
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
  if (std::uniform_int_distribution<int>(0, 99)(FRandom) >= qRound(FOptions.StationFaultRate * 100))
    return TEnvFault::None;
  const auto wFault =
      FEnvFaults.empty()
          ? static_cast<TEnvFault>(std::uniform_int_distribution<int>(1, cEnvFaultKinds - 1)(FRandom))
          : FEnvFaults[size_t(std::uniform_int_distribution<int>(0, int(FEnvFaults.size()) - 1)(FRandom))];
  // A new day's file does not exist before its first line: nothing to make read-only.
  if (wFault == TEnvFault::LogReadOnly && FNewDay)
    return TEnvFault::None;
  // Deleting a printer deletes its jobs' record: a job the station has not
  // looked at since it left would be unknowable. The jobs forgotten are
  // their own fault kind; this one leaves them out.
  if (wFault == TEnvFault::PrinterDeleted && FData->Journal() &&
      !FData->Journal()->InStates({TCardState::Submitting, TCardState::Submitted}).empty())
    return TEnvFault::None;
  return wFault;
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

// A card is uncertain only where the scheduler truly could not tell its
// job's end: the job was in flight (from the moment it was begun to the
// moment the card became uncertain) while the scheduler lost its jobs, was
// restarted, or kept no finished job.
void TSoak::CheckUncertain(QStringList& pProblems) {
  TCardJournal* wJournal = FData->Journal();
  if (!wJournal)
    return;
  for (const TCardEntry& wCard : wJournal->InStates({TCardState::Uncertain})) {
    if (!FUncertainSeen.insert(wCard.AttachId + u' ' + wCard.SentAt.toString(Qt::ISODateWithMs)).second)
      continue;
    std::optional<TBlindKind> wWhy;
    for (const TBlind& wBlind : FBlinds)
      if (wBlind.From <= wCard.ChangedAt && (!wBlind.To.isValid() || wBlind.To >= wCard.SentAt) &&
          (!wWhy || int(wBlind.Kind) < int(*wWhy)))
        wWhy = wBlind.Kind;
    if (wWhy) {
      FUncertainBy[*wWhy]++;
      continue;
    }
    ++FUncertainUnexplained;
    pProblems << QStringLiteral(
                     "card %1 uncertain (job %2, begun %3, uncertain since %4: %5), but the scheduler "
                     "neither lost, restarted nor forgot anything meanwhile")
                     .arg(wCard.AttachId)
                     .arg(wCard.JobId)
                     .arg(wCard.SentAt.toString(Qt::ISODateWithMs), wCard.ChangedAt.toString(Qt::ISODateWithMs),
                          wCard.LastError);
  }
}

// What the journal holds as reported, the service must have accepted: a
// report the station counts that the service never took is a card the
// service lists again without anybody knowing.
void TSoak::CheckReports(const std::vector<TSimFaultRecord>& pFaults, QStringList& pProblems) {
  static const QByteArray cController = "/api/print-controller/";
  static const QByteArray cPrinted = "/printed";
  for (const TSimFaultRecord& wFault : pFaults)
    if (wFault.Fault == TSimFault::Garbage && wFault.Method == "POST" && wFault.Path.startsWith(cController) &&
        wFault.Path.endsWith(cPrinted))
      FGarbageReports.insert(QString::fromUtf8(
          wFault.Path.mid(cController.size(), wFault.Path.size() - cController.size() - cPrinted.size())));
  TCardJournal* wJournal = FData->Journal();
  if (!wJournal)
    return;
  // A card closed on a refusal is one the service no longer waits for.
  for (const TCardEntry& wCard : wJournal->InStates({TCardState::Closed}))
    if (!FSim.IsPrinted(wCard.AttachId) && FClosedWaiting.insert(wCard.AttachId).second)
      pProblems << QStringLiteral("card %1 closed on a refused report, but the service still waits for it")
                       .arg(wCard.AttachId);
  for (const TCardEntry& wCard : wJournal->InStates({TCardState::Reported})) {
    if (FSim.IsPrinted(wCard.AttachId))
      continue;
    if (FGarbageReports.count(wCard.AttachId)) {
      FTakenOnGarbage.insert(wCard.AttachId);
      continue;
    }
    if (FReportedUnaccepted.insert(wCard.AttachId).second)
      pProblems << QStringLiteral("card %1 reported in the journal, but the service never accepted its report")
                       .arg(wCard.AttachId);
  }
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
  CheckEnvFault(pEnvFault, wActed, wLines, wProblems);
  CheckTemp(wLines, wProblems);
  CheckUncertain(wProblems);
  CheckReports(wFaults, wProblems);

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

void TSoak::CheckEnvFault(TEnvFault pFault, bool pActed, const QStringList& pLines, QStringList& pProblems) {
  const auto wCount = [&pLines](const QString& pText, bool pPrefix = false) {
    return int(std::count_if(pLines.begin(), pLines.end(),
                             [&](const QString& l) { return pPrefix ? l.startsWith(pText) : l == pText; }));
  };
  static const QRegularExpression cPrintedRe(QStringLiteral(" azonosítójú csatolmány ki lett nyomtatva$"));
  static const QRegularExpression cNotPrintedRe(QStringLiteral(" azonosítójú csatolmány nyomtatása nem sikerült$"));
  static const QRegularExpression cTimedOutRe(
      QStringLiteral(" azonosítójú csatolmány nyomtatása \\d+ másodperc alatt nem fejeződött be"));
  // Cards the cycle fetched and printed; a job of an earlier cycle that the
  // cycle found finished, or a report sent again, is none of them.
  int wPrinted = 0;
  for (const QString& wLine : pLines.filter(cPrintedRe)) {
    const QString wId = wLine.mid(2, wLine.indexOf(QStringLiteral(" azonosítójú")) - 2);
    wPrinted += pLines.contains(QStringLiteral("Nyomtatandó fájl letöltése (") + wId + u')') ? 1 : 0;
  }
  const int wNotPrinted = int(pLines.filter(cNotPrintedRe).size());
  const int wDownloads = wCount(QStringLiteral("Fájl mentve"));
  const int wTimedOut = int(pLines.filter(cTimedOutRe).size());
  const int wJobEnded = int(pLines.filter(QStringLiteral("nyomtatási feladat nem készült el")).size());
  TCount& wCounts = FEnvCounts[pFault];
  const int wFailedBefore = int(pProblems.size());
  switch (pFault) {
    case TEnvFault::None:
    case TEnvFault::LogReadOnly:    // checked at the end, in the file
    case TEnvFault::StopRequested:  // checked at the end: every card once
    case TEnvFault::HistoryOff:     // checked over the run: an uncertain card only where its end was lost
      return;
    case TEnvFault::CupsdStopped:
    case TEnvFault::PrinterDeleted:
    case TEnvFault::JobHeld: {
      // A printer that cannot take a card gets none: nothing is fetched.
      const QString wWhy = pFault == TEnvFault::CupsdStopped ? QStringLiteral("Nyomtatási sor lekérés hiba")
                           : pFault == TEnvFault::JobHeld
                               ? QStringLiteral("A nyomtató nem áll készen")
                               : QStringLiteral("<") + cQueue + QStringLiteral("> Nyomtató megnyitás hiba:");
      if (wNotPrinted > 0)
        wCounts.Exercised++;
      if (wPrinted > 0 || wDownloads > 0 || wNotPrinted > 1 || wCount(wWhy, true) != wNotPrinted)
        pProblems << QStringLiteral("%1 printed, %2 fetched, %3 not printed, %4 lines \"%5\"")
                         .arg(wPrinted)
                         .arg(wDownloads)
                         .arg(wNotPrinted)
                         .arg(wCount(wWhy, true))
                         .arg(wWhy);
      break;
    }
    case TEnvFault::PrinterDisabled:
      // The first card goes to the printer and waits there until the job
      // time-out; nothing else is fetched or printed.
      if (wDownloads > 0)
        wCounts.Exercised++;
      if (wPrinted > 0 || wDownloads > 1 || (wDownloads == 1 && wTimedOut + wNotPrinted != 1))
        pProblems << QStringLiteral("disabled printer: %1 printed, %2 fetched, %3 timed out")
                         .arg(wPrinted)
                         .arg(wDownloads)
                         .arg(wTimedOut);
      break;
    case TEnvFault::TempUnwritable: {
      const int wCannot = wCount(QStringLiteral("Hibás adat! Hiba: Cannot create file"), true);
      if (wCannot > 0)
        wCounts.Exercised++;
      if (wDownloads > 0)
        pProblems << QStringLiteral("a file was saved into the unwritable temp folder");
      break;
    }
    case TEnvFault::JobCancelled:
      // The cancelled card is not reported; it is printed again later.
      if (wJobEnded > 1 || (wJobEnded == 1 && wNotPrinted < 1))
        pProblems
            << QStringLiteral("cancelled job: %1 ended-job lines, %2 not printed").arg(wJobEnded).arg(wNotPrinted);
      break;
    case TEnvFault::PrinterStoppedMidJob:
      // The job survives: it is neither lost nor given up.
      if (wJobEnded > 0 || wTimedOut > 0)
        pProblems << QStringLiteral("a job lost or given up: %1 ended, %2 timed out").arg(wJobEnded).arg(wTimedOut);
      break;
    case TEnvFault::CupsdRestartedMidJob: {
      // The job either goes on, or (when the scheduler no longer runs it) is
      // cancelled and its card printed again later: never left hanging.
      const int wNotRun = int(pLines.filter(QStringLiteral("nem indítja el a feladatot")).size());
      if (wTimedOut > 0 || wJobEnded != wNotRun)
        pProblems << QStringLiteral("a job given up: %1 ended (%2 not run again), %3 timed out")
                         .arg(wJobEnded)
                         .arg(wNotRun)
                         .arg(wTimedOut);
      break;
    }
    case TEnvFault::ForgetMidJob: {
      // A job the scheduler lost is no proof that its card never came out:
      // the card waits for a decision, it is neither printed again on that
      // ground nor given up to the time-out.
      const int wUncertain = int(pLines.filter(QStringLiteral("sorsa nem állapítható meg")).size());
      if (pActed && (wJobEnded > 0 || wTimedOut > 0))
        pProblems << QStringLiteral(
                         "a forgotten job taken for one that never printed: %1 ended, %2 timed out, %3 "
                         "uncertain")
                         .arg(wJobEnded)
                         .arg(wTimedOut)
                         .arg(wUncertain);
      break;
    }
    case TEnvFault::JobMoved:
      // The moved job prints on the other queue: its card is printed in the
      // cycle, neither failed nor given up.
      if (pActed && (wPrinted < 1 || wJobEnded > 0 || wTimedOut > 0))
        pProblems << QStringLiteral("moved job: %1 printed, %2 ended, %3 timed out")
                         .arg(wPrinted)
                         .arg(wJobEnded)
                         .arg(wTimedOut);
      break;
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
    CheckTemp(FCycleLines, wProblems);
    CheckUncertain(wProblems);
    CheckReports({}, wProblems);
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

  // The lines that say a card came out, as the days' files hold them: the
  // files are what the operator reads, and a line tried while the file was
  // read-only reaches it later, without ever reaching the view. The
  // operator's decision that a card came out says so too.
  static const QRegularExpression cPrintedLine(QStringLiteral("^A (.*) azonosítójú csatolmány ki lett nyomtatva$"));
  static const QRegularExpression cDecidedLine(
      QStringLiteral("^A\\(z\\) (.*) azonosítójú csatolmány a kezelő döntése szerint ki lett nyomtatva;"));
  std::map<QString, int> wPrintLines, wDecidedLines;
  for (const QString& wLogFile : FLogFiles) {
    TTextLines wFile;
    wFile.LoadFromFile(wLogFile);
    for (qsizetype i = 0; i < wFile.Count(); ++i) {
      const QString wText = wFile[i].mid(wFile[i].indexOf(QStringLiteral(" - ")) + 3);
      if (const QRegularExpressionMatch wMatch = cPrintedLine.match(wText); wMatch.hasMatch())
        wPrintLines[wMatch.captured(1)]++;
      else if (const QRegularExpressionMatch wDecided = cDecidedLine.match(wText); wDecided.hasMatch())
        wDecidedLines[wDecided.captured(1)]++;
    }
  }

  int wPrintedCards = 0, wReprinted = 0, wWaiting = 0, wJobCount = 0, wPrintLineCount = 0, wWithoutJob = 0;
  int wViewLineCount = 0, wDecidedLineCount = 0;
  for (const auto& [wId, wCount] : wJobs)
    wJobCount += wCount;
  for (const auto& [wId, wCount] : wPrintLines)
    wPrintLineCount += wCount;
  for (const auto& [wId, wCount] : FPrintLines)
    wViewLineCount += wCount;
  for (const auto& [wId, wCount] : wDecidedLines)
    wDecidedLineCount += wCount;
  for (const QString& wId : FCardIds) {
    const int wJobsOfCard = wJobs.count(wId) ? wJobs.at(wId) : 0;
    const int wLinesOfCard =
        (wPrintLines.count(wId) ? wPrintLines.at(wId) : 0) + (wDecidedLines.count(wId) ? wDecidedLines.at(wId) : 0);
    if (FSim.IsPrinted(wId)) {
      ++wPrintedCards;
      if (wJobsOfCard == 0) {
        ++wWithoutJob;
        Problem(QStringLiteral("card %1 marked printed at the service, but no job reached the printer").arg(wId));
      }
    } else {
      ++wWaiting;
    }
    if (wJobsOfCard != wLinesOfCard)
      Problem(QStringLiteral("card %1: %2 \"ki lett nyomtatva\" lines in the log files, %3 jobs")
                  .arg(wId)
                  .arg(wLinesOfCard)
                  .arg(wJobsOfCard));
    if (wJobsOfCard > 1)
      ++wReprinted;
  }
  for (const auto& [wId, wCount] : wJobs)
    if (!FCardIds.contains(wId))
      Problem(QStringLiteral("a job for card %1, which this station does not print").arg(wId));
  if (wWaiting > 0)
    Problem(QStringLiteral("%1 cards still not printed after the faults stopped").arg(wWaiting));
  if (wReprinted > 0)
    Problem(QStringLiteral("%1 cards printed more than once").arg(wReprinted));

  // Once everything went through, the journal holds every card of this
  // station as reported (or closed, where the service refused a report
  // again after it had taken one), and nothing in between.
  int wWrongRows = 0;
  if (TCardJournal* wJournal = FData->Journal()) {
    for (const QString& wId : FCardIds) {
      const std::optional<TCardEntry> wEntry = wJournal->Find(wId);
      if (!wEntry ||
          (wEntry->State != TCardState::Reported && (wEntry->State != TCardState::Closed || !FSim.IsPrinted(wId)))) {
        ++wWrongRows;
        Problem(QStringLiteral("card %1: the journal says %2, the service %3")
                    .arg(wId, wEntry ? TCardJournal::StateName(wEntry->State) : QStringLiteral("nothing"),
                         FSim.IsPrinted(wId) ? QStringLiteral("printed") : QStringLiteral("waiting")));
      }
    }
    for (const TCardEntry& wEntry :
         wJournal->InStates({TCardState::Submitting, TCardState::Submitted, TCardState::Printed, TCardState::Waiting}))
      if (!FCardIds.contains(wEntry.AttachId)) {
        ++wWrongRows;
        Problem(QStringLiteral("a journal row for card %1, which this station does not print").arg(wEntry.AttachId));
      }
  } else {
    Problem(QStringLiteral("the journal is closed at the end"));
  }

  // Each day's file holds every line the view got on that day, in order;
  // the lines of the read-only cycles reach it with the next write.
  qsizetype wFileLines = 0;
  FEmitted.flush();
  FEmitted.seek(0);
  std::optional<TTextLines> wFile;
  int wFileNo = -1;
  qsizetype wAt = 0;
  bool wMissing = false;
  while (!FEmitted.atEnd()) {
    const QString wRecord = QString::fromUtf8(FEmitted.readLine()).chopped(1);
    const qsizetype wTab = wRecord.indexOf(u'\t');
    const int wNo = wRecord.left(wTab).toInt();
    const QString wLine = wRecord.mid(wTab + 1);
    if (wNo != wFileNo) {
      wFileNo = wNo;
      wFile.emplace();
      wFile->LoadFromFile(FLogFiles.value(wNo));
      wFileLines += wFile->Count();
      wAt = 0;
      wMissing = false;
    }
    while (!wMissing && wAt < wFile->Count() && (*wFile)[wAt] != wLine)
      ++wAt;
    if (!wMissing && wAt == wFile->Count()) {
      Problem(QStringLiteral("log line missing from %1: %2").arg(FLogFiles.value(wNo), wLine));
      wMissing = true;  // one report per file
    }
    ++wAt;
  }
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
      int(FCardIds.size()), FNextCard - 1 - int(FCardIds.size()), wPrintedCards, wWaiting, wReprinted);
  std::printf(
      "jobs captured: %d for cards (%d on %s after a move, %d set aside before the scheduler forgot its jobs), "
      "%d others (held test jobs, documents cut short)\n",
      wJobCount, wCaptures.OnOtherQueue, qPrintable(cOtherQueue), wCaptures.SetAside, wForeign);
  std::printf(
      "\"ki lett nyomtatva\" lines in the log files: %d (%d of them reached the view; the rest were written late "
      "after a read-only cycle), %d operator's decisions that a card came out\n",
      wPrintLineCount, wViewLineCount, wDecidedLineCount);
  std::printf(
      "exactly once: %d cards printed more than once, %d reported printed without a captured job, %d journal "
      "rows left in a wrong state, %d reports the journal counted without the service's acceptance\n",
      wReprinted, wWithoutJob, wWrongRows, int(FReportedUnaccepted.size()));
  std::printf(
      "reports taken for accepted on a 200 whose body the service did not mean (the card listed again and "
      "reported again): %d\n",
      int(FTakenOnGarbage.size()));
  int wUncertainCards = FUncertainUnexplained;
  QStringList wUncertainWhy;
  for (const auto& [wKind, wCount] : FUncertainBy) {
    wUncertainCards += wCount;
    wUncertainWhy << QStringLiteral("%1 %2").arg(wCount).arg(QString::fromLatin1(BlindName(wKind)));
  }
  if (FUncertainUnexplained > 0)
    wUncertainWhy << QStringLiteral("%1 with no such cause").arg(FUncertainUnexplained);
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
  std::printf("temp files left after failed downloads (allowed): %d\n", FLeftBehind);
  std::printf("slow replies: %lld ms injected in all; longest cycle %lld ms (%lld ms of it injected)\n",
              static_cast<long long>(FInjectedDelayMs), static_cast<long long>(FLongestCycleMs),
              static_cast<long long>(FLongestCycleDelayMs));
  JudgeGrowth();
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

// Growth per cycle after warm-up: least-squares slopes over the second half
// of the run, of what the allocator has handed out at the end of each day.
// By design the station keeps the day's log lines in memory; each day-end
// sample holds one day's worth, so they drop out. What still grows by
// design is taken off: the cards the in-process simulator holds, with the
// records of each card (the simulator's and the soak's own). A leak of
// 4 kB per cycle must fail.
void TSoak::JudgeGrowth() {
  constexpr int cJudgedFrom = 100;
  constexpr double cBoundBytesPerCycle = 2048;
  constexpr double cRecordsPerCard = 512;
  const auto wByDesign = [](const TSample& pSample) {
    return double(pSample.CardBytes) + cRecordsPerCard * pSample.Cards;
  };
  if (FSamples.empty())
    return;
  const size_t wHalf = FSamples.size() / 2;
  std::vector<const TSample*> wDays;  // day ends in the second half
  std::vector<double> wBeyond, wRss;
  for (size_t i = wHalf; i < FSamples.size(); ++i)
    if (FSamples[i].DayEnd) {
      wDays.push_back(&FSamples[i]);
      wBeyond.push_back(double(FSamples[i].HeapBytes) - wByDesign(FSamples[i]));
      wRss.push_back(double(FSamples[i].RssKb));
    }
  const double wDayCycles = FOptions.DayCycles;
  const double wSlope = Slope(wBeyond) / wDayCycles;
  // The station's descriptors besides its connections to the service.
  const auto wOthers = [](const TSample& pSample) { return pSample.StationFds - pSample.ServiceConnections; };
  const TSample& wMiddle = FSamples[wHalf];
  const TSample& wLast = FSamples.back();
  int wMostStation = 0, wMostOthers = 0, wMostConnections = 0;
  for (size_t i = wHalf; i < FSamples.size(); ++i) {
    wMostStation = std::max(wMostStation, FSamples[i].StationFds);
    wMostOthers = std::max(wMostOthers, wOthers(FSamples[i]));
  }
  for (const TSample& wSample : FSamples)
    wMostConnections = std::max(wMostConnections, wSample.ServiceConnections);

  if (wDays.size() >= 2) {
    const TSample& wFirst = *wDays.front();
    const TSample& wEnd = *wDays.back();
    std::printf(
        "memory allocated at the end of a day (every %d cycles): %lld kB after cycle %d, %lld kB after "
        "cycle %d; of the growth, %lld kB by design (the cards the simulator holds)\n",
        FOptions.DayCycles, static_cast<long long>(wFirst.HeapBytes / 1024), wFirst.Cycle,
        static_cast<long long>(wEnd.HeapBytes / 1024), wEnd.Cycle,
        static_cast<long long>((wByDesign(wEnd) - wByDesign(wFirst)) / 1024));
    std::printf(
        "growth beyond that: %.0f bytes per cycle (least-squares slope over the %zu day ends from cycle %d "
        "on; bound %.0f)\n",
        wSlope, wDays.size(), wFirst.Cycle, cBoundBytesPerCycle);
    std::printf(
        "resident memory: %ld kB after cycle %d, %ld kB after cycle %d (%.1f kB per cycle, not judged: it "
        "moves by the heap's pages)\n",
        wFirst.RssKb, wFirst.Cycle, wEnd.RssKb, wEnd.Cycle, Slope(wRss) / wDayCycles);
  }
  std::printf(
      "open file descriptors of the station: %d after cycle %d, %d at the end, at most %d since; at most %d "
      "connection(s) to the service (the simulator's own sockets left out)\n",
      wMiddle.StationFds, wMiddle.Cycle, wLast.StationFds, wMostStation, wMostConnections);
  std::printf("descriptors open at the end:\n");
  for (const TOpenFd& wFd : FFdsAtEnd)
    std::printf("  %3d %s%s\n", wFd.Fd, qPrintable(wFd.Name),
                wFd.LocalPort == FSim.Port() ? "  (the simulator's)" : "");
  if (int(FSamples.size()) < cJudgedFrom || wDays.size() < 2) {
    std::printf("(growth is judged from %d cycles on)\n", cJudgedFrom);
    return;
  }
  if (wSlope > cBoundBytesPerCycle)
    Problem(QStringLiteral("memory grows by %1 bytes per cycle beyond the cards").arg(wSlope, 0, 'f', 0));
  // One connection to the service may stay open (kept alive); the station's
  // other descriptors must not grow.
  if (wMostOthers > wOthers(wMiddle))
    Problem(QStringLiteral("open file descriptors besides the service connection grew from %1 to %2")
                .arg(wOthers(wMiddle))
                .arg(wMostOthers));
  if (wMostConnections > 1)
    Problem(QStringLiteral("%1 connections to the service open at once").arg(wMostConnections));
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
