/*
 * Runs the main window on a logged-in station and checks its layout, its start-up, the monitoring
 * it starts and stops, and its closing. Tests that need settings write them before OpenMain(),
 * because the window takes them up while it is created. Those that run cycles script the service's
 * replies, click btnFigyeles and then shorten the timer's 15 s, and follow the outcome through the
 * monitor's signals, the recorded requests and the log. ViewMessages() reads the log view and
 * needs a living window; LogMessages() works from the data module and serves after the window is
 * gone.
 */
#include "tests/support/PrintTestSupport.h"  // runs under the private cupsd
#include "tests/ui/MainFixture.h"

#include "ui/Actions.h"
#include "ui/DbGrid.h"
#include "ui/PrinterStatusBar.h"

#include "data/Monitor.h"
#include "platform/AppPaths.h"
#include "platform/FolderLock.h"
#include "tests/support/SimSupport.h"

#include <QElapsedTimer>
#include <QGroupBox>
#include <QProgressBar>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QRegularExpression>
#include <QTimer>

#include <thread>

#include <unistd.h>
#include <vector>

using namespace printtest;

TEST_F(MainFixture, LayoutOfTheMainWindow) {
  TfrmMain& wMain = OpenMain();
  EXPECT_EQ(wMain.windowTitle(), QStringLiteral("Zentavo"));
  // The original's 911 x 384, and the printer's status bar below it.
  EXPECT_EQ(wMain.size(), QSize(911, 384 + 22));
  EXPECT_EQ(wMain.minimumSize(), wMain.maximumSize()) << "fixed frame";
  struct TPlace {
    QWidget* Control;
    QRect Geometry;
  };
  // Each element names TPlace because the loop deduces its list type from them; a bare brace list
  // would not compile. geometry() is relative to a control's parent, not to the window. The left
  // boxes stand 6 pixels apart: 0 + 57 + 6 = 63, 63 + 186 + 6 = 255, 255 + 57 + 6 = 318.
  for (const TPlace& wPlace :
       {TPlace{wMain.grbLeft, {0, 0, 400, 384}}, TPlace{wMain.grbLoginUser, {0, 0, 400, 57}},
        TPlace{wMain.grbUsers, {0, 63, 400, 186}}, TPlace{wMain.grbPrinter, {0, 255, 400, 57}},
        TPlace{wMain.grbButton, {0, 318, 400, 59}}, TPlace{wMain.btnUsers, {3, 16, 121, 25}},
        TPlace{wMain.btnPrinterSelect, {138, 16, 121, 25}}, TPlace{wMain.btnFigyeles, {273, 16, 121, 25}},
        TPlace{wMain.grbRight, {400, 0, 511, 384}}, TPlace{wMain.stbNyomtato, {0, 384, 911, 22}}})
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
  // The interval is set from the start, but the timer stays idle until monitoring is switched on.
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
  WriteSettings(cWithPrinterAndUsers);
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
  // mid(2) skips the two login lines checked above, so a line shown twice would make this list too
  // long.
  EXPECT_EQ(ViewMessages().mid(2), (QStringList{"from the data module", "from the window"}));
  // The file's lines are the expected value only if the view has as many lines as the log has
  // messages. Otherwise an empty list is expected, which never matches, since splitting the view's
  // text gives at least one element.
  EXPECT_EQ(ViewLines(), LogMessages(*FData).size() == ViewLines().size()
                             ? QString::fromLatin1(ReadBytes(FData->LogFileName())).split("\r\n", Qt::SkipEmptyParts)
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
  // A printer's name in the settings is not enough: it must also be among the installed printers,
  // and the user list must hold at least one entry.
  const TCase wCases[] = {
      {"nothing", "", false},
      {"printer only", "[PRINTER]\nPRINTERNAME=ZentavoCard\n", false},
      {"empty list", "[PRINTER]\nPRINTERNAME=ZentavoCard\n[MONITORED_USERS]\nUSERLIST=[]\n", false},
      {"users only", "[MONITORED_USERS]\nUSERLIST=[{\"username\":\"anna\"}]\n", false},
      {"a printer that is gone", "[PRINTER]\nPRINTERNAME=Gone\n[MONITORED_USERS]\nUSERLIST=[{\"username\":\"a\"}]\n",
       false},
      {"both", cWithPrinterAndUsers, true},
  };
  for (const TCase& wCase : wCases) {
    // The data module lives through all the cases, so the old window goes first and the user set
    // is closed; the users of one case then cannot carry over into the next.
    FMain.reset();
    FData->mdaMonitoredUsers.Close();
    WriteSettings(wCase.Ini);
    TfrmMain& wMain = OpenMain();
    // OpenMain() has let the event loop fall idle, which is when the action's update handler sets
    // the button's state.
    EXPECT_EQ(wMain.btnFigyeles->isEnabled(), wCase.Enabled) << wCase.Name;
  }
}

TEST_F(MainFixture, StartAndStop) {
  WriteSettings(cWithPrinterAndUsers);
  TfrmMain& wMain = OpenMain();
  // Drops the requests recorded while logging in, so that the count at the end is that of the
  // cycles alone.
  FSim.ClearRecording();
  ASSERT_TRUE(wMain.btnFigyeles->isEnabled());
  EXPECT_TRUE(wMain.btnUsers->isEnabled());
  EXPECT_TRUE(wMain.btnPrinterSelect->isEnabled());

  wMain.btnFigyeles->click();
  // The other buttons are enabled and disabled by update handlers that run when the loop is idle.
  // The caption, the log line and the timer change within the click itself, so the checks after
  // the second click need no such pause.
  Idle();
  EXPECT_TRUE(wMain.actFigyeles->Checked());
  EXPECT_EQ(wMain.btnFigyeles->text(), QStringLiteral("Figyelés leállítása"));
  EXPECT_EQ(ViewMessages().last(), QStringLiteral("Figyelés indítása"));
  EXPECT_TRUE(wMain.tmrMonitoring->isActive());
  EXPECT_GT(wMain.tmrMonitoring->remainingTime(), 14000) << "the first cycle comes 15 s later, not at once";
  EXPECT_FALSE(wMain.btnUsers->isEnabled());
  EXPECT_FALSE(wMain.btnPrinterSelect->isEnabled());

  // Stop and start inside one wait: the wait starts again from the second
  // click (had it gone on, less than 13.5 s would be left).
  QTest::qWait(1500);
  wMain.btnFigyeles->click();
  EXPECT_FALSE(wMain.tmrMonitoring->isActive());
  EXPECT_EQ(wMain.btnFigyeles->text(), QStringLiteral("Figyelés indítása"));
  EXPECT_EQ(ViewMessages().last(), QStringLiteral("Figyelés leállítása"));
  wMain.btnFigyeles->click();
  EXPECT_GT(wMain.tmrMonitoring->remainingTime(), 14000);
  wMain.btnFigyeles->click();
  Idle();
  EXPECT_TRUE(wMain.btnUsers->isEnabled());
  EXPECT_TRUE(wMain.btnPrinterSelect->isEnabled());
  // The test takes far less than the 15 s interval, so even the first poll must not have been
  // sent.
  EXPECT_EQ(FSim.Requests().size(), 0) << "no cycle ran";
}

// The window drives the same loop as the station: cycles one after the
// other, the interval counted from the end of the last, the view taking
// each line as it comes.
TEST_F(MainFixture, TheTimerRunsCyclesThatNeverOverlap) {
  WriteSettings(cWithPrinterAndUsers);
  TfrmMain& wMain = OpenMain();
  FSim.ClearRecording();
  TSimReply wSlow;
  wSlow.Body = "{\"result\":[]}";
  // Longer than the 300 ms interval set below, so a timer that kept ticking during a cycle would
  // start a second one inside it.
  wSlow.DelayMs = 400;
  // Each script answers one poll; two of them give two slow, empty cycles before the demo data
  // takes over.
  FSim.Script("/api/print-controller/get-ehic", wSlow);
  FSim.Script("/api/print-controller/get-ehic", wSlow);
  QElapsedTimer wClock;
  wClock.start();
  std::vector<qint64> wStarts, wEnds;
  int wRunning = 0, wMostAtOnce = 0;
  QObject::connect(wMain.Monitor, &TMonitor::CycleStarted, [&] {
    // Counted up before the comparison, so a single running cycle gives 1 and an overlap would
    // give 2 or more.
    wMostAtOnce = std::max(wMostAtOnce, ++wRunning);
    wStarts.push_back(wClock.elapsed());
  });
  QObject::connect(wMain.Monitor, &TMonitor::CycleFinished, [&] {
    --wRunning;
    wEnds.push_back(wClock.elapsed());
  });
  wMain.btnFigyeles->click();
  wMain.tmrMonitoring->setInterval(300);  // 15 s is too long to wait for here
  // Starts the wait anew with the short interval, in place of the one the click began.
  wMain.tmrMonitoring->start();
  // The third cycle meets the demo's cards.
  EXPECT_TRUE(WaitFor([&] { return FSim.IsPrinted("1001"); }, 30000));
  // The card is marked as printed before its cycle is over; waiting for the end lets the closing
  // signal be counted before the checks.
  EXPECT_TRUE(WaitFor([&] { return wRunning == 0; }, 30000));
  wMain.btnFigyeles->click();
  EXPECT_EQ(wMostAtOnce, 1);
  ASSERT_GE(wStarts.size(), 3u);
  // Pairs each start with the end of the cycle before it; the second condition keeps wEnds[i - 1]
  // in range. The bound is 250, not 300, because a default Qt timer may fire slightly early.
  for (size_t i = 1; i < wStarts.size() && i <= wEnds.size(); ++i)
    EXPECT_GE(wStarts[i] - wEnds[i - 1], 250) << "cycle " << i;
  EXPECT_TRUE(ViewMessages().contains(QStringLiteral("A 1001 azonosítójú csatolmány nyomtatottként megjelölve")));
}

TEST_F(MainFixture, AStopClickDuringACycleEndsMonitoringAfterThatCycle) {
  WriteSettings(cWithPrinterAndUsers);
  TfrmMain& wMain = OpenMain();
  FSim.ClearRecording();
  TSimReply wSlow;
  wSlow.Body = "{\"result\":[]}";
  // Keeps the poll open long enough for the click to land inside the cycle.
  wSlow.DelayMs = 400;
  FSim.Script("/api/print-controller/get-ehic", wSlow);

  int wFinished = 0;
  QObject::connect(wMain.Monitor, &TMonitor::CycleFinished, [&] { ++wFinished; });
  wMain.btnFigyeles->click();
  wMain.tmrMonitoring->setInterval(10);
  wMain.tmrMonitoring->start();
  // The click comes once the first poll is on its way: the window answers it
  // while it waits for the slow reply.
  bool wClickedInCycle = false;
  // The condition is met as soon as the service has recorded the first poll, while its reply is
  // still held back.
  TWhen wClick([&] { return FSim.Requests().size() == 1; },
               [&] {
                 // Read before the click, as proof that the stop really came in mid-cycle.
                 wClickedInCycle = wMain.Monitor->InCycle();
                 wMain.btnFigyeles->click();
               });
  ASSERT_TRUE(WaitFor([&] { return wFinished == 1; }, 5000)) << "the cycle ran to its end";
  ASSERT_TRUE(wClick.Done());
  EXPECT_TRUE(wClickedInCycle);
  EXPECT_EQ(ViewMessages().last(), QStringLiteral("Figyelés leállítása"));
  EXPECT_FALSE(wMain.actFigyeles->Checked());
  EXPECT_FALSE(wMain.tmrMonitoring->isActive()) << "not re-armed after the cycle";
  // Thirty times the 10 ms interval: a timer armed again after the cycle would have sent another
  // poll by now.
  QTest::qWait(300);
  EXPECT_EQ(FSim.Requests().size(), 1) << "no further cycle";
  EXPECT_EQ(wFinished, 1);
}

TEST_F(MainFixture, ClosingTheWindowDuringASilentPollEndsAtOnce) {
  WriteSettings(cWithPrinterAndUsers);
  TfrmMain& wMain = OpenMain();
  FSim.ClearRecording();
  TSimReply wSilence;
  // The service takes the request and sends nothing back, so only the closing can end this poll.
  wSilence.Silent = true;
  FSim.Script("/api/print-controller/get-ehic", wSilence);
  wMain.btnFigyeles->click();
  wMain.tmrMonitoring->setInterval(10);
  wMain.tmrMonitoring->start();
  QElapsedTimer wClock;
  TWhen wClose([&] { return FSim.Requests().size() == 1; },
               [&] {
                 // Started at the close, so the limit of 5 s below measures the shutdown alone and
                 // not the time until the first poll.
                 wClock.start();
                 wMain.close();
               });
  // Without the stop the poll would wait a minute for a byte.
  ASSERT_TRUE(WaitFor([&] { return wClose.Done() && !wMain.isVisible(); }, 20000));
  EXPECT_LT(wClock.elapsed(), 5000);
  EXPECT_FALSE(wMain.Monitor->InCycle());
  FMain.reset();
  // Taken from the data module, since the view went with the window.
  const QStringList wMessages = LogMessages(*FData);
  // The closing lines follow the start line directly: the poll cut short leaves no error in the
  // log, and closing does not write the line of a stop click.
  EXPECT_EQ(wMessages.mid(wMessages.size() - 3),
            (QStringList{QStringLiteral("Figyelés indítása"), QStringLiteral("Zentavo program leállítása"),
                         QString(61, u'-')}));
}

// While a card is on its way a slim bar under the log says how far it got;
// the window stays live meanwhile and shows each line as it comes.
TEST_F(MainFixture, TheProgressBarShowsWhileACardIsOnItsWay) {
  WriteSettings(cWithPrinterAndUsers);
  TfrmMain& wMain = OpenMain();
  FSim.ClearScripts();
  FSim.Script("/api/print-controller/get-ehic",
              SimReply("{\"result\":[{\"document_attachment_id\":\"1001\"},{\"document_attachment_id\":\"1002\"}]}"));
  // Holds the job in the queue for a while, so that the sampler below can catch the printing
  // state.
  SetJobDelay(CardQueue, 1);
  TSimReply wTrickle = SimReply("{\"result\":{\"fileName\":\"k.pdf\",\"file\":{\"data\":[37,80,68,70]}}}");
  // The reply comes in small pieces, so the download lasts long enough to be sampled several
  // times. Only card 1001 is slowed like this.
  wTrickle.TrickleMs = 25;
  FSim.Script("/api/attachments/download/1001", wTrickle);
  QStringList wSeen;
  bool wLineDuringTheDownload = false;
  QTimer wSampler;
  QObject::connect(&wSampler, &QTimer::timeout, [&] {
    // Keeps a text only when it differs from the one before, so wSeen is the sequence of states
    // and not one entry per tick. The test for an empty list must come first, as back() needs an
    // element.
    if (wMain.prgKartya->isVisible() && (wSeen.isEmpty() || wSeen.back() != wMain.prgKartya->format()))
      wSeen << wMain.prgKartya->format();
    // The download line being the view's last while the bar shows means that the window painted
    // both before the card had arrived.
    if (wMain.prgKartya->isVisible() && ViewMessages().last() == QStringLiteral("Nyomtatandó fájl letöltése (1001)"))
      wLineDuringTheDownload = true;
  });
  wSampler.start(10);
  // The bar must be hidden before any cycle; otherwise the samples would not prove that a card
  // brought it up.
  EXPECT_FALSE(wMain.prgKartya->isVisible());
  wMain.btnFigyeles->click();
  wMain.tmrMonitoring->setInterval(10);
  wMain.tmrMonitoring->start();
  // The last line of the second card ends the wait, so the bar has been through two cards by then.
  EXPECT_TRUE(WaitFor(
      [&] {
        return ViewMessages().last() == QStringLiteral("A 1002 azonosítójú csatolmány nyomtatottként megjelölve");
      },
      20000));
  wMain.btnFigyeles->click();
  // The cycle's thread tells the window in order; the bar's end comes right after the card's last line.
  EXPECT_TRUE(WaitFor([&] { return !wMain.prgKartya->isVisible(); }, 5000)) << "hidden again after the card";
  // front() below needs an element, so an empty list has to end the test here.
  ASSERT_FALSE(wSeen.isEmpty());
  EXPECT_TRUE(wSeen.front().startsWith(QStringLiteral("Letöltés: "))) << wSeen.front().toStdString();
  // A card of a few kB is counted in kB; the printer's state in the log's words.
  EXPECT_FALSE(wSeen.filter(QRegularExpression(QStringLiteral("^Letöltés: \\d+ / [1-9]\\d* kB$"))).isEmpty())
      << wSeen.join('\n').toStdString();
  EXPECT_TRUE(wSeen.contains(QStringLiteral("Nyomtatás: nyomtat"))) << wSeen.join('\n').toStdString();
  EXPECT_TRUE(wLineDuringTheDownload) << "the view took the line while the card was still coming";
}

TEST_F(MainFixture, ClosingTheWindowWritesTheTwoClosingLines) {
  OpenMain().close();
  FMain.reset();
  const QStringList wMessages = LogMessages(*FData);
  // The index size() - 2 below needs two entries.
  ASSERT_GE(wMessages.size(), 2);
  EXPECT_EQ(wMessages[wMessages.size() - 2], QStringLiteral("Zentavo program leállítása"));
  EXPECT_EQ(wMessages.last(), QString(61, u'-'));
  // Checks the raw file as well: the messages above come without their stamps, while the pattern
  // below covers the whole line, with the time of day optional in the stamp.
  const QStringList wFileLines = QString::fromLatin1(ReadBytes(FData->LogFileName())).split("\r\n", Qt::SkipEmptyParts);
  EXPECT_TRUE(
      wFileLines.last().contains(QRegularExpression("^\\d{4}\\. \\d\\d\\. \\d\\d\\.( \\d+:\\d\\d:\\d\\d)? - -{61}$")));
}

TEST_F(MainFixture, AnErrorInTheCreationHandlerIsShownAndTheWindowOpens) {
  // An unreadable day's log file: a folder in its place.
  WriteSettings(cWithPrinterAndUsers);
  // The login has already written to this file, and a folder cannot be made while a file has its
  // name.
  QFile::remove(FData->LogFileName());
  QDir().mkdir(FData->LogFileName());
  // Announced before OpenMain(), because the box comes up while the window is being created.
  FBoxes.Expect();
  TfrmMain& wMain = OpenMain();
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_TRUE(FBoxes.Boxes[0].startsWith(QStringLiteral("Zentavo|Cannot open file"))) << FBoxes.Boxes[0].toStdString();
  EXPECT_TRUE(wMain.isVisible());
  EXPECT_EQ(wMain.mmoNaplo->toPlainText(), QString()) << "the view keeps its one empty line";
  EXPECT_EQ(FData->mdaMonitoredUsers.RecordCount(), 1) << "the steps before the error ran";
  // Frees the path again, so that nothing after the test meets a folder where the log should be.
  QDir().rmdir(FData->LogFileName());
}

// The window's start where another program holds the folder: a box that
// says so, and no way in.
TEST_F(MainFixture, AWindowWhereAnotherProgramRunsIsRefusedWithABox) {
  // Both locks live in this process and still exclude each other, so one of them can play the
  // other program.
  TFolderLock wRunning;
  ASSERT_TRUE(wRunning.TryLock(TAppPaths::LockFileName()));
  TFolderLock wWindow;
  FBoxes.Expect();
  EXPECT_FALSE(TApplication::LockFolder(wWindow));
  ASSERT_EQ(FBoxes.Boxes.size(), 1);
  EXPECT_TRUE(
      FBoxes.Boxes[0].startsWith(QStringLiteral("Zentavo|A Zentavo már fut ebben a mappában (") + FScratch.Folder()))
      << FBoxes.Boxes[0].toStdString();
  // The box names the process that holds the folder; here that is the test itself, as it took the
  // first lock.
  EXPECT_TRUE(FBoxes.Boxes[0].contains(QString::number(::getpid())));
  wRunning.Unlock();
  EXPECT_TRUE(TApplication::LockFolder(wWindow)) << "once the other program has gone";
  // Boxes still holds the one from the refusal, so a size of 1 means that the second call raised
  // none.
  EXPECT_EQ(FBoxes.Boxes.size(), 1) << "and without a box";
}
