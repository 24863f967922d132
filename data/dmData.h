#pragma once

#include "platform/MemTable.h"
#include "platform/PdfPrint.h"
#include "platform/Spooler.h"
#include "platform/TextLines.h"

#include <QDateTime>
#include <QRecursiveMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class TCardJournal;
class TCardRoad;
class THttpClient;
class TIniFile;
class TJsonValue;
struct TCardEntry;

class TdtmData;
using TNotifyEvent = std::function<void(TdtmData* pSender)>;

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
  // Runs the login dialog modally and gives its modal result (1 ok, 2 cancel, 3 abort).
  virtual int RunLoginDialog() = 0;
};

// The data module: the activity log and, around it, the session with the
// print service, the user tables and the card printing. It never touches a
// widget, so it runs headless.
class TdtmData {
public:
  TdtmData();
  ~TdtmData();
  TdtmData(const TdtmData&) = delete;
  TdtmData& operator=(const TdtmData&) = delete;

  void SetUi(TDataUi* pUi) { FUi = pUi; }
  TDataUi* Ui() const { return FUi; }

  // --- start-up ---
  // Runs the login dialog; true exactly when it ended with modal result 1.
  bool Login();

  // --- activity log ---
  // From any thread: every line reaches the day's file, and the feed
  // below, in the order written.
  // Writes the stamped line to the day's file and hands the stamped line back.
  void AddLog(QString& pSzoveg);
  // Logs a copy of the text and tells the subscriber (on the thread that
  // logs, while no other line can be written).
  void AddDataLog(QString pSzoveg);
  // Every line written from now on is also kept for TakeLines(), for a
  // view on another thread; off again with false.
  void SetLineFeed(bool pOn);
  // The lines written since the last call, in order.
  QStringList TakeLines();
  const QString& DataLogSzoveg() const { return FDataLogSzoveg; }
  const TNotifyEvent& OnDataLog() const { return FOnDataLog; }
  void SetOnDataLog(TNotifyEvent pHandler) { FOnDataLog = std::move(pHandler); }
  // Full path of the current day's log file; empty until the first line.
  QString FLogFileName;

  // --- print service ---
  // One login attempt against the service named in the settings file.
  bool DoLogin(const QString& pUser, const QString& pPassword);
  // Logs the service's error object ("Hibás adat! Hiba: " code " - " text);
  // raises when either member is missing.
  void GetErrorMessage(const TJsonValue& pErrorObj);
  const QString& ServerURL() const { return FServerURL; }
  const QString& LoginUser() const { return FLoginUser; }
  const QString& LoginUserName() const { return FLoginUserName; }
  const QString& Organization() const { return FOrganization; }
  // The session cookies kept since the last successful login.
  QStringList LoginCookies() const;
  THttpClient& IdHTTP1() const { return *FIdHTTP1; }

  // The organisation's users that are not monitored yet, into mdaUsers.
  bool GetUsers();
  // One poll of the service and the cards it lists: download, print, the
  // job followed until the printer finished it, printed report, temp file
  // deleted; every card checked against the card journal first. Never
  // raises.
  void DoMonitoring();
  // The card document of one attachment into the temp folder.
  bool DownloadAttach(const QString& pDocAttachId, QString& pTempFileName);
  // Tells the service that the attachment was printed. A success status
  // whose body is the service's error object is a refusal.
  TReportOutcome DoSetEHICPrinted(const QString& pDocAttachId);

  // The client identifier the service checks, unless [SERVER] UNIC says otherwise.
  static constexpr const char* DefaultUnic = "b7e4c2a91f3d4e6a8c05d7f2e9a1b3c4";

  // --- user tables ---
  // The monitored users (kept in the settings file) and the selectable ones
  // (fetched from the service); both start closed.
  TMemTable mdaMonitoredUsers;
  TMemTable mdaUsers;

  // --- card printing ---
  // The chosen card printer's name as the installed-printer list writes
  // it; empty when none is chosen.
  QString PrinterName;
  // True when the printer can be opened and its queue read and holds no
  // job at all (a job whose name the scheduler keeps private counts too);
  // every failure is logged.
  bool CheckPrinterSpooler();
  // Prints the PDF on the printer named PrinterName (else the platform's
  // current printer) once its queue is empty. True once CUPS has accepted
  // the whole job; the file is released on every path. With a card's
  // identifier the job carries the card's mark and the card's road
  // records it before the job is made.
  TPrintOutcome DoPrint(const QString& pTempFilename, const QString& pDocAttachId = QString());

