#include "ui/Main.h"

#include "data/Monitor.h"
#include "data/MonitoredUsers.h"
#include "data/dmData.h"
#include "platform/AppPaths.h"
#include "platform/IniFile.h"
#include "platform/Json.h"
#include "platform/PrinterWatch.h"
#include "platform/Printers.h"
#include "platform/TextLines.h"
#include "ui/Application.h"
#include "ui/CardList.h"
#include "ui/DbGrid.h"
#include "ui/Decisions.h"
#include "ui/DesktopNotifier.h"
#include "ui/FormFont.h"
#include "ui/PrinterChoice.h"
#include "ui/PrinterStatusBar.h"
#include "ui/Actions.h"
#include "ui/UserSelect.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QTableView>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

TfrmMain* frmMain = nullptr;

namespace {

QLabel* BoldLabel(const QString& pName, QWidget* pParent, int pLeft, int pTop) {
  auto* wLabel = new QLabel(pParent);
  wLabel->setObjectName(pName);
  QFont wFont = wLabel->font();
  wFont.setBold(true);
  wLabel->setFont(wFont);
  wLabel->move(pLeft, pTop);
  wLabel->setMinimumWidth(360);
  return wLabel;
}

QGroupBox* GroupBox(const QString& pName, const QString& pCaption, QWidget* pParent, QRect pPlace) {
  auto* wBox = new QGroupBox(pCaption, pParent);
  wBox->setObjectName(pName);
  wBox->setGeometry(pPlace);
  return wBox;
}

// A control that fills its group box below the caption.
void Fill(QGroupBox* pBox, QWidget* pControl) {
  auto* wLayout = new QVBoxLayout(pBox);
  wLayout->setContentsMargins(2, 2, 2, 2);
  wLayout->addWidget(pControl);
}

QPushButton* Button(const QString& pName, QWidget* pParent, int pLeft, TAction* pAction) {
  auto* wButton = new QPushButton(pParent);
  wButton->setObjectName(pName);
  wButton->setGeometry(pLeft, 16, 121, 25);
  pAction->Bind(wButton);
  return wButton;
}

}  // namespace

