// The window while a card is on its way: the cycle runs on a thread of its
// own, so nothing the operator opens or clicks holds or breaks the card, and
// the log view keeps its last line in sight.
#include "data/Monitor.h"
#include "tools/print-service-sim/CardPdf.h"

#include "tests/support/SimSupport.h"
#include "tests/ui/MainFixture.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

using namespace printtest;

namespace {

class WindowCycleTest : public MainFixture {
protected:
  // One card, 1001, listed by every poll until it is reported.
  void OneCard(const TSimReply& pDownload) {
    FSim.ClearScripts();
    FSim.Script("/api/print-controller/get-ehic", SimReply("{\"result\":[{\"document_attachment_id\":\"1001\"}]}"));
    FSim.Script("/api/attachments/download/1001", pDownload);
  }

  void StartMonitoring(TfrmMain& pMain) {
    pMain.btnFigyeles->click();
    pMain.tmrMonitoring->setInterval(10);
    pMain.tmrMonitoring->start();
  }

  bool Reported(const QString& pId) {
    return WaitFor(
        [&] {
          return ViewMessages().contains(
              QStringLiteral("A %1 azonosítójú csatolmány nyomtatottként megjelölve").arg(pId));
        },
        30000);
  }
};

}  // namespace

// A dialog with an event loop of its own, open for longer than the stall
// time-out while the card trickles in: the download goes on meanwhile,
// and the card is printed and reported as if nothing happened.
TEST_F(WindowCycleTest, AModalDialogOpenDuringADownloadHoldsNothing) {
  WriteBytes(FScratch.IniPath(),
             ("[SERVER]\nURL=" + FSim.BaseUrl() + "\nSTALLTIMEOUT=1\n" + cWithPrinterAndUsers).toUtf8());
  ASSERT_TRUE(FData->DoLogin(TDemoData::OperatorLogin, TDemoData::OperatorPassword));  // time-outs come with the login
  TSimReply wTrickle = SimReply(CardDownloadBody(QStringLiteral("1001")));
  wTrickle.TrickleMs = 5;
  wTrickle.TrickleBytes = 500;  // 2.5 s of bytes, then the rest
  OneCard(wTrickle);
  TfrmMain& wMain = OpenMain();

  qint64 wDialogOpenMs = 0;
  QTimer wOpener;
  wOpener.setInterval(10);
  QObject::connect(&wOpener, &QTimer::timeout, [&] {
    if (!wMain.prgKartya->isVisible() || !wMain.prgKartya->format().startsWith(QStringLiteral("Letöltés")))
      return;
    wOpener.stop();
    QDialog wDialog(&wMain);
    QTimer::singleShot(2000, Qt::PreciseTimer, &wDialog, &QDialog::accept);
    QElapsedTimer wOpen;
    wOpen.start();
    wDialog.exec();  // a nested event loop on the window's thread, as a menu runs
    wDialogOpenMs = wOpen.elapsed();
  });
  wOpener.start();
  StartMonitoring(wMain);
  ASSERT_TRUE(Reported(QStringLiteral("1001"))) << ViewMessages().join('\n').toStdString();
  wMain.btnFigyeles->click();

  EXPECT_GE(wDialogOpenMs, 1500) << "the dialog stayed open well beyond the stall time-out (1 s)";
  EXPECT_TRUE(ViewMessages().filter(QStringLiteral("Hibás lekérés")).isEmpty())
      << ViewMessages().join('\n').toStdString();
  EXPECT_EQ(FSim.PrintedCount(QStringLiteral("1001")), 1);
  EXPECT_EQ(CapturedCount(CardQueue), 1);
}

// After "Figyelés leállítása" the card in hand still finishes; until its
// cycle has ended, the users and printer actions stay off, so nothing else
// uses the connection or the printer meanwhile.
TEST_F(WindowCycleTest, AfterAStopTheUsersAndPrinterActionsWaitForTheCycleToEnd) {
  WriteSettings(cWithPrinterAndUsers);
  OneCard(SimReply(CardDownloadBody(QStringLiteral("1001"))));
  SetJobDelay(CardQueue, 2);
  TfrmMain& wMain = OpenMain();
  StartMonitoring(wMain);
  ASSERT_TRUE(WaitFor(
      [&] { return wMain.prgKartya->isVisible() && wMain.prgKartya->format().startsWith(QStringLiteral("Nyomtatás")); },
      30000));
  wMain.btnFigyeles->click();
  EXPECT_EQ(wMain.btnFigyeles->text(), QStringLiteral("Figyelés indítása"));
  Idle();
  ASSERT_TRUE(wMain.Monitor->InCycle()) << "the card is still at the printer";
  EXPECT_FALSE(wMain.btnUsers->isEnabled());
  EXPECT_FALSE(wMain.btnPrinterSelect->isEnabled());

  ASSERT_TRUE(Reported(QStringLiteral("1001"))) << "the stopped card is reported when it comes out";
  ASSERT_TRUE(WaitFor([&] { return !wMain.Monitor->InCycle(); }, 10000));
  Idle();
  EXPECT_TRUE(wMain.btnUsers->isEnabled());
  EXPECT_TRUE(wMain.btnPrinterSelect->isEnabled());
  EXPECT_EQ(FSim.PrintedCount(QStringLiteral("1001")), 1);
  const int wPolls = int(FSim.Requests().size());
  Idle();
  QTest::qWait(200);
  EXPECT_EQ(int(FSim.Requests().size()), wPolls) << "no poll after the stop";
}

// The view shows its last line after every line, with the progress bar
// under it and without.
TEST_F(WindowCycleTest, TheLogViewKeepsItsLastLineInSight) {
  WriteSettings(cWithPrinterAndUsers);
  TSimReply wTrickle = SimReply(CardDownloadBody(QStringLiteral("1001")));
  wTrickle.TrickleMs = 2;
  wTrickle.TrickleBytes = 200;
  OneCard(wTrickle);
  SetJobDelay(CardQueue, 1);
  TfrmMain& wMain = OpenMain();
  for (int i = 0; i < 120; ++i)
    wMain.AddLog(QStringLiteral("sor %1").arg(i));  // more lines than the view shows

  int wChecked = 0, wWithBar = 0, wOutOfSight = 0;
  qsizetype wBlocks = wMain.mmoNaplo->blockCount();
  QTimer wSampler;
  QObject::connect(&wSampler, &QTimer::timeout, [&] {
    if (wMain.mmoNaplo->blockCount() == wBlocks)
      return;
    wBlocks = wMain.mmoNaplo->blockCount();
    ++wChecked;
    if (wMain.prgKartya->isVisible())
      ++wWithBar;
    const QScrollBar* wBar = wMain.mmoNaplo->verticalScrollBar();
    if (wBar->value() != wBar->maximum())
      ++wOutOfSight;
  });
  wSampler.start(1);
  StartMonitoring(wMain);
  ASSERT_TRUE(Reported(QStringLiteral("1001")));
  wMain.btnFigyeles->click();
  ASSERT_TRUE(WaitFor([&] { return !wMain.prgKartya->isVisible(); }, 10000));
  QTest::qWait(50);
  const QScrollBar* wBar = wMain.mmoNaplo->verticalScrollBar();
  EXPECT_EQ(wBar->value(), wBar->maximum()) << "after the bar went";
  EXPECT_GE(wChecked, 5);
  EXPECT_GE(wWithBar, 1) << "lines came while the bar showed";
  EXPECT_EQ(wOutOfSight, 0);
}
