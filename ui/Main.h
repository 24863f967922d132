#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TAction;
class TActionList;
class TDbGrid;
class TIniFile;
class TdtmData;

// The system's printer setup dialog. OK makes the printer picked in it,
// with the paper, orientation, source and resolution set in it, the
// platform's current printer; Cancel changes nothing.
class TPrinterSetupDialog {
public:
  virtual ~TPrinterSetupDialog() = default;
  virtual bool Execute(QWidget* pOwner) = 0;
};

// The platform's dialog: Qt's print dialog on the CUPS printers.
class TQtPrinterSetupDialog : public TPrinterSetupDialog {
public:
  bool Execute(QWidget* pOwner) override;
};

// The station's working screen: who is logged in, the monitored users, the
// chosen card printer, the live activity log, and the three buttons.
class TfrmMain : public QWidget {
  Q_OBJECT

public:
  explicit TfrmMain(QWidget* pParent = nullptr);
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
  QGroupBox* grbUsers;
  TDbGrid* grdMonitoredUsers;
  QGroupBox* grbPrinter;
  QLabel* lblPrinterName;
  QGroupBox* grbButton;
  QPushButton* btnUsers;
  QPushButton* btnPrinterSelect;
  QPushButton* btnFigyeles;
  QGroupBox* grbRight;
  QPlainTextEdit* mmoNaplo;

  TActionList* ActionList1;
  TAction* actUserSelect;
  TAction* actPrinterselect;
  TAction* actFigyeles;
  QTimer* tmrMonitoring;
  QTimer* tmrNaplo;
  std::unique_ptr<TPrinterSetupDialog> PrinterSetupDialog1;

protected:
  void showEvent(QShowEvent* pEvent) override;

private:
  void FormCreate();
  void FormShow();
  void FormDestroy();
  void actFigyelesExecute();
  void actFigyelesUpdate();
  void actPrinterselectExecute();
  void actPrinterselectUpdate();
  void actUserSelectExecute();
  void actUserSelectUpdate();
  void tmrMonitoringTimer();
  void tmrNaploTimer();

  std::unique_ptr<TIniFile> FIniFile;
  bool FShown = false;
};

extern TfrmMain* frmMain;