TfrmMain::TfrmMain(TdtmData& pData, QWidget* pParent)
    : QWidget(pParent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint), FData(pData) {
  frmMain = this;
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Zentavo"));
  setFont(FormFont({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}, 8));
  setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  setWindowFlag(Qt::WindowMinimizeButtonHint, false);
  // The printer's status bar below the original's 911 x 384.
  setFixedSize(911, 384 + TPrinterStatusBar::BarHeight);

  PrinterSetupDialog1 = std::make_unique<TPrinterChoiceDialog>();
  ActionList1 = new TActionList(this);
  actUserSelect = new TAction(QStringLiteral("Figyelt felhasználók"), this);
  actPrinterselect = new TAction(QStringLiteral("Nyomtató választás"), this);
  actFigyeles = new TAction(QStringLiteral("Figyelés indítása"), this);
  for (TAction* wAction : {actUserSelect, actPrinterselect, actFigyeles})
    ActionList1->Add(wAction);
  actUserSelect->OnExecute = [this] { actUserSelectExecute(); };
  actUserSelect->OnUpdate = [this] { actUserSelectUpdate(); };
  actPrinterselect->OnExecute = [this] { actPrinterselectExecute(); };
  actPrinterselect->OnUpdate = [this] { actPrinterselectUpdate(); };
  actFigyeles->OnExecute = [this] { actFigyelesExecute(); };
  actFigyeles->OnUpdate = [this] { actFigyelesUpdate(); };

  grbLeft = GroupBox(QStringLiteral("grbLeft"), QString(), this, {0, 0, 400, 384});
  grbLoginUser =
      GroupBox(QStringLiteral("grbLoginUser"), QStringLiteral("Bejelentkezett felhasználó"), grbLeft, {0, 0, 400, 57});
  lblLoginUser = BoldLabel(QStringLiteral("lblLoginUser"), grbLoginUser, 16, 16);
  lblLoginOrg = BoldLabel(QStringLiteral("lblLoginOrg"), grbLoginUser, 16, 32);
  // Over the right end of the two labels, which leaves them where they are.
  btnDontes = new QPushButton(grbLoginUser);
  btnDontes->setObjectName(QStringLiteral("btnDontes"));
  btnDontes->setGeometry(273, 16, 121, 25);
  btnDontes->hide();
  connect(btnDontes, &QPushButton::clicked, this, [this] { TApplication::Guarded([this] { btnDontesClick(); }); });

  grbUsers = GroupBox(QStringLiteral("grbUsers"), QStringLiteral("Figyelt felhasználók"), grbLeft, {0, 63, 400, 186});
  grdMonitoredUsers = new TDbGrid(FData.mdaMonitoredUsers, QStringLiteral("Felhasználó név"), grbUsers);
  grdMonitoredUsers->setObjectName(QStringLiteral("grdMonitoredUsers"));
  Fill(grbUsers, grdMonitoredUsers);

  grbPrinter =
      GroupBox(QStringLiteral("grbPrinter"), QStringLiteral("Kiválasztott kártyanyomtató"), grbLeft, {0, 255, 400, 57});
  lblPrinterName = BoldLabel(QStringLiteral("lblPrinterName"), grbPrinter, 16, 24);
  lblPrinterName->setText(QStringLiteral("Nincs nyomtató kiválasztva"));

  grbButton = GroupBox(QStringLiteral("grbButton"), QString(), grbLeft, {0, 318, 400, 59});
  btnUsers = Button(QStringLiteral("btnUsers"), grbButton, 3, actUserSelect);
  btnPrinterSelect = Button(QStringLiteral("btnPrinterSelect"), grbButton, 138, actPrinterselect);
  btnFigyeles = Button(QStringLiteral("btnFigyeles"), grbButton, 273, actFigyeles);

  grbRight = GroupBox(QStringLiteral("grbRight"), QStringLiteral("Tevékenység napló"), this, {400, 0, 511, 384});
  tabNaplo = new QTabWidget(grbRight);
  tabNaplo->setObjectName(QStringLiteral("tabNaplo"));
  Fill(grbRight, tabNaplo);
  auto* wNaplo = new QWidget(tabNaplo);
  wNaplo->setObjectName(QStringLiteral("tshNaplo"));
  mmoNaplo = new QPlainTextEdit(wNaplo);
  mmoNaplo->setObjectName(QStringLiteral("mmoNaplo"));
  mmoNaplo->setReadOnly(true);
  mmoNaplo->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmoNaplo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  prgKartya = new QProgressBar(wNaplo);
  prgKartya->setObjectName(QStringLiteral("prgKartya"));
  prgKartya->setMaximumHeight(14);
  prgKartya->setTextVisible(true);
  prgKartya->setAlignment(Qt::AlignCenter);
  prgKartya->hide();
  auto* wNaploLayout = new QVBoxLayout(wNaplo);
  wNaploLayout->setContentsMargins(0, 0, 0, 0);
  wNaploLayout->addWidget(mmoNaplo);
  wNaploLayout->addWidget(prgKartya);
  tabNaplo->addTab(wNaplo, QStringLiteral("Napló"));
  fraKartyak = new TCardListPage(FData, tabNaplo);
  fraKartyak->setObjectName(QStringLiteral("fraKartyak"));
  tabNaplo->addTab(fraKartyak, QStringLiteral("Kártyák"));
  // A decision from the list counts like one from the dialog.
  connect(fraKartyak, &TCardListPage::DecisionMade, this, [this] {
    RefreshDontes();
    if (FDecisions && FDecisions->isVisible())
      FDecisions->Reload();
  });

  stbNyomtato = new TPrinterStatusBar(this);
  stbNyomtato->setGeometry(0, 384, 911, TPrinterStatusBar::BarHeight);

  setTabOrder(btnDontes, grdMonitoredUsers);
  setTabOrder(grdMonitoredUsers, btnUsers);
  setTabOrder(btnUsers, btnPrinterSelect);
  setTabOrder(btnPrinterSelect, btnFigyeles);
  // The tab bar itself: the tab widget passes its focus on to it.
  setTabOrder(btnFigyeles, tabNaplo->tabBar());
  setTabOrder(tabNaplo->tabBar(), mmoNaplo);
  setTabOrder(mmoNaplo, fraKartyak->cmbKartyaNap);
  setTabOrder(fraKartyak->cmbKartyaNap, fraKartyak->grdKartyak);
  // For screen readers, the controls whose box or tab names them.
  grdMonitoredUsers->setAccessibleName(grbUsers->title());
  mmoNaplo->setAccessibleName(grbRight->title());
  tabNaplo->tabBar()->setAccessibleName(QStringLiteral("Napló és kártyák"));

  Monitor = new TMonitor(FData, this);
  Monitor->SetOnError([](const std::exception& pError) { TApplication::ShowException(pError); });
  tmrMonitoring = &Monitor->tmrMonitoring;
  connect(Monitor, &TMonitor::Halted, this, &TfrmMain::MonitorHalted);
  Notifier = new TDesktopNotifier(this, this);
  // What the printer says of itself reaches the desktop and the figures at once.
  connect(&stbNyomtato->Watch(), &TPrinterWatch::Changed, this, [this](const TPrinterSnapshot& pSnapshot) {
    FData.Metrics().SetPrinterState(pSnapshot.IppState(), pSnapshot.Reasons);
    if (pSnapshot.Stopped())
      Notifier->PrinterStopped(pSnapshot.Printer, pSnapshot.ReasonWords().join(QStringLiteral(", ")));
    else if (pSnapshot.IppState() != 0)
      Notifier->PrinterRunning(pSnapshot.Printer);
  });
  // A notice opens the window on the page it speaks of.
  connect(Notifier, &TDesktopNotifier::Activated, this, [this](TNotifyTopic pTopic) {
    tabNaplo->setCurrentWidget(TDesktopNotifier::ShowsCards(pTopic) ? static_cast<QWidget*>(fraKartyak)
                                                                    : tabNaplo->widget(0));
  });
  // Refusals before the window (a failed login) were shown in the login dialog.
  Notifier->SessionRefusals(FData.Session().SessionRefusals());
  connect(Monitor, &TMonitor::CycleFinished, this, [this] {
    // A cycle may leave cards to decide, or take decisions made meanwhile.
    RefreshDontes();
    Notifier->ReportsOverdue(FData.CardCounts().Overdue);
    Notifier->SessionRefusals(FData.Session().SessionRefusals());
    if (FDecisions && FDecisions->isVisible())
      FDecisions->Reload();
    if (FCloseAfterCycle)
      QTimer::singleShot(0, this, &QWidget::close);
  });
  // The cycle runs on a thread of its own: what it tells reaches the
  // window on the window's thread, in order.
  FData.SetOnProgress([this](const TCardProgress& pProgress) {
    QMetaObject::invokeMethod(
        this,
        [this, pProgress] {
          ShowProgress(pProgress);
          fraKartyak->CardsChanged();
        },
        Qt::QueuedConnection);
  });
  tmrNaplo = new QTimer(this);
  tmrNaplo->setObjectName(QStringLiteral("tmrNaplo"));
  tmrNaplo->setInterval(500);
  connect(tmrNaplo, &QTimer::timeout, this, &TfrmMain::tmrNaploTimer);
  tmrPrinter = new QTimer(this);
  tmrPrinter->setObjectName(QStringLiteral("tmrPrinter"));
  tmrPrinter->setInterval(5000);
  connect(tmrPrinter, &QTimer::timeout, this, &TfrmMain::tmrPrinterTimer);

  if (const QScreen* wScreen = screen())
    move(wScreen->availableGeometry().center() - rect().center());

  try {
    FormCreate();
  } catch (const std::exception& wError) {
    TApplication::ShowException(wError);
  }
}

