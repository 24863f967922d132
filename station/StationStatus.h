#pragma once

#include "data/CardJournal.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <iosfwd>
#include <map>
#include <optional>

// ZentavoStation --status: how the station of a folder is doing, for an
// administrator and as a health check. It reads the folder's lock and
// card journal without taking the one or writing the other, so it never
// disturbs a running station.
namespace stationstatus {

// Exit codes, the most serious that applies. A person is needed for 3;
// 4 may pass by itself (the service or the printer away for a while).
constexpr int ExitOk = 0;               // a station runs, nothing waits for a person, the last cycle went well
constexpr int ExitNotRunning = 1;       // no program holds the folder's lock
constexpr int ExitNeedsPerson = 3;      // a card waits for a decision, or a report is overdue
constexpr int ExitLastCycleFailed = 4;  // the last cycle ended with a failure (or none has run yet)
constexpr int ExitNoJournal = 78;       // no card journal yet, or it cannot be read

struct TStatus {
  bool Running = false;
  qint64 Pid = 0;  // the running program's process, 0 when unknown
  QString JournalFile;
  QString JournalError;  // why there is no journal to read; empty when it was read
  std::optional<TCycleOutcome> LastCycle;
  QDate Today;
  std::map<TCardState, int> ChangedToday;
  QStringList AwaitingDecision;  // uncertain cards without a decision
  QStringList OverdueReports;    // printed, the report not accepted for TCardRoad::ReportOverdueSecs
};

// Reads the lock and the journal as they are at pNow (local time).
TStatus Read(const QString& pLockFile, const QString& pJournalFile, const QDateTime& pNow);
int ExitCode(const TStatus& pStatus);
// Hungarian lines, as the rest of the program's output.
QStringList Lines(const TStatus& pStatus);
// One JSON object with the same figures, for scripts.
QString Json(const TStatus& pStatus);

// The command: prints the status (as JSON with pJson) and returns ExitCode.
int Show(const QString& pLockFile, const QString& pJournalFile, bool pJson, std::ostream& pOut);

}  // namespace stationstatus
