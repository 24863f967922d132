#pragma once

// What a soak run verifies: after each cycle, that a station fault left the
// lines it must, that no temp file stays behind, that a card is uncertain
// only where the scheduler could lose its job's end, and that what the
// journal holds as reported the service accepted; at the end, that every
// card came out once with its lines and journal row, that the log files
// hold every line the view got, and that nothing grows.

#include "soak/ProcessProbes.h"
#include "soak/SoakFaults.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

class TdtmData;

struct TCount {
  int Injected = 0;
  int Exercised = 0;  // the fault met something it could break
  int Failed = 0;     // its lines were not as they must be
};

// A stretch of time in which the scheduler could lose the end of a job:
// only a card whose job was in flight in one may be left uncertain.
enum class TBlindKind {
  Forget,     // the scheduler lost every job
  Restart,    // the scheduler was stopped and started again
  NoHistory,  // it kept no finished job
};

const char* BlindName(TBlindKind pKind);

struct TBlind {
  TBlindKind Kind;
  QDateTime From;  // UTC, as the card journal keeps its times
  QDateTime To;    // invalid while it lasts
};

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

// A station fault's lines among the cycle's (texts after the stamp); the
// fault's exercised and failed counts go to pCounts.
void CheckEnvFault(TEnvFault pFault, bool pActed, const QStringList& pLines, TCount& pCounts, QStringList& pProblems);

// Each day's file holds every line the view got on that day, in order.
// pEmitted holds the lines the view got, each after the number of its day's
// file in pLogFiles and a tab. Returns the lines the files hold in all.
qsizetype CheckLogFiles(QFile& pEmitted, const QStringList& pLogFiles, QStringList& pProblems);

// Whether memory or descriptors grow with the cycles (samples of every
// cycle, a day every pDayCycles; pFdsAtEnd after the last cycle, the
// simulator's own marked by its port). Prints the figures; returns the
// problems.
QStringList JudgeGrowth(const std::vector<TSample>& pSamples, int pDayCycles, const std::vector<TOpenFd>& pFdsAtEnd,
                        int pSimPort);

// The checks that look at the station's journal and the service, with what
// they counted over the run.
class TSoakChecks {
public:
  // pData is the station once the soak has set it up; pTempFolder its temp folder.
  TSoakChecks(const std::unique_ptr<TdtmData>& pData, const TPrintServiceSim& pSim, QString pTempFolder);

  // --- after each cycle ---
  void CheckTemp(const QStringList& pLines, QStringList& pProblems);
  void CheckUncertain(const std::vector<TBlind>& pBlinds, QStringList& pProblems);
  void CheckReports(const std::vector<TSimFaultRecord>& pFaults, QStringList& pProblems);

  // --- at the end ---
  // By card of this station: the jobs that reached the printer (pJobs)
  // against the lines of the days' files that say it came out.
  struct TCardTally {
    int PrintedCards = 0;
    int Reprinted = 0;
    int Waiting = 0;
    int JobCount = 0;
    int PrintLineCount = 0;
    int WithoutJob = 0;
    int ViewLineCount = 0;  // of pViewLines: the lines that reached the view
    int DecidedLineCount = 0;
  };
  TCardTally CheckCards(const QStringList& pCardIds, const std::map<QString, int>& pJobs, const QStringList& pLogFiles,
                        const std::map<QString, int>& pViewLines, QStringList& pProblems) const;
  // Every card of this station reported (or closed) in the journal, and no
  // row of another; returns the rows in a wrong state.
  int CheckJournalRows(const QStringList& pCardIds, QStringList& pProblems) const;

  const std::map<TBlindKind, int>& UncertainBy() const { return FUncertainBy; }
  int UncertainUnexplained() const { return FUncertainUnexplained; }
  int TakenOnGarbage() const { return int(FTakenOnGarbage.size()); }
  int ReportedUnaccepted() const { return int(FReportedUnaccepted.size()); }
  int LeftBehind() const { return FLeftBehind; }

private:
  const std::unique_ptr<TdtmData>& FData;
  const TPrintServiceSim& FSim;
  QString FTempFolder;
  std::set<QString> FUncertainSeen;  // the card with the time its job was begun
  std::map<TBlindKind, int> FUncertainBy;
  int FUncertainUnexplained = 0;
  // --- reports ---
  // Cards whose printed report drew a 200 with a body the service did not
  // mean (the garbage fault, its work not done): the station takes it for
  // accepted, and the service lists the card again.
  std::set<QString> FGarbageReports;
  std::set<QString> FTakenOnGarbage;
  std::set<QString> FReportedUnaccepted;  // reported in the journal, never accepted
  std::set<QString> FClosedWaiting;       // closed in the journal, still waited for
  int FLeftBehind = 0;
};