TfrmMain::~TfrmMain() {
  // The cycle's thread first: nothing may call into the window any more.
  delete Monitor;
  Monitor = nullptr;
  tmrMonitoring = nullptr;
  // Served while the window runs; no cycle tells the figures anything now.
  FData.Metrics().StopServing();
  try {
    FormDestroy();
  } catch (const std::exception& wError) {
    TApplication::ShowException(wError);
  }
  FData.SetOnDataLog({});
  FData.SetOnProgress({});
  if (frmMain == this)
    frmMain = nullptr;
}

void TfrmMain::FormCreate() {
  FIniFile = std::make_unique<TIniFile>(TAppPaths::IniFileName());
  SetPrinter(FIniFile->ReadString(QStringLiteral("PRINTER"), QStringLiteral("PRINTERNAME"), QString()));
  LoadMonitoredUsersFromIni();
  FData.SetOnDataLog([this](TdtmData* pSender) { AddDataLog(pSender); });
  // For a monitoring system, when the settings ask for it; an address that
  // cannot be had is said in the log and the window goes on without.
  FData.Metrics().Serve(TStationMetrics::ListenSetting());
  TTextLines wLines;
  wLines.LoadFromFile(FData.LogFileName());
  mmoNaplo->setPlainText(wLines.Lines().join(u'\n'));
  // From here on every line reaches the view through the feed, in the
  // order the file has it, whichever thread wrote it.
  FData.SetLineFeed(true);
}

