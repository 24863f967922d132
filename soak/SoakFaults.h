#pragma once

// The faults the soak puts on the station's surroundings, which of them a
// cycle gets, and how it tells that a fault produced the log lines it must
// produce.

#include "tools/print-service-sim/PrintServiceSim.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <random>
#include <utility>
#include <vector>

// --- the faults around the station ---

// The card queue of the private scheduler that the station prints on.
inline const QString cQueue = QStringLiteral("ZentavoCard");
// The other card queue of the private scheduler: a job moved there prints there.
inline const QString cOtherQueue = QStringLiteral("ZentavoCardNoMargin");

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

const char* EnvFaultName(TEnvFault pFault);

// Which station fault a cycle gets: none, or at the rate given one of the
// kinds named (of any kind when none is named).
class TEnvFaultChoice {
public:
  // pNames as EnvFaultName gives them, with dashes for blanks; raises
  // std::runtime_error for a name of no kind.
  TEnvFaultChoice(const QStringList& pNames, double pRate);
  // pNewDay: the station's day has no log line yet. pJobsInFlight: whether
  // the station has jobs it submitted and has not seen end.
  TEnvFault Pick(std::mt19937_64& pRandom, bool pNewDay, const std::function<bool()>& pJobsInFlight) const;

private:
  std::vector<TEnvFault> FEnvFaults;  // the kinds to draw from; empty: every kind
  double FRate;
};

// --- file-system faults ---

// Makes a file or folder unwritable while it lives, also for root: the
// immutable attribute where the file system has it, else a read-only bind
// mount over it. Throws std::runtime_error when neither works.
class TUnwritable {
public:
  explicit TUnwritable(const QString& pPath);
  ~TUnwritable();
  TUnwritable(const TUnwritable&) = delete;
  TUnwritable& operator=(const TUnwritable&) = delete;
  const char* How() const { return FMounted ? "read-only bind mount" : "immutable attribute"; }

private:
  QByteArray FPath;
  bool FMounted = false;
};

// --- what a service fault must leave in the log ---

// The log lines one fault of the simulator must produce, in order, among
// the lines of its cycle.
struct TLineRule {
  TLineRule(QString pText, bool pPrefix = false, QString pOrLine = QString())
      : Text(std::move(pText)), Prefix(pPrefix), OrLine(std::move(pOrLine)) {}
  QString Text;
  bool Prefix = false;  // Text begins the line, else it is the whole line
  QString OrLine;       // another whole line that does as well (empty: none)
  bool Matches(const QString& pLine) const {
    return (Prefix ? pLine.startsWith(Text) : pLine == Text) || (!OrLine.isEmpty() && pLine == OrLine);
  }
};
struct TExpectation {
  std::vector<TLineRule> Lines;
  // A GET whose reused connection closed without a reply is sent again by
  // the client on its own: the fault then leaves no line.
  bool MayVanish = false;
};

// What the fault on that request must log; nullopt when it must log
// nothing of its own (a slow reply, a request of no monitoring cycle).
std::optional<TExpectation> ExpectedLines(const TSimFaultRecord& pFault);

// Whether the request the fault was put on was sent again and reached the
// service: the next request it received has the same method, target and
// body and came on another connection. pRequests are the requests the
// service received from index pFirstIndex on (TSimFaultRecord numbering).
bool ResendReached(const TSimFaultRecord& pFault, const QList<TSimRequest>& pRequests, int pFirstIndex);

// Matches the faults of one cycle, in order, against the cycle's lines
// (texts after the stamp). Returns one message per fault without its lines;
// pVanished counts the faults the client's own resend swallowed, each
// checked against the requests the service received (ResendReached).
QStringList MatchFaultLines(const std::vector<TSimFaultRecord>& pFaults, const QStringList& pLines,
                            const QList<TSimRequest>& pRequests, int pFirstIndex, int& pVanished);
