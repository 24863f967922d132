#include "data/Monitor.h"

#include "data/CardJournal.h"
#include "data/dmData.h"
#include "platform/Exceptions.h"

TMonitor::TMonitor(TdtmData& pData, QObject* pParent) : QObject(pParent), FData(pData) {
  tmrMonitoring.setObjectName(QStringLiteral("tmrMonitoring"));
  tmrMonitoring.setInterval(DefaultInterval);
  tmrMonitoring.setTimerType(Qt::PreciseTimer);  // the next cycle 15 s after the end of the last
  connect(&tmrMonitoring, &QTimer::timeout, this, &TMonitor::tmrMonitoringTimer);
  FThread.setObjectName(QStringLiteral("monitoring"));
  FWorker = new QObject;
  FWorker->moveToThread(&FThread);
  connect(&FThread, &QThread::finished, FWorker, &QObject::deleteLater);
  FThread.start();
}

TMonitor::~TMonitor() {
  tmrMonitoring.stop();
  const bool wInCycle = FInCycle;
  if (wInCycle)
    FData.RequestStop(TStopRequest::Now);
  FThread.quit();
  FThread.wait();
  // The data module outlives the loop (a new one may drive it): the stop
  // was this loop's.
  if (wInCycle)
    FData.RequestStop(TStopRequest::None);
}

bool TMonitor::Start() {
  if (FInCycle) {
    // Switched on again while the last cycle finishes its card: the loop
    // goes on from that cycle's end.
    FActive = true;
    FData.Metrics().SetMonitoring(true);
    return true;
  }
  if (!FData.OpenJournal())
    return false;
  FActive = true;
  FData.RequestStop(TStopRequest::None);
  tmrMonitoring.start();
  FData.Metrics().SetMonitoring(true);
  return true;
}

void TMonitor::Stop() {
  FActive = false;
  FData.Metrics().SetMonitoring(false);
  tmrMonitoring.stop();
  if (FInCycle)
    FData.RequestStop(TStopRequest::AfterCard);
}

void TMonitor::Quit() {
  FActive = false;
  FData.Metrics().SetMonitoring(false);
  tmrMonitoring.stop();
  FData.RequestStop(TStopRequest::Now);
}

void TMonitor::tmrMonitoringTimer() {
  tmrMonitoring.stop();
  FInCycle = true;
  Q_EMIT CycleStarted();
  QMetaObject::invokeMethod(
      FWorker, [this] { RunCycle(); }, Qt::QueuedConnection);
}

void TMonitor::RunCycle() {
  QString wError;
  try {
    FData.DoMonitoring();
  } catch (const std::exception& pError) {
    wError = ExceptionMessage(pError);
    if (wError.isEmpty())
      wError = QStringLiteral("Unknown error");
  }
  // Still on the cycle's thread, which owns the journal's connection: the
  // driver's thread never waits on a journal write.
  RecordCycle(wError);
  QMetaObject::invokeMethod(
      this, [this, wError] { CycleEnded(wError); }, Qt::QueuedConnection);
}

void TMonitor::RecordCycle(const QString& pError) {
  // Left in the journal for a reader beside the program (ZentavoStation
  // --status); a journal that cannot take it says so at the next cycle.
  TCardJournal* wJournal = FData.Journal();
  if (!wJournal)
    return;
  TCycleOutcome wCycle = FData.LastCycle();
  if (wCycle.LastFailure.isEmpty())
    wCycle.LastFailure = pError;
  try {
    wJournal->SetLastCycle(wCycle);
  } catch (const std::exception&) {
  }
}

void TMonitor::CycleEnded(const QString& pError) {
  FInCycle = false;
  // On every path, also after an error: the cycle is over, and while
  // monitoring is still on the next one is an interval away.
  const bool wHalted = FActive && !FData.Journal();
  if (wHalted) {
    FActive = false;
    FData.Metrics().SetMonitoring(false);
  }
  if (FActive) {
    FData.RequestStop(TStopRequest::None);
    tmrMonitoring.start();
  }
  if (!pError.isEmpty())
    FOnError(TException(pError));
  Q_EMIT CycleFinished();
  if (wHalted)
    Q_EMIT Halted();
}
