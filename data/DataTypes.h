#pragma once

#include <QDateTime>
#include <QString>

class TdtmData;

// The small types the data module's classes and their callers share.

// Where the card in hand is, for a progress display.
struct TCardProgress {
  enum TKind { None, Download, Print };
  TKind Kind = None;
  qint64 Received = 0;   // Download: bytes so far
  qint64 Total = -1;     // Download: the announced length, -1 when none
  QString PrinterState;  // Print: what the printer does, in words
};

// How a stop request is taken.
enum class TStopRequest {
  None,
  AfterCard,  // no further card; a wait for the printer ends at once
  Now,        // also the exchange in progress ends at once
};

// What the last monitoring cycle came to.
struct TCycleOutcome {
  QDateTime Ended;
  int Printed = 0;      // cards whose job completed in the cycle
  QString LastFailure;  // the cycle's last failure line, empty when none
};

// What DoPrint came to: true when the scheduler accepted the whole job.
struct TPrintOutcome {
  bool Sent = false;
  bool QueueBusy = false;  // the queue check held it: nothing was tried
  QString Error;           // why it failed
  int JobId = 0;           // the job made, also when a later step failed
  QString Printer;         // the queue it went to
  explicit operator bool() const { return Sent; }
};

// What the service said to a printed report.
enum class TReportOutcome {
  Accepted,
  Refused,  // the service said no about this card (a 4xx other than 401, 403, 408, 429, or its error object)
  Failed,   // no answer about the card (connection, time-out, stop, a 5xx, the session or rate refused)
};

// The journal's cards that need a person.
struct TCardCounts {
  int Uncertain = 0;  // waiting for the operator's decision
  int Overdue = 0;    // printed, the report not accepted for an hour
};

// What the data module needs of the user interface. The windows put their
// implementation in place; headless, nothing is shown and no dialog runs.
class TDataUi {
public:
  virtual ~TDataUi() = default;
  // A plain message box with an OK button.
  virtual void ShowMessage(const QString& pText) = 0;
  // Runs the login dialog of pData modally and gives its modal result (1
  // ok, 2 cancel, 3 abort).
  virtual int RunLoginDialog(TdtmData& pData) = 0;
};
