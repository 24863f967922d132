#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

// One job that stands in a printer's queue.
struct TSpoolJob {
  int Id = 0;
  int State = 0;                // IPP job-state: 3 pending, 4 held, 5 processing, 6 stopped
  std::optional<QString> Name;  // job-name; absent when the scheduler gives none
};

// A printer's queue as CUPS holds it, opened by name like a printer
// handle: one connection to the scheduler for the object's life, closed
// on every path.
class TSpooler {
public:
  TSpooler();
  ~TSpooler();
  TSpooler(const TSpooler&) = delete;
  TSpooler& operator=(const TSpooler&) = delete;

  // Asks the scheduler whether it knows the printer (CUPS compares names
  // without regard to case). False when it does not, with CUPS's text in
  // ErrorText() ("The printer or class does not exist."). When the
  // scheduler cannot be reached the question stays open and this returns
  // true: the queue read then fails and says so.
  bool Open(const QString& pPrinterName);
  // The active jobs (pending, held, processing, stopped) in queue order,
  // however many. False when they cannot be read (scheduler down, request
  // refused), with CUPS's text in ErrorText().
  bool ReadJobs(std::vector<TSpoolJob>& pJobs);
  void Close();

  const QString& ErrorText() const { return FErrorText; }

private:
  struct TConnection;
  std::unique_ptr<TConnection> FConnection;
  QString FPrinterName;
  QString FErrorText;
};