void TfrmMain::showEvent(QShowEvent* pEvent) {
  QWidget::showEvent(pEvent);
  if (!FShown) {
    FShown = true;
    FormShow();
  }
}

void TfrmMain::FormShow() {
  lblLoginUser->setText(QStringLiteral("Felhasználó: ") + FData.LoginUser());
  lblLoginOrg->setText(QStringLiteral("Intézmény: ") + FData.Organization());
  tmrNaplo->start();
  // Cards an earlier run left waiting for a decision show at once.
  RefreshDontes();
}

void TfrmMain::FormDestroy() {
  FIniFile.reset();
  AddLog(QStringLiteral("Zentavo program leállítása"));
  AddLog(QString(61, u'-'));
}

void TfrmMain::AddLog(QString pSzoveg) {
  FData.AddLog(pSzoveg);
  ShowNewLines();
}

void TfrmMain::AddDataLog(TdtmData*) {
  // Told on the thread that logged: the window's own at once, the cycle's
  // through the window's event loop. Either way the view takes every line
  // written so far, in order.
  if (QThread::currentThread() == thread())
    ShowNewLines();
  else
    QMetaObject::invokeMethod(this, &TfrmMain::ShowNewLines, Qt::QueuedConnection);
}

void TfrmMain::ShowNewLines() {
  const QStringList wLines = FData.TakeLines();
  for (const QString& wLine : wLines)
    mmoNaplo->appendPlainText(wLine);
  if (!wLines.isEmpty())
    ScrollLogToEnd();
}

void TfrmMain::ScrollLogToEnd() {
  // The last line in view, whatever the height the view has just now.
  QScrollBar* wBar = mmoNaplo->verticalScrollBar();
  wBar->setValue(wBar->maximum());
}

void TfrmMain::tmrNaploTimer() {
  tmrNaplo->stop();
  if (mmoNaplo->isVisible() && mmoNaplo->isEnabled() && mmoNaplo->focusPolicy() != Qt::NoFocus)
    mmoNaplo->setFocus();
  QTextCursor wCursor = mmoNaplo->textCursor();
  wCursor.movePosition(QTextCursor::End);
  mmoNaplo->setTextCursor(wCursor);
  mmoNaplo->ensureCursorVisible();
}

void TfrmMain::closeEvent(QCloseEvent* pEvent) {
  if (Monitor->InCycle()) {
    // The card in hand stays where the journal says; the closing lines
    // come once the cycle has let go.
    FCloseAfterCycle = true;
    Monitor->Quit();
    pEvent->ignore();
    return;
  }
  QWidget::closeEvent(pEvent);
}

void TfrmMain::actFigyelesExecute() {
  if (!actFigyeles->Checked()) {
    // Without its card journal the station prints nothing: the journal's
    // own line says why, and monitoring stays off.
    if (!Monitor->Start())
      return;
    actFigyeles->SetChecked(true);
    actFigyeles->SetCaption(QStringLiteral("Figyelés leállítása"));
    AddLog(QStringLiteral("Figyelés indítása"));
    // The journal is open now: what an earlier run left undecided shows.
    RefreshDontes();
  } else {
    actFigyeles->SetChecked(false);
    actFigyeles->SetCaption(QStringLiteral("Figyelés indítása"));
    Monitor->Stop();
    AddLog(QStringLiteral("Figyelés leállítása"));
  }
}

void TfrmMain::MonitorHalted() {
  actFigyeles->SetChecked(false);
  actFigyeles->SetCaption(QStringLiteral("Figyelés indítása"));
}

