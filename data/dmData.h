#pragma once

#include "data/ActivityLog.h"
#include "data/CardPrinting.h"
#include "data/DataTypes.h"
#include "data/ServiceSession.h"
#include "data/StationMetrics.h"
#include "data/UserTables.h"
#include "platform/Handler.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class TCardJournal;
class TCardRoad;
class THttpClient;
class TJsonValue;

class TdtmData;
using TNotifyEvent = std::function<void(TdtmData* pSender)>;

// The data module: the entry points the windows and the station call, each
// handed to the part that does the job: the activity log, the session with
// the print service, the user tables and the card printing; around them
// the card journal and the monitoring cycle, whose cards go the card's road
// (data/CardRoad). It never touches a widget, so it runs headless.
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
  void AddLog(QString& pSzoveg) { FLog.AddLog(pSzoveg); }
  // Logs a copy of the text and tells the subscriber (on the thread that
  // logs, while no other line can be written).
  void AddDataLog(QString pSzoveg) { FLog.AddDataLog(std::move(pSzoveg)); }
  // Every line written from now on is also kept for TakeLines(), for a
  // view on another thread; off again with false.
  void SetLineFeed(bool pOn) { FLog.SetLineFeed(pOn); }
  // The lines written since the last call, in order.
  QStringList TakeLines() { return FLog.TakeLines(); }
  QString DataLogSzoveg() const { return FLog.DataLogSzoveg(); }
  // The one subscriber told of every line of AddDataLog; an empty handler
  // clears it, and a second one over the first raises.
  void SetOnDataLog(TNotifyEvent pHandler);
  // Full path of the current day's log file; empty until the first line.
  QString LogFileName() const { return FLog.LogFileName(); }
  TActivityLog& Log() { return FLog; }

  // --- print service ---
  // One login attempt against the service named in the settings file.
  bool DoLogin(const QString& pUser, const QString& pPassword) { return FSession.DoLogin(pUser, pPassword, FUi); }
  // Logs the service's error object ("Hibás adat! Hiba: " code " - " text);
  // raises when either member is missing.
  void GetErrorMessage(const TJsonValue& pErrorObj) { FSession.GetErrorMessage(pErrorObj); }
  const QString& ServerURL() const { return FSession.ServerURL(); }
  const QString& LoginUser() const { return FSession.LoginUser(); }
  const QString& LoginUserName() const { return FSession.LoginUserName(); }
  const QString& Organization() const { return FSession.Organization(); }
  // The session cookies kept since the last successful login.
  QStringList LoginCookies() const { return FSession.LoginCookies(); }
  THttpClient& IdHTTP1() const { return FSession.IdHTTP1(); }
  TServiceSession& Session() { return FSession; }

  // The organisation's users that are not monitored yet, into mdaUsers.
  bool GetUsers();
  // One poll of the service and the cards it lists: download, print, the
  // job followed until the printer finished it, printed report, temp file
  // deleted; every card checked against the card journal first. Never
  // raises.
  void DoMonitoring();
  // The card document of one attachment into the temp folder.
  bool DownloadAttach(const QString& pDocAttachId, QString& pTempFileName) {
    return FSession.DownloadAttach(pDocAttachId, pTempFileName);
  }
  // Tells the service that the attachment was printed. A success status
  // whose body is the service's error object is a refusal.
  TReportOutcome DoSetEHICPrinted(const QString& pDocAttachId) { return FSession.DoSetEHICPrinted(pDocAttachId); }

  // The client identifier the service checks, unless [SERVER] UNIC says otherwise.
  static constexpr const char* DefaultUnic = TServiceSession::DefaultUnic;

  // --- user tables ---
  // The monitored users (kept in the settings file) and the selectable ones
  // (fetched from the service); both start closed.
  TMemTable& mdaMonitoredUsers;
  TMemTable& mdaUsers;

  // --- card printing ---
  // The chosen card printer's name as the installed-printer list writes
  // it; empty when none is chosen.
  QString& PrinterName;
  // True when the printer can be opened and its queue read and holds no
  // job at all; every failure is logged.
  bool CheckPrinterSpooler() { return FPrinting.CheckPrinterSpooler(); }
  // Prints the PDF on the chosen printer once its queue is empty. True once
  // CUPS has accepted the whole job. With a card's identifier the job
  // carries the card's mark and the card's road records it before the job
  // is made.
  TPrintOutcome DoPrint(const QString& pTempFilename, const QString& pDocAttachId = QString());
  TCardPrinting& Printing() { return FPrinting; }
  TPdfDocument& gtPDFDocument1;
  TPdfPrinter& gtPDFPrinter1;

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

  // --- figures for a monitoring system ---
  // Off until a driver serves them ([METRICS] LISTEN); the card's road and
  // the cycle tell them what happens.
  TStationMetrics& Metrics() { return FMetrics; }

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
  // The one subscriber told where the card in hand is, on the thread of the
  // cycle (Kind None once it is done); an empty handler clears it, and a
  // second one over the first raises.
  void SetOnProgress(std::function<void(const TCardProgress&)> pHandler) { FOnProgress.Set(std::move(pHandler)); }

private:
  // The card's road drives the cycle's cards through the parts above.
  friend class TCardRoad;

  void LogFailure(const QString& pText) { FLog.AddFailure(pText); }
  void Progress(const TCardProgress& pProgress) { FOnProgress(pProgress); }
  int ReadJobTimeout() const;
  bool KeepWaiting();
  // The journal's old rows go once a day, as at every opening: a program
  // that runs for months keeps its journal as small as one started daily.
  void PruneJournal();
  // The figures a cycle's end refreshes (the journal's cards, the
  // printer, the session); on the cycle's thread, only while the metrics
  // are served. Never raises.
  void RefreshMetrics(qint64 pStartedMs, bool pPolled) noexcept;

  TActivityLog FLog;
  TUserTables FUsers;
  TServiceSession FSession;
  TCardPrinting FPrinting;
  TStationMetrics FMetrics;
  TDataUi* FUi = nullptr;

  std::unique_ptr<TCardJournal> FJournal;
  std::unique_ptr<TCardRoad> FRoad;
  std::unique_ptr<TCardJournal> FViewJournal;
  QDate FPrunedOn;
  std::atomic<TStopRequest> FStop{TStopRequest::None};
  std::atomic<bool> FInCycle{false};
  std::atomic<qint64> FHeartbeat{0};
  TCycleOutcome FCycle;
  TCycleOutcome FLastCycle;
  THandler<void(const TCardProgress&)> FOnProgress;
};
