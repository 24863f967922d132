/*
 * Keeps a snapshot of one queue up to date from a worker thread. The owner's thread writes the
 * name, the intervals and the stop flag under the worker's mutex; Run picks them up between
 * questions, asks the scheduler with the mutex released, and sends each changed snapshot back as a
 * queued call to Take. FPrinter and FSnapshot are touched only on the owner's side, so they need
 * no lock. The destructor has to join the thread before the worker and the owner go away.
 */
#include "platform/PrinterWatch.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using TClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The thread that asks the scheduler, and what the owner's thread hands it.
struct TPrinterWatch::TWorker {
  TPrinterWatch* Owner = nullptr;
  std::mutex Mutex;
  std::condition_variable Wake;
  // Under Mutex.
  QString Printer;
  int EventMs = DefaultEventMs;
  int FallbackMs = DefaultFallbackMs;
  bool Stop = false;
  // Says the same as Stop, but can be read without the mutex: the query's stop test runs in the
  // middle of a request, when the lock is not held.
  std::atomic<bool> Stopping{false};
  std::atomic<bool> HearsEvents{false};
  std::thread Thread;

  void Run();
  void Deliver(const TPrinterSnapshot& pSnapshot) {
    // The snapshot is copied into the call, which runs later in the owner's event loop, so that
    // loop must be running for Changed to come.
    QMetaObject::invokeMethod(
        Owner, [wOwner = Owner, pSnapshot] { wOwner->Take(pSnapshot); }, Qt::QueuedConnection);
  }
};

void TPrinterWatch::TWorker::Run() {
  TPrinterQuery wQuery;
  wQuery.SetStopTest([this] { return Stopping.load(); });
  QString wPrinter;
  TPrinterSnapshot wSent;
  int wSubscription = 0;
  int wNext = 1;
  bool wReadNow = true;
  TClock::time_point wLastRead;
  TClock::time_point wLastTry;
  TClock::time_point wRenewed;
  auto wDropSubscription = [&] {
    if (wSubscription > 0)
      wQuery.Cancel(wSubscription);
    wSubscription = 0;
    HearsEvents = false;
  };

  std::unique_lock wLock(Mutex);
  while (!Stop) {
    if (Printer != wPrinter) {
      const QString wNew = Printer;
      // The mutex is released before the cancel goes to the scheduler, or SetPrinter would block
      // the owner's thread for as long as the answer takes. The loop then starts over, since the
      // name or Stop may have changed meanwhile.
      wLock.unlock();
      wDropSubscription();
      wPrinter = wNew;
      // An empty snapshot differs from any the new queue can give, as those carry its name, so the
      // first read is always delivered.
      wSent = TPrinterSnapshot();
      wReadNow = true;
      // The zero time means "not tried yet" and lets the subscription be made without waiting out
      // the fallback interval.
      wLastTry = TClock::time_point();
      wLock.lock();
      continue;
    }
    if (wPrinter.isEmpty()) {
      Wake.wait(wLock, [&] { return Stop || Printer != wPrinter; });
      continue;
    }
    const milliseconds wEvent(EventMs);
    const milliseconds wFallback(FallbackMs);
    wLock.unlock();

    const TClock::time_point wNow = TClock::now();
    if (wSubscription == 0 && (wLastTry == TClock::time_point() || wNow - wLastTry >= wFallback)) {
      wLastTry = wNow;
      wSubscription = wQuery.Subscribe(wPrinter, LeaseSeconds);
      // The numbering of events starts anew with each subscription.
      wNext = 1;
      wRenewed = wNow;
      HearsEvents = wSubscription > 0;
      wReadNow = true;  // what happened before the subscription made no event
    } else if (wSubscription > 0) {
      switch (wQuery.Pull(wSubscription, wNext)) {
        case TPrinterQuery::TPull::Quiet: break;
        case TPrinterQuery::TPull::Events: wReadNow = true; break;
        case TPrinterQuery::TPull::Gone:
          // Expired, or cancelled by someone: made again at once.
          wSubscription = 0;
          wLastTry = TClock::time_point();
          HearsEvents = false;
          wReadNow = true;
          break;
        // The subscription is kept, as it may have outlived the failure; the read shows whether
        // the scheduler is reachable at all.
        case TPrinterQuery::TPull::Failed: wReadNow = true; break;
      }
      // Renewing at half the lease, 1800 of 3600 seconds, leaves the other half for retries: a
      // failed renewal does not move wRenewed, so the next pass tries again.
      if (wSubscription > 0 && wNow - wRenewed >= std::chrono::seconds(LeaseSeconds / 2) &&
          wQuery.Renew(wSubscription, LeaseSeconds))
        wRenewed = wNow;
    }
    if (wReadNow || TClock::now() - wLastRead >= wFallback) {
      const TPrinterSnapshot wSnapshot = wQuery.Read(wPrinter);
      wLastRead = TClock::now();
      wReadNow = false;
      if (!(wSnapshot == wSent)) {
        wSent = wSnapshot;
        Deliver(wSnapshot);
      }
    }

    wLock.lock();
    // Hearing events: the next pull. Otherwise the next read.
    const milliseconds wWait =
        wSubscription > 0 ? wEvent
                          : std::max(milliseconds(0),
                                     std::chrono::duration_cast<milliseconds>(wFallback - (TClock::now() - wLastRead)));
    // The condition is checked before sleeping, so a name or a stop set while the mutex was free
    // is not missed. Without events, a fallback of 5000 ms and a read 1200 ms ago leave 3800 ms to
    // wait.
    Wake.wait_for(wLock, wWait, [&] { return Stop || Printer != wPrinter; });
  }
  wLock.unlock();
  wDropSubscription();
}

TPrinterWatch::TPrinterWatch(QObject* pParent) : QObject(pParent), F(std::make_unique<TWorker>()) {
  F->Owner = this;
}

TPrinterWatch::~TPrinterWatch() {
  {
    const std::lock_guard wLock(F->Mutex);
    F->Stop = true;
  }
  F->Stopping = true;
  F->Wake.notify_all();
  if (F->Thread.joinable())
    F->Thread.join();
}

void TPrinterWatch::SetPrinter(const QString& pPrinter) {
  // The same name is let through only when it is not empty and no thread runs for it.
  if (pPrinter == FPrinter && (F->Thread.joinable() || pPrinter.isEmpty()))
    return;
  FPrinter = pPrinter;
  {
    const std::lock_guard wLock(F->Mutex);
    F->Printer = pPrinter;
  }
  F->Wake.notify_all();
  if (pPrinter.isEmpty()) {
    // Clears the last queue's snapshot at once, without the worker. FPrinter is already empty
    // here, which Take requires.
    Take(TPrinterSnapshot());
    return;
  }
  // One thread serves all later names; while the name is empty it sleeps in Run.
  if (!F->Thread.joinable())
    F->Thread = std::thread([this] { F->Run(); });
}

void TPrinterWatch::SetIntervals(int pEventMs, int pFallbackMs) {
  const std::lock_guard wLock(F->Mutex);
  F->EventMs = std::max(pEventMs, 1);
  F->FallbackMs = std::max(pFallbackMs, 1);
}

bool TPrinterWatch::HearsEvents() const {
  return F->HearsEvents;
}

void TPrinterWatch::Take(const TPrinterSnapshot& pSnapshot) {
  // A word about a printer no longer followed comes too late.
  if (pSnapshot.Printer != FPrinter || pSnapshot == FSnapshot)
    return;
  FSnapshot = pSnapshot;
  emit Changed(FSnapshot);
}
