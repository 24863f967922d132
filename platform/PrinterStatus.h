#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// One supply of a printer as its driver reports it (marker-names,
// marker-levels, marker-types, by position).
struct TPrinterMarker {
  QString Name;
  QString Type;
  int Level = -1;  // 0-100 percent; below 0 the driver does not know it
  bool HasLevel() const { return Level >= 0 && Level <= 100; }
  bool operator==(const TPrinterMarker&) const = default;
};

// What one queue says of itself at one moment (IPP Get-Printer-Attributes),
// and the words the operator reads for it.
class TPrinterSnapshot {
public:
  enum class TState {
    None,         // no printer chosen
    Unreachable,  // no scheduler, or it does not know the queue
    Idle,
    Processing,
    Stopped,
  };

  QString Printer;
  TState State = TState::None;
  QStringList Reasons;  // printer-state-reasons as the scheduler gives them, without "none"
  QString Message;      // printer-state-message
  std::vector<TPrinterMarker> Markers;

  bool Stopped() const { return State == TState::Stopped; }
  // The IPP printer-state (3 idle, 4 processing, 5 stopped); 0 without
  // an answer or a printer.
  int IppState() const;
  // "Kész", "Nyomtat", "Leállítva", "Nem elérhető"; empty without a printer.
  QString StateWord() const;
  // The reasons in the operator's words, each once, in the scheduler's
  // order. A reason we have no words for is said in the scheduler's own:
  // its message when it gives one (once, for all such reasons), otherwise
  // the keyword as given. "paused" is the stopped state itself and adds
  // only its message.
  QStringList ReasonWords() const;
  // The state word and the reasons, for the window: "Leállítva: cover
  // open"; "Nincs nyomtató kiválasztva" without a printer.
  QString Text() const;
  // The printer's name too, for one line of a log or a service status:
  // "ZentavoCard: Leállítva – kifogyott a kártya".
  QString Line() const;

  // The operator's words for one printer-state-reasons keyword, its
  // -report, -warning or -error suffix taken off; empty when we have none.
  static QString ReasonWord(const QString& pKeyword);

  bool operator==(const TPrinterSnapshot&) const = default;
};

Q_DECLARE_METATYPE(TPrinterSnapshot)

// The questions a printer watch asks the scheduler, on one connection of
// its own that is made again after a failure. For one thread at a time.
// No call waits beyond a bound: a scheduler silent for ten seconds, or
// the stop test (asked every second) saying true, fails the call.
class TPrinterQuery {
public:
  TPrinterQuery();
  ~TPrinterQuery();
  TPrinterQuery(const TPrinterQuery&) = delete;
  TPrinterQuery& operator=(const TPrinterQuery&) = delete;

  void SetStopTest(std::function<bool()> pStop);

  // The queue's state now; Unreachable when the scheduler cannot be
  // reached or does not know the queue.
  TPrinterSnapshot Read(const QString& pPrinter);

  // A subscription to the queue's state, stop and configuration events,
  // pulled with Pull. Its id, or 0 when the scheduler refused or did not
  // answer.
  int Subscribe(const QString& pPrinter, int pLeaseSeconds);
  enum class TPull {
    Quiet,   // nothing happened since
    Events,  // something happened; pNext moved past it
    Gone,    // the scheduler no longer knows the subscription
    Failed,  // no answer
  };
  // The events numbered pNext and later, which it moves past.
  TPull Pull(int pSubscriptionId, int& pNext);
  bool Renew(int pSubscriptionId, int pLeaseSeconds);
  void Cancel(int pSubscriptionId);

private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};