void TfrmMain::ShowProgress(const TCardProgress& pProgress) {
  const bool wWasVisible = prgKartya->isVisible();
  switch (pProgress.Kind) {
    case TCardProgress::None: prgKartya->hide(); break;
    case TCardProgress::Download: {
      // kB below a megabyte, MB from there on; the unit of the larger of
      // the two figures for both.
      const QLocale wLocale(QLocale::Hungarian);
      const qint64 wScale = std::max(pProgress.Received, pProgress.Total) < 1024 * 1024 ? 1024 : 1024 * 1024;
      const QString wUnit = wScale == 1024 ? QStringLiteral("kB") : QStringLiteral("MB");
      auto wSize = [&](qint64 pBytes) {
        return wScale == 1024 ? wLocale.toString((pBytes + 512) / 1024)
                              : wLocale.toString(double(pBytes) / double(wScale), 'f', 1);
      };
      if (pProgress.Total > 0) {
        prgKartya->setRange(0, 1000);
        prgKartya->setValue(int(std::min<qint64>(1000, pProgress.Received * 1000 / pProgress.Total)));
        prgKartya->setFormat(
            QStringLiteral("Letöltés: %1 / %2 %3").arg(wSize(pProgress.Received), wSize(pProgress.Total), wUnit));
      } else {
        prgKartya->setRange(0, 0);
        prgKartya->setFormat(QStringLiteral("Letöltés: %1 %2").arg(wSize(pProgress.Received), wUnit));
      }
      prgKartya->show();
      break;
    }
    case TCardProgress::Print:
      // The printer's state in words, over a bar that shows work going on.
      prgKartya->setRange(0, 0);
      prgKartya->setFormat(QStringLiteral("Nyomtatás: ") + pProgress.PrinterState);
      prgKartya->show();
      break;
  }
  if (prgKartya->isVisible() != wWasVisible) {
    // The view changed height: its last line stays in view.
    ScrollLogToEnd();
    QMetaObject::invokeMethod(this, &TfrmMain::ScrollLogToEnd, Qt::QueuedConnection);
  }
}

// --- the cards that wait for a decision ---

void TfrmMain::RefreshDontes() {
  // Wherever the waiting cards may have changed, the card list may have too.
  fraKartyak->CardsChanged();
  const std::vector<TCardEntry> wCards = TfrmDecisions::WaitingCards(FData);
  const int wCount = int(wCards.size());
  Notifier->CardsAwaitingDecision(wCount, wCards.empty() ? QString() : wCards.back().AttachId);
  if (wCount > 0)
    btnDontes->setText(QStringLiteral("Döntésre vár (%1)").arg(wCount));
  btnDontes->setVisible(wCount > 0);
}

void TfrmMain::btnDontesClick() {
  // A closed dialog lingers until the event loop deletes it.
  if (FDecisions && FDecisions->isVisible()) {
    FDecisions->raise();
    FDecisions->activateWindow();
    return;
  }
  auto* wDialog = new TfrmDecisions(FData, this);
  wDialog->setAttribute(Qt::WA_DeleteOnClose);
  if (wDialog->CardCount() == 0) {
    // Decided elsewhere since the count was taken.
    delete wDialog;
    RefreshDontes();
    return;
  }
  connect(wDialog, &TfrmDecisions::CardsChanged, this, &TfrmMain::RefreshDontes);
  FDecisions = wDialog;
  // Window-modal without a nested event loop: a click that comes in during
  // a cycle's wait opens it without holding that cycle up.
  wDialog->open();
}

void TfrmMain::actFigyelesUpdate() {
  actFigyeles->SetEnabled(!FData.PrinterName.isEmpty() && FData.mdaMonitoredUsers.Active() &&
                          FData.mdaMonitoredUsers.RecordCount() > 0);
}

void TfrmMain::LoadMonitoredUsersFromIni() {
  LoadMonitoredUsers(*FIniFile, FData.mdaMonitoredUsers);
}

void TfrmMain::SaveMonitoredUsersToIni() {
  TJsonWriter wUsers;
  WriteUsers(wUsers, FData.mdaMonitoredUsers);
  FIniFile->WriteString(QStringLiteral("MONITORED_USERS"), QStringLiteral("USERLIST"), wUsers.Text());
  AddLog(QStringLiteral("Figyelt felhasználók mentése"));
}

