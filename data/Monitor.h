#pragma once

#include <QObject>
#include <QTimer>

#include <exception>
#include <functional>

class TdtmData;

// The monitoring loop of the window and of the station: while monitoring is
// on, one monitoring cycle every interval, counted from the end of the
// previous cycle, so cycles never overlap. The drivers switch it on and off
// and log their own lines; it has no window.
class TMonitor : public QObject {
  Q_OBJECT

public:
  static constexpr int DefaultInterval = 15000;

  explicit TMonitor(TdtmData& pData, QObject* pParent = nullptr);
  ~TMonitor() override;

  // Monitoring on. The card journal must open first: when it cannot, its
  // line is logged and monitoring stays off (false). The first cycle runs
  // one interval later.
  bool Start();
  // Monitoring off. While waiting, at once; during a cycle, after the card
  // in hand (a wait for the printer ends at once: the job stays in the
  // queue and the journal, and a later start follows it).
  void Stop();
  // Off at once, for closing the program: the exchange in progress ends too.
  void Quit();

  bool Active() const { return FActive; }
  bool InCycle() const { return FInCycle; }

  // An error that escapes a cycle (the general error report); the timer is
  // re-armed all the same.
  std::function<void(const std::exception&)> OnError;

  QTimer tmrMonitoring;

Q_SIGNALS:
  void CycleStarted();
  // After every cycle, on every path.
  void CycleFinished();
  // Monitoring went off by itself (the journal could not record a step).
  void Halted();

private:
  void tmrMonitoringTimer();

  TdtmData& FData;
  bool FActive = false;
  bool FInCycle = false;
};
