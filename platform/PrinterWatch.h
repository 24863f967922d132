#pragma once

#include "platform/PrinterStatus.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// Follows one queue's state for whoever shows or reports it, and says so
// (Changed) only when what the queue says of itself has changed.
//
// The questions go to the scheduler from a thread of the watch's own, so
// the owner's thread never waits on the scheduler; Changed is emitted on
// the owner's thread. The watch holds a subscription to the queue's
// state, stop and configuration events and pulls them every EventMs: the
// scheduler does not hold a Get-Notifications open until something
// happens (CUPS 2.4 answers at once), and a pull is a few bytes over the
// local connection, so the owner hears of a change within about a second
// and is not woken otherwise. Every FallbackMs the queue's state is read
// whole anyway: a scheduler that refuses the subscription, or a change
// that makes no event (a supply level), is seen that late at most.
class TPrinterWatch : public QObject {
  Q_OBJECT

public:
  static constexpr int DefaultEventMs = 1000;
  static constexpr int DefaultFallbackMs = 5000;
  // How long a subscription lives without a renewal: one a program left
  // behind when it did not end cleanly expires by itself.
  static constexpr int LeaseSeconds = 3600;

  explicit TPrinterWatch(QObject* pParent = nullptr);
  // Ends the thread (within a second) and cancels the subscription.
  ~TPrinterWatch() override;

  // The queue to follow; empty follows none (no thread runs then). A new
  // name is read at once; until then Snapshot() still tells of the last.
  void SetPrinter(const QString& pPrinter);
  const QString& Printer() const { return FPrinter; }
  // Counts from the next wait.
  void SetIntervals(int pEventMs, int pFallbackMs);

  // What the queue said last.
  const TPrinterSnapshot& Snapshot() const { return FSnapshot; }
  bool Stopped() const { return FSnapshot.Stopped(); }
  QStringList ReasonWords() const { return FSnapshot.ReasonWords(); }
  // Whether the scheduler's events reach the watch now; without them it
  // learns of a change only at the fallback read.
  bool HearsEvents() const;

signals:
  void Changed(const TPrinterSnapshot& pSnapshot);

private:
  struct TWorker;
  void Take(const TPrinterSnapshot& pSnapshot);

  QString FPrinter;
  TPrinterSnapshot FSnapshot;
  std::unique_ptr<TWorker> F;
};
