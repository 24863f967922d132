#pragma once

#include "data/Monitor.h"
#include "data/dmData.h"
#include "platform/PrinterWatch.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <iosfwd>

class QEventLoop;
class QSocketNotifier;
struct TPasswordSources;

// What the data module asks of a user interface, for a program without
// one: messages go to a text stream (standard error); there is no dialog.
class TConsoleDataUi : public TDataUi {
public:
  explicit TConsoleDataUi(std::ostream& pErr) : FErr(pErr) {}
  void ShowMessage(const QString& pText) override;
  int RunLoginDialog(TdtmData&) override { return 3; }

private:
  std::ostream& FErr;
};

// The unattended station: the main window's monitoring without the
// window. It logs in with [STATION] LOGIN of the settings file and a
// password from outside it, takes the printer and the monitored users from
// the settings file, and runs the monitoring loop until it is asked to
// stop. Every line it logs, and every line the data module logs, is also
// written to its output stream. It tells the service manager how it is
// doing (TServiceNotifier).
class TStation : public QObject {
  Q_OBJECT

public:
  // Exit codes. A failure that a later start may get past (the service or
  // the printer not there yet, the login refused) is told apart from a
  // missing setting or password, which a restart cannot mend.
  static constexpr int ExitStopped = 0;
  static constexpr int ExitFailure = 1;
  static constexpr int ExitNotConfigured = 78;
  static constexpr int ExitCancelled = 130;
  static constexpr int DefaultInterval = TMonitor::DefaultInterval;
  // A cycle whose thread shows no sign of life this long is stuck.
  static constexpr qint64 cStuckAfterMs = 60000;

  TStation(TdtmData& pData, std::ostream& pOut, QObject* pParent = nullptr);
  // Logs the closing lines if the login was accepted and they are not written yet.
  ~TStation() override;

  // Logs in and checks the printer and the monitored users. True when
  // monitoring can begin; otherwise a line saying what is missing is
  // logged and ExitCode() tells how the program should end.
  bool Start(const TPasswordSources& pSources);
  int ExitCode() const { return FExitCode; }

  // Monitors until a stop is asked for, then logs the closing lines and
  // returns ExitStopped (ExitFailure when monitoring ended by itself). The
  // first cycle runs one interval after the start.
  int Run();
  // Stops at once: a running exchange or wait for the printer ends within
  // a second, the card in hand stays where the journal says.
  void RequestStop();
  // Every readable moment of pFd asks for a stop (TStopSignals::Fd); pDrain
  // empties it. A second one while the first is handled ends the program
  // at once (the closing lines still written where they can be).
  void WatchStopFd(int pFd, std::function<void()> pDrain);
  void SetInterval(int pMs) { FMonitor.tmrMonitoring.setInterval(pMs); }
  bool Stopping() const { return FStopRequested; }
  TMonitor& Monitor() { return FMonitor; }
  // The chosen printer's state, followed while the station runs.
  TPrinterWatch& PrinterWatch() { return FPrinterWatch; }

  // The activity log, station side: to the day's file and to the output.
  void AddLog(QString pSzoveg);
  // The two closing lines, once, when the login had been accepted.
  void Close();

  // The printer's state and the last cycle's outcome in one line, for the
  // service manager.
  QString StatusLine() const;

private:
  void CycleFinished();
  bool Refuse(const QString& pReason, int pExitCode);
  void Write(const QString& pLine);

  TdtmData& FData;
  std::ostream& FOut;
  bool FToJournal = false;  // the lines go to the system journal, not to FOut
  TMonitor FMonitor;
  TPrinterWatch FPrinterWatch;
  QTimer tmrWatchdog;
  QEventLoop* FLoop = nullptr;
  QSocketNotifier* FStopNotifier = nullptr;
  std::function<void()> FDrain;
  bool FLoggedIn = false;
  bool FClosed = false;
  bool FStopRequested = false;
  int FCycles = 0;
  int FExitCode = ExitStopped;
};