// --- the printer choice ---

void TfrmMain::SetPrinter(const QString& pPrinterName) {
  if (!pPrinterName.isEmpty() && !TPrinters::SchedulerReached()) {
    // Not known to be gone: the setting stays, the printer counts as none
    // until the scheduler answers again, and then it is taken.
    lblPrinterName->setText(pPrinterName + QStringLiteral(" (nem elérhető)"));
    FData.PrinterName.clear();
    if (FUnreachablePrinter.isEmpty())
      AddLog(QStringLiteral("A(z) %1 nyomtató nem érhető el: a nyomtatási rendszer nem válaszol").arg(pPrinterName));
    FUnreachablePrinter = pPrinterName;
    tmrPrinter->start();
    stbNyomtato->SetPrinter(pPrinterName);
    return;
  }
  FUnreachablePrinter.clear();
  tmrPrinter->stop();
  const int i = TPrinters::IndexOf(pPrinterName, Qt::CaseInsensitive);
  if (i < 0) {
    lblPrinterName->setText(QStringLiteral("Nincs nyomtató kiválasztva"));
    FData.PrinterName.clear();
    stbNyomtato->SetPrinter(QString());
    FIniFile->WriteString(QStringLiteral("PRINTER"), QStringLiteral("PRINTERNAME"), QString());
    return;
  }
  TPrinters::SetPrinterIndex(i);
  const QString wName = TPrinters::Printers()[i];
  lblPrinterName->setText(wName);
  FData.PrinterName = wName;
  stbNyomtato->SetPrinter(wName);
  // the text as passed in, even when it differs from the list's in case only
  FIniFile->WriteString(QStringLiteral("PRINTER"), QStringLiteral("PRINTERNAME"), pPrinterName);
}

void TfrmMain::actPrinterselectExecute() {
  // A printer installed since the list was read can be chosen too.
  TPrinters::Refresh();
  const QString wChosen = FUnreachablePrinter.isEmpty() ? FData.PrinterName : FUnreachablePrinter;
  TPrinters::SetPrinterIndex(TPrinters::IndexOf(wChosen, Qt::CaseInsensitive));
  if (!PrinterSetupDialog1->Execute(this))
    return;
  if (TPrinters::IndexOf(PrinterSetupDialog1->PickedName(), Qt::CaseSensitive) < 0) {
    // Neither the default printer nor any other stands in for it.
    AddLog(QStringLiteral("Nyomtató beállítása sikertelen: a(z) %1 nyomtató nincs a telepített nyomtatók között")
               .arg(PrinterSetupDialog1->PickedName()));
    return;
  }
  const QString wName = TPrinters::Printers().value(TPrinters::PrinterIndex());
  SetPrinter(wName);
  AddLog(QStringLiteral("Nyomtató beállítása: ") + wName);
}

void TfrmMain::tmrPrinterTimer() {
  TApplication::Guarded([this] {
    if (!FUnreachablePrinter.isEmpty() && !Monitor->InCycle() && TPrinters::SchedulerReached()) {
      const QString wRemembered = FUnreachablePrinter;  // SetPrinter clears it
      SetPrinter(wRemembered);
    }
  });
}

void TfrmMain::actPrinterselectUpdate() {
  // Also while a stopped monitoring finishes its card: the cycle's thread
  // uses the printer until it ends.
  actPrinterselect->SetEnabled(!actFigyeles->Checked() && !Monitor->InCycle());
}

// --- the monitored users ---

// The main window's user button: fetch, choose, save.
void TfrmMain::actUserSelectExecute() {
  if (!FData.GetUsers())
    return;
  const auto wDialog = std::make_unique<TfrmUserSelect>(FData, this);
  AddLog(QStringLiteral("Figyelt felhasználók beállítása"));
  wDialog->exec();
  SaveMonitoredUsersToIni();
}

void TfrmMain::actUserSelectUpdate() {
  // The user directory goes over the connection the cycle may still use.
  actUserSelect->SetEnabled(!actFigyeles->Checked() && !Monitor->InCycle());
}
