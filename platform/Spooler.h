#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// One job that stands in a printer's queue.
struct TSpoolJob {
  int Id = 0;
  int State = 0;                // IPP job-state: 3 pending, 4 held, 5 processing, 6 stopped
  std::optional<QString> Name;  // job-name; absent when the scheduler gives none
};

// IPP job states.
enum : int {
  cJobPending = 3,
  cJobHeld = 4,
  cJobProcessing = 5,
  cJobStopped = 6,
  cJobCanceled = 7,
  cJobAborted = 8,
  cJobCompleted = 9,
};

// What the scheduler says of one job.
struct TJobStatus {
  int State = 0;           // IPP job-state; 0 when the scheduler does not know the job
  QStringList Reasons;     // job-state-reasons
  QString PrinterMessage;  // job-printer-state-message: the printer's last word on it
  QString Name;            // job-name
  QString Mark;            // the caller's mark the job carries (TSpooler::ReadJob's pMarkAttribute)
  QString Printer;         // the queue that holds it now (a job can be moved)
  bool Started = false;    // it has been processing (time-at-processing is set)
  bool Active() const { return State >= cJobPending && State <= cJobStopped; }
  bool Ended() const { return State >= cJobCanceled; }
  // Still coming in: the document was not handed over whole.
  bool Incoming() const { return Reasons.contains(QStringLiteral("job-incoming")); }
};

// What the scheduler says of a printer.
struct TPrinterStatus {
  int State = 0;        // IPP printer-state: 3 idle, 4 processing, 5 stopped
  QStringList Reasons;  // printer-state-reasons without "none"
  QString Message;      // printer-state-message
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
  // One job, on whichever queue it stands now. True when the scheduler
  // answered; a job it does not know has State 0. With pMarkAttribute the
  // job's value of that attribute comes in Mark.
  bool ReadJob(int pJobId, TJobStatus& pStatus, const char* pMarkAttribute = nullptr);
  bool ReadPrinter(TPrinterStatus& pStatus);
  // The job, on any queue and of any state the scheduler still keeps,
  // whose attribute pName has the text pValue (a mark given with the job);
  // 0 when there is none. False when the jobs cannot be read.
  bool FindJob(const char* pName, const QString& pValue, int& pJobId);
  // Cancels the job wherever it stands; the scheduler keeps its record.
  bool CancelJob(int pJobId);
  // Whether the scheduler keeps the jobs it finished, as far as it shows:
  // true when it lists one now, false when it lists none (it keeps none,
  // or has finished none yet), empty when it does not answer.
  std::optional<bool> KeepsJobHistory();
  void Close();

  const QString& ErrorText() const { return FErrorText; }

private:
  struct TConnection;
  // The open connection, made again when the last one failed; null, with
  // the reason in ErrorText(), when there is none.
  TConnection* Connected();

  std::unique_ptr<TConnection> FConnection;
  QString FPrinterName;
  QString FErrorText;
};