  // --- the card journal ---
  // Opens the journal beside the settings file unless it is open. False
  // when it cannot be used: the one line that says which file and what to
  // do is logged, and nothing is printed until it opens.
  bool OpenJournal();
  void CloseJournal();
  // The journal's file: beside the settings file.
  static QString JournalFileName();
  // Zero while the journal is not open; never raises.
  TCardCounts CardCounts() const;
  TCardJournal* Journal() const { return FJournal.get(); }
  // A connection of the window's thread to the journal file: it reads (and
  // records decisions) without waiting on the cycle's thread, which uses
  // Journal(). Null while there is no journal file; raises EJournalError
  // when the file cannot be opened.
  TCardJournal* ViewJournal();
  // The card's road through the journal; needs the journal open.
  TCardRoad& Road() const { return *FRoad; }
  // Rows of done cards are kept this long after the service last listed them.
  static constexpr int JournalKeepDays = 400;
  // How long a card's job is followed before the cycle leaves it in the
  // queue ([PRINTER] JOBTIMEOUT, seconds).
  static constexpr int DefaultJobTimeout = 300;

  // --- stopping and progress ---
  // From any thread; a cycle on another thread takes it within a second.
  void RequestStop(TStopRequest pRequest);
  TStopRequest StopRequested() const { return FStop; }
  bool InCycle() const { return FInCycle; }
  // The last cycle's outcome; read it while no cycle runs.
  const TCycleOutcome& LastCycle() const { return FLastCycle; }
  // When the work in hand last showed it is alive (a wait's turn, a
  // cycle's start or end), in milliseconds since the epoch.
  qint64 Heartbeat() const { return FHeartbeat; }
  // Told where the card in hand is, on the thread of the cycle; Kind None
  // once it is done.
  std::function<void(const TCardProgress&)> OnProgress;
  TPdfDocument gtPDFDocument1;
  TPdfPrinter gtPDFPrinter1;

private:
  // The card's road drives the cycle's cards through the operations here.
  friend class TCardRoad;

  void DoDataLog(const QString& pLine);
  // Sets the request headers every request of the service starts with.
  void PrepareRequest();
  // "Hibás lekérés! Hiba: " with the reply body of a refused request, or
  // with the message of any other failure.
  void LogRequestFailure(const std::exception& pError);
  void LogFailure(const QString& pText);
  void Progress(const TCardProgress& pProgress);
  int ReadJobTimeout() const;
  bool KeepWaiting();
  // --- card printing ---
  std::vector<TSpoolJob> GetSpoolerJobs(QString sPrinterName, bool& pResult);

  std::unique_ptr<THttpClient> FIdHTTP1;
  QString FServerURL;
  QString FLoginUser;
  QString FLoginUserName;
  QString FOrganization;
  bool FLoggedIn = false;

  // A download or a job wait this long is said once in the log.
  static constexpr int cLongWaitMs = 30000;
  std::unique_ptr<TCardJournal> FJournal;
  std::unique_ptr<TCardRoad> FRoad;
  std::unique_ptr<TCardJournal> FViewJournal;
  std::atomic<TStopRequest> FStop{TStopRequest::None};
  std::atomic<bool> FInCycle{false};
  std::atomic<qint64> FHeartbeat{0};
  TCycleOutcome FCycle;
  TCycleOutcome FLastCycle;

  TDataUi* FUi = nullptr;
  // Held while a line is written and told: lines come from the window's
  // thread and the cycle's.
  mutable QRecursiveMutex FLogLock;
  TTextLines FLog;
  QString FDataLogSzoveg;
  TNotifyEvent FOnDataLog;
  bool FLineFeed = false;
  QStringList FFeed;
};

// A number of seconds from the settings file; pDefault when the key is
// missing or holds no positive whole number.
int ReadSeconds(const TIniFile& pIni, const QString& pSection, const QString& pKey, int pDefault);

// The program's one data module, set while it exists.
extern TdtmData* dtmData;
