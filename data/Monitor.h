#pragma once

#include "platform/Handler.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <exception>
#include <functional>

class TdtmData;

// The monitoring loop of the window and of the station: while monitoring is
// on, one monitoring cycle every interval, counted from the end of the
// previous cycle, so cycles never overlap. The cycle runs on a thread of
// its own, so the thread that drives the loop (the window's, the
// station's) never waits on the service, the scheduler or the journal; it
// learns of the cycle's start and end through the signals below, delivered
// on its own thread. The drivers switch it on and off and log their own
// lines; it has no window.
class TMonitor : public QObject {
  Q_OBJECT

public:
  static constexpr int DefaultInterval = 15000;

  explicit TMonitor(TdtmData& pData, QObject* pParent = nullptr);
  // Ends a running cycle at once (as Quit) and waits for its thread.
  ~TMonitor() override;

  // Monitoring on. The card journal must open first: when it cannot, its
  // line is logged and monitoring stays off (false). The first cycle runs
  // one interval later.
  bool Start();
  // Monitoring off: no further poll and no further card. A card whose job
  // is at the printer is still followed to its end and reported, unless
  // the printer is stopped; then it stays in the queue and the journal,
  // and a later start follows it.
  void Stop();
  // Off at once, for closing the program: the exchange in progress ends
  // too, within a second.
  void Quit();

  bool Active() const { return FActive; }
  // From the moment a cycle is handed to its thread until its end has
  // been delivered here.
  bool InCycle() const { return FInCycle; }

  // The one subscriber told of an error that escapes a cycle (the general
  // error report), on the driver's thread; the timer is re-armed all the
  // same. An empty handler clears it, and a second one over the first raises.
  void SetOnError(std::function<void(const std::exception&)> pHandler) { FOnError.Set(std::move(pHandler)); }

  QTimer tmrMonitoring;

Q_SIGNALS:
  void CycleStarted();
  // After every cycle, on every path.
  void CycleFinished();
  // Monitoring went off by itself (the journal could not record a step).
  void Halted();

private:
  void tmrMonitoringTimer();
  // On the cycle's thread.
  void RunCycle();
  // The cycle's outcome into the journal's meta table, on the cycle's
  // thread; never raises.
  void RecordCycle(const QString& pError);
  // Back on the driver's thread.
  void CycleEnded(const QString& pError);

  TdtmData& FData;
  QThread FThread;
  QObject* FWorker = nullptr;  // lives on FThread: the cycles are run in its context
  bool FActive = false;
  std::atomic<bool> FInCycle{false};
  THandler<void(const std::exception&)> FOnError;
};
