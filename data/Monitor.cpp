#include "data/Monitor.h"

#include "data/dmData.h"

#include <QCoreApplication>

TMonitor::TMonitor(TdtmData& pData, QObject* pParent) : QObject(pParent), FData(pData) {
  tmrMonitoring.setObjectName(QStringLiteral("tmrMonitoring"));
  tmrMonitoring.setInterval(DefaultInterval);
  tmrMonitoring.setTimerType(Qt::PreciseTimer);  // the next cycle 15 s after the end of the last
  connect(&tmrMonitoring, &QTimer::timeout, this, &TMonitor::tmrMonitoringTimer);
  FData.OnHandlerError = [this](const std::exception& pError) {
    if (OnError)
      OnError(pError);
  };
}

TMonitor::~TMonitor() {
  FData.OnHandlerError = {};
}

bool TMonitor::Start() {
  if (!FData.OpenJournal())
    return false;
  FActive = true;
  if (!FInCycle) {
    FData.RequestStop(TStopRequest::None);
    tmrMonitoring.start();
  }
  return true;
}

void TMonitor::Stop() {
  FActive = false;
  tmrMonitoring.stop();
  if (FInCycle)
    FData.RequestStop(TStopRequest::AfterCard);
}

void TMonitor::Quit() {
  FActive = false;
  tmrMonitoring.stop();
  FData.RequestStop(TStopRequest::Now);
}

void TMonitor::tmrMonitoringTimer() {
  tmrMonitoring.stop();
  FInCycle = true;
  // On every path, also after an error: the cycle is over, and while
  // monitoring is still on the next one is 15 s away.
  struct TCycleEnd {
    TMonitor& Monitor;
    ~TCycleEnd() {
      Monitor.FInCycle = false;
      const bool wHalted = Monitor.FActive && !Monitor.FData.Journal();
      if (wHalted)
        Monitor.FActive = false;
      if (Monitor.FActive) {
        Monitor.FData.RequestStop(TStopRequest::None);
        Monitor.tmrMonitoring.start();
      }
      Q_EMIT Monitor.CycleFinished();
      if (wHalted)
        Q_EMIT Monitor.Halted();
    }
  } wCycleEnd{*this};
  Q_EMIT CycleStarted();
  try {
    FData.DoMonitoring();
    // What arrived meanwhile (a stop click, a signal) counts before re-arming.
    QCoreApplication::processEvents();
  } catch (const std::exception& wError) {
    if (OnError)
      OnError(wError);
  }
}
