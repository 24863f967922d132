#include "tests/support/PrintTestSupport.h"  // runs under the private cupsd
#include "tests/ui/MainFixture.h"

#include "ui/DbGrid.h"
#include "ui/Forms.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <thread>

using namespace printtest;

namespace {

const QString cWithPrinterAndUsers =
    QStringLiteral("[PRINTER]\nPRINTERNAME=ZentavoCard\n[MONITORED_USERS]\n"
                   "USERLIST=[{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"}]\n");

}  // namespace

TEST_F(MainFixture, LayoutOfTheMainWindow) {
  TfrmMain& wMain = OpenMain();
  EXPECT_EQ(wMain.windowTitle(), QStringLiteral("Zentavo"));
  EXPECT_EQ(wMain.size(), QSize(911, 384));
  EXPECT_EQ(wMain.minimumSize(), wMain.maximumSize()) << "fixed frame";
  struct TPlace {
    QWidget* Control;
    QRect Geometry;
  };
  for (const TPlace& wPlace : {TPlace{wMain.grbLeft, {0, 0, 400, 384}}, TPlace{wMain.grbLoginUser, {0, 0, 400, 57}},
                               TPlace{wMain.grbUsers, {0, 63, 400, 186}}, TPlace{wMain.grbPrinter, {0, 255, 400, 57}},
                               TPlace{wMain.grbButton, {0, 318, 400, 59}}, TPlace{wMain.btnUsers, {3, 16, 121, 25}},
                               TPlace{wMain.btnPrinterSelect, {138, 16, 121, 25}},
                               TPlace{wMain.btnFigyeles, {273, 16, 121, 25}}, TPlace{wMain.grbRight, {400, 0, 511, 384}}})
    EXPECT_EQ(wPlace.Control->geometry(), wPlace.Geometry) << wPlace.Control->objectName().toStdString();
  EXPECT_EQ(wMain.lblLoginUser->pos(), QPoint(16, 16));
  EXPECT_EQ(wMain.lblLoginOrg->pos(), QPoint(16, 32));
  EXPECT_EQ(wMain.lblPrinterName->pos(), QPoint(16, 24));
  EXPECT_TRUE(wMain.lblLoginUser->font().bold());
  EXPECT_EQ(wMain.grbLoginUser->title(), QStringLiteral("Bejelentkezett felhasználó"));
  EXPECT_EQ(wMain.grbUsers->title(), QStringLiteral("Figyelt felhasználók"));
  EXPECT_EQ(wMain.grbPrinter->title(), QStringLiteral("Kiválasztott kártyanyomtató"));
  EXPECT_EQ(wMain.grbRight->title(), QStringLiteral("Tevékenység napló"));
  EXPECT_EQ(wMain.btnUsers->text(), QStringLiteral("Figyelt felhasználók"));
  EXPECT_EQ(wMain.btnPrinterSelect->text(), QStringLiteral("Nyomtató választás"));
  EXPECT_EQ(wMain.btnFigyeles->text(), QStringLiteral("Figyelés indítása"));
  EXPECT_TRUE(wMain.mmoNaplo->isReadOnly());
  EXPECT_EQ(wMain.tmrMonitoring->interval(), 15000);
  EXPECT_EQ(wMain.tmrNaplo->interval(), 500);
  EXPECT_FALSE(wMain.tmrMonitoring->isActive());

  // the grid: only FULLNAME shows, 350 wide, read-only, whole rows
  TDbGrid* wGrid = wMain.grdMonitoredUsers;
  EXPECT_TRUE(wGrid->isColumnHidden(0));
  EXPECT_TRUE(wGrid->isColumnHidden(1));
  EXPECT_FALSE(wGrid->isColumnHidden(2));
  EXPECT_EQ(wGrid->columnWidth(2), 350);
  EXPECT_EQ(wGrid->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Felhasználó név"));
  EXPECT_EQ(wGrid->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(wGrid->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_FALSE(wGrid->horizontalHeader()->sectionsMovable());
}

TEST_F(MainFixture, StartUpShowsWhoIsLoggedInAndTheDaysLog) {
  WriteIni(cWithPrinterAndUsers);
  TfrmMain& wMain = OpenMain();
  EXPECT_EQ(wMain.lblLoginUser->text(), QStringLiteral("Felhasználó: operator"));
  EXPECT_EQ(wMain.lblLoginOrg->text(), QStringLiteral("Intézmény: Szegedi Egészségbiztosítási Pénztár"));
  EXPECT_EQ(wMain.lblPrinterName->text(), QStringLiteral("ZentavoCard"));
  EXPECT_EQ(FData->PrinterName, QStringLiteral("ZentavoCard"));
  EXPECT_EQ(FData->mdaMonitoredUsers.RecordCount(), 1);

  // the view holds the day's file, this run's login lines included
  EXPECT_EQ(ViewMessages(), (QStringList{QStringLiteral("Bejelentkezés indítása. Felhasználó:operator"),
                                         QStringLiteral("Sikeres bejelentkezés. Felhasználó:operator")}));
  // each new line shows once: a data-module line through the notification, a window line directly
  FData->AddDataLog(QStringLiteral("from the data module"));
  wMain.AddLog(QStringLiteral("from the window"));
  EXPECT_EQ(ViewMessages().mid(2), (QStringList{"from the data module", "from the window"}));
  EXPECT_EQ(ViewLines(), LogMessages(*FData).size() == ViewLines().size()
                             ? QString::fromLatin1(ReadBytes(FData->FLogFileName)).split("\r\n", Qt::SkipEmptyParts)
                             : QStringList())
      << "the view shows exactly the stamped lines of the file";

  // half a second after it was shown the view is at its end
  wMain.mmoNaplo->moveCursor(QTextCursor::Start);
  wMain.tmrNaplo->start();
  EXPECT_TRUE(WaitFor([&] { return !wMain.tmrNaplo->isActive(); }, 2000));
  EXPECT_TRUE(wMain.mmoNaplo->textCursor().atEnd());
}

TEST_F(MainFixture, StartNeedsAPrinterAndMonitoredUsers) {
  struct TCase {
    const char* Name;
    QString Ini;
    bool Enabled;
  };
  const TCase wCases[] = {
      {"nothing", "", false},
      {"printer only", "[PRINTER]\nPRINTERNAME=ZentavoCard\n", false},
      {"empty list", "[PRINTER]\nPRINTERNAME=ZentavoCard\n[MONITORED_USERS]\nUSERLIST=[]\n", false},
      {"users only", "[MONITORED_USERS]\nUSERLIST=[{\"username\":\"anna\"}]\n", false},
      {"a printer that is gone", "[PRINTER]\nPRINTERNAME=Gone\n[MONITORED_USERS]\nUSERLIST=[{\"username\":\"a\"}]\n", false},
      {"both", cWithPrinterAndUsers, true},
  };
  for (const TCase& wCase : wCases) {
    FMain.reset();
    FData->mdaMonitoredUsers.Close();
    WriteIni(wCase.Ini);
    TfrmMain& wMain = OpenMain();
    EXPECT_EQ(wMain.btnFigyeles->isEnabled(), wCase.Enabled) << wCase.Name;
  }
}

TEST_F(MainFixture, StartAndStop) {
  WriteIni(cWithPrinterAndUsers);
  TfrmMain& wMain = OpenMain();
  ASSERT_TRUE(wMain.btnFigyeles->isEnabled());
  EXPECT_TRUE(wMain.btnUsers->isEnabled());
  EXPECT_TRUE(wMain.btnPrinterSelect->isEnabled());

  wMain.btnFigyeles->click();
  Idle();
  EXPECT_TRUE(wMain.actFigyeles->Checked());
  EXPECT_EQ(wMain.btnFigyeles->text(), QStringLiteral("Figyelés leállítása"));
  EXPECT_EQ(ViewMessages().last(), QStringLiteral("Figyelés indítása"));
  EXPECT_TRUE(wMain.tmrMonitoring->isActive());
  EXPECT_GT(wMain.tmrMonitoring->remainingTime(), 14000) << "the first cycle comes 15 s later, not at once";
  EXPECT_FALSE(wMain.btnUsers->isEnabled());
  EXPECT_FALSE(wMain.btnPrinterSelect->isEnabled());

  // stop and start inside one wait: the wait starts again from the second click
  QTest::qWait(300);
  wMain.btnFigyeles->click();
  EXPECT_FALSE(wMain.tmrMonitoring->isActive());
  EXPECT_EQ(wMain.btnFigyeles->text(), QStringLiteral("Figyelés indítása"));
  EXPECT_EQ(ViewMessages().last(), QStringLiteral("Figyelés leállítása"));
  wMain.btnFigyeles->click();
  EXPECT_GT(wMain.tmrMonitoring->remainingTime(), 14900);
  wMain.btnFigyeles->click();
  Idle();
  EXPECT_TRUE(wMain.btnUsers->isEnabled());
  EXPECT_TRUE(wMain.btnPrinterSelect->isEnabled());
  EXPECT_TRUE(FSim.Requests().isEmpty() || FSim.Requests().last().Path() != "/api/print-controller/get-ehic")
      << "no cycle ran";
}

TEST_F(MainFixture, TheTimerRunsCyclesThatNeverOverlap) {
  WriteIni(cWithPrinterAndUsers);
  TfrmMain& wMain = OpenMain();
  wMain.btnFigyeles->click();
  wMain.tmrMonitoring->setInterval(100);  // 15 s is too long to wait for here
  wMain.tmrMonitoring->start();
  EXPECT_TRUE(WaitFor([&] { return FSim.IsPrinted("1001"); }, 10000));
  EXPECT_TRUE(ViewMessages().contains(QStringLiteral("A 1001 azonosítójú csatolmány nyomtatottként megjelölve")));
  EXPECT_TRUE(wMain.tmrMonitoring->isActive()) << "re-armed after the cycle";
  wMain.btnFigyeles->click();
}

TEST_F(MainFixture, AStopClickDuringACycleEndsMonitoringAfterThatCycle) {
  WriteIni(cWithPrinterAndUsers);
  TfrmMain& wMain = OpenMain();
  TSimReply wSlow;
  wSlow.Body = "{\"result\":[]}";
  wSlow.DelayMs = 400;
  FSim.Script("/api/print-controller/get-ehic", wSlow);

  wMain.btnFigyeles->click();
  wMain.tmrMonitoring->setInterval(10);
  wMain.tmrMonitoring->start();
  // The click arrives while the window waits for the slow reply.
  std::thread wClicker([&] {
    while (FSim.Requests().isEmpty())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QMetaObject::invokeMethod(wMain.btnFigyeles, "click", Qt::QueuedConnection);
  });
  EXPECT_TRUE(WaitFor([&] { return !wMain.actFigyeles->Checked(); }, 5000));
  wClicker.join();
  EXPECT_EQ(ViewMessages().last(), QStringLiteral("Figyelés leállítása"));
  EXPECT_FALSE(wMain.tmrMonitoring->isActive()) << "not re-armed after the cycle";
  QTest::qWait(200);
  EXPECT_EQ(FSim.Requests().size(), 1) << "no further cycle";
}

TEST_F(MainFixture, ClosingTheWindowWritesTheTwoClosingLines) {
  OpenMain().close();
  FMain.reset();
  const QStringList wMessages = LogMessages(*FData);
  ASSERT_GE(wMessages.size(), 2);
  EXPECT_EQ(wMessages[wMessages.size() - 2], QStringLiteral("Zentavo program leállítása"));
  EXPECT_EQ(wMessages.last(), QString(61, u'-'));
  const QStringList wFileLines = QString::fromLatin1(ReadBytes(FData->FLogFileName)).split("\r\n", Qt::SkipEmptyParts);
  EXPECT_TRUE(wFileLines.last().contains(QRegularExpression("^\\d{4}\\. \\d\\d\\. \\d\\d\\.( \\d+:\\d\\d:\\d\\d)? - -{61}$")));
}

TEST_F(MainFixture, AnErrorInTheCreationHandlerIsShownAndTheWindowOpens) {
  // An unreadable day's log file: a folder in its place.
  WriteIni(cWithPrinterAndUsers);
  QFile::remove(FData->FLogFileName);
  QDir().mkdir(FData->FLogFileName);
  TfrmMain& wMain = OpenMain();
  ASSERT_EQ(FWatcher.Boxes.size(), 1);
  EXPECT_TRUE(FWatcher.Boxes[0].startsWith(QStringLiteral("Zentavo|Cannot open file")));
  EXPECT_TRUE(wMain.isVisible());
  EXPECT_EQ(wMain.mmoNaplo->toPlainText(), QString()) << "the view keeps its one empty line";
  EXPECT_EQ(FData->mdaMonitoredUsers.RecordCount(), 1) << "the steps before the error ran";
  QDir().rmdir(FData->FLogFileName);
}
