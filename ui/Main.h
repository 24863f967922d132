#pragma once

#include "ui/PrinterSetup.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class TAction;
class TCardListPage;
class TActionList;
class TDbGrid;
class TDesktopNotifier;
class TfrmDecisions;
class TIniFile;
class TMonitor;
class TPrinterStatusBar;
class TdtmData;
struct TCardProgress;

// The station's working screen: who is logged in, the monitored users, the
// chosen card printer, the live activity log, and the three buttons.
class TfrmMain : public QWidget {
  Q_OBJECT

public:
  explicit TfrmMain(TdtmData& pData, QWidget* pParent = nullptr);
  ~TfrmMain() override;

  // The activity log, main-window side: to the file and to the view.
  void AddLog(QString pSzoveg);
  void AddDataLog(TdtmData* pSender);

  void LoadMonitoredUsersFromIni();
  void SaveMonitoredUsersToIni();
  void SetPrinter(const QString& pPrinterName);

  QGroupBox* grbLeft;
  QGroupBox* grbLoginUser;
  QLabel* lblLoginUser;
  QLabel* lblLoginOrg;
  // Right in the login box, only while cards wait for the operator's
  // decision: "Döntésre vár (N)", opening the list of those cards.
  QPushButton* btnDontes;
  QGroupBox* grbUsers;
  TDbGrid* grdMonitoredUsers;
  QGroupBox* grbPrinter;
  QLabel* lblPrinterName;
  QGroupBox* grbButton;
  QPushButton* btnUsers;
  QPushButton* btnPrinterSelect;
  QPushButton* btnFigyeles;
  QGroupBox* grbRight;
  // "Napló": the log view and the card's progress; "Kártyák": the card list.
  QTabWidget* tabNaplo;
  QPlainTextEdit* mmoNaplo;
  // Under the log view, only while a card is on its way.
  QProgressBar* prgKartya;
  // At the foot of the window: what the chosen printer says of itself.
  TPrinterStatusBar* stbNyomtato;
  TCardListPage* fraKartyak;

  TActionList* ActionList1;
  TAction* actUserSelect;
  TAction* actPrinterselect;
  TAction* actFigyeles;
  TMonitor* Monitor;
  // The desktop's notices of what needs the operator: a card to decide, a
  // late report, a refused session, a stopped printer.
  TDesktopNotifier* Notifier;
  QTimer* tmrMonitoring;  // the monitoring loop's timer
  QTimer* tmrNaplo;
  // Tries the remembered printer again while the scheduler cannot be reached.
  QTimer* tmrPrinter;
  std::unique_ptr<TPrinterSetupDialog> PrinterSetupDialog1;

protected:
  void showEvent(QShowEvent* pEvent) override;
  // Closing during a cycle ends it at once and closes after it.
  void closeEvent(QCloseEvent* pEvent) override;

private:
  TdtmData& FData;
  void FormCreate();
  void FormShow();
  void FormDestroy();
  void actFigyelesExecute();
  void actFigyelesUpdate();
  void actPrinterselectExecute();
  void actPrinterselectUpdate();
  void actUserSelectExecute();
  void actUserSelectUpdate();
  void tmrNaploTimer();
  void tmrPrinterTimer();
  void MonitorHalted();
  void ShowProgress(const TCardProgress& pProgress);
  // The lines written since the last call, into the view.
  void ShowNewLines();
  void ScrollLogToEnd();
  void btnDontesClick();
  // The waiting cards counted again: the button's caption, shown only
  // while there are any.
  void RefreshDontes();

  std::unique_ptr<TIniFile> FIniFile;
  bool FShown = false;
  bool FCloseAfterCycle = false;
  // The remembered printer while the scheduler cannot be reached; empty otherwise.
  QString FUnreachablePrinter;
  // The decisions dialog while it is open.
  QPointer<TfrmDecisions> FDecisions;
};

extern TfrmMain* frmMain;
