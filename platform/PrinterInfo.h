#pragma once

#include <QSizeF>
#include <QString>

#include <vector>

// What the print scheduler tells of its queues, for the printer choice:
// the queues with their state, and what one queue offers (papers, two
// sides, the driver's own options) in the driver's own words.

enum class TQueueState { Idle, Processing, Stopped };

struct TPrinterQueue {
  QString Name;
  TQueueState State = TQueueState::Idle;
  QString StateMessage;  // printer-state-message, empty when none
  QString Location;      // printer-location
  QString MakeAndModel;  // printer-make-and-model
  bool IsDefault = false;
};

// One value of an option: the keyword the job carries and the driver's text for it.
struct TOptionChoice {
  QString Value;
  QString Text;
};

// One option of the driver that the job carries as Name=Value.
struct TDriverOption {
  QString Group;  // the driver's group text
  QString Name;   // PPD keyword (Resolution, InputSlot, ...) or IPP attribute
  QString Text;
  std::vector<TOptionChoice> Choices;
  QString Default;  // a Value of Choices, or empty when the driver names none
};

struct TQueuePaper {
  QString Media;  // CUPS's media name, as TCurrentPrinter::SetPaper takes it
  QString Text;   // the driver's name for it
  QSizeF SizePt;  // as fed
};

// What one queue offers a job. Papers are empty for a queue that lays
// nothing out (a raw queue).
struct TQueueCapabilities {
  std::vector<TQueuePaper> Papers;
  QString DefaultMedia;
  bool TwoSided = false;    // sides two-sided-long-edge / -short-edge
  QString DefaultSides;     // one-sided, two-sided-long-edge, two-sided-short-edge
  bool FromDriver = false;  // Options came from the queue's PPD (else from IPP)
  // Without paper size, two sides, copies and page ranges: the choice has
  // its own controls for the first two, and the station prints one copy of
  // every page.
  std::vector<TDriverOption> Options;
};

class TPrinterInfo {
public:
  // The scheduler's printers and classes, by name, the system's default
  // marked. Throws TException when the scheduler cannot be reached.
  static std::vector<TPrinterQueue> Queues();
  // Throws TException with CUPS's text when the queue is unknown or the
  // scheduler cannot be reached.
  static TQueueCapabilities Capabilities(const QString& pName);
  // A resolution choice ("300dpi", "300x600dpi") as dots per inch; false
  // when it is none.
  static bool ParseResolution(const QString& pValue, int& pX, int& pY);
};
