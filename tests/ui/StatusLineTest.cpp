// The printer's status bar at the foot of the main window, against the
// private cupsd: what the chosen printer says of itself, its supplies, and
// how soon a change shows.

#include "tests/support/PrintTestSupport.h"  // runs under the private cupsd
#include "tests/ui/MainFixture.h"

#include "platform/PrinterWatch.h"
#include "ui/PrinterStatusBar.h"

#include <QLabel>
#include <QProgressBar>
#include <QScopeGuard>
#include <QStatusBar>

using namespace printtest;

namespace {

const QString cOwnQueue = QStringLiteral("ZentavoStatus");

class StatusLineTest : public MainFixture {
protected:
  void TearDown() override {
    MainFixture::TearDown();
    // The card queue as the other tests expect it, whatever happened here.
    RunTool(QStringLiteral("cupsenable"), {CardQueue});
    // Printing and taking jobs are two separate states of a CUPS queue: cupsenable restarts one
    // that was stopped, cupsaccept lets it take new jobs, so each is set back by its own tool.
    RunTool(QStringLiteral("cupsaccept"), {CardQueue});
  }

  // The window with pQueue chosen.
  TfrmMain& OpenWith(const QString& pQueue) {
    TPrinters::Refresh();  // a queue the test added
    // The settings go in before the window opens, so that it starts with this printer instead of
    // switching to it later.
    WriteSettings(QStringLiteral("[PRINTER]\nPRINTERNAME=%1\n").arg(pQueue));
    return OpenMain();
  }

  // Looks the label up by its object name and reads the live text on each call. The main window
  // must be open, since neither pointer is checked.
  QString StateText() const { return FMain->findChild<QLabel*>(QStringLiteral("lblNyomtatoAllapot"))->text(); }
  bool WaitForState(const QString& pText, int pLimitMs = 15000) {
    // Compares the whole text, so a stopped state with another reason does not count as a match.
    // Running out of time gives false, and the caller decides whether that ends the test.
    return WaitFor([&] { return StateText() == pText; }, pLimitMs);
  }
};

TEST_F(StatusLineTest, WithoutAPrinterTheLineSaysSo) {
  TfrmMain& wMain = OpenMain();
  auto* wBar = wMain.findChild<QStatusBar*>(QStringLiteral("stbNyomtato"));
  ASSERT_NE(wBar, nullptr);
  EXPECT_TRUE(wBar->isVisible());
  EXPECT_EQ(StateText(), QStringLiteral("Nincs nyomtató kiválasztva"));
  // Searches by name prefix for bars that exist at all, so even a hidden supply bar would fail
  // this.
  EXPECT_TRUE(wMain.findChildren<QProgressBar*>(QRegularExpression(QStringLiteral("^prgKellek"))).isEmpty());
}

// The fallback read is a minute away: the line follows the scheduler's events.
TEST_F(StatusLineTest, ADisabledQueueShowsStoppedWithItsReasonAndEnabledShowsReady) {
  TfrmMain& wMain = OpenWith(CardQueue);
  // With the fallback read at 60000 ms and the waits below limited to 8000 ms, a change can show
  // in time only if an event brought it.
  wMain.stbNyomtato->Watch().SetIntervals(TPrinterWatch::DefaultEventMs, 60000);
  ASSERT_TRUE(WaitForState(QStringLiteral("Kész"))) << StateText().toStdString();
  EXPECT_EQ(wMain.stbNyomtato->lblNyomtatoNev->text(), CardQueue);
  // The queue is changed only once events are being heard; a change made earlier could go
  // unnoticed until the next fallback read.
  ASSERT_TRUE(WaitFor([&] { return wMain.stbNyomtato->Watch().HearsEvents(); }));

  // The text given with -r is free text and has to turn up unaltered after "Leállítva: ".
  RunTool(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("cover open"), CardQueue});
  EXPECT_TRUE(WaitForState(QStringLiteral("Leállítva: cover open"), 8000)) << StateText().toStdString();
  RunTool(QStringLiteral("cupsenable"), {CardQueue});
  EXPECT_TRUE(WaitForState(QStringLiteral("Kész"), 8000)) << StateText().toStdString();
}

TEST_F(StatusLineTest, APrinterOutOfCardsSaysSoInHungarian) {
  AddCaptureQueue(cOwnQueue);
  TfrmMain& wMain = OpenWith(cOwnQueue);
  ASSERT_TRUE(WaitForState(QStringLiteral("Kész"))) << StateText().toStdString();
  // The outcome is set before the held job is released, so that the job cannot run without it. Its
  // reason is a keyword, which the line shows as Hungarian words and not as it stands.
  SetNextJobOutcome(cOwnQueue, QStringLiteral("stop media-empty-error"));
  ReleaseJob(SubmitHeldJob(cOwnQueue, QStringLiteral("card")));
  EXPECT_TRUE(WaitForState(QStringLiteral("Leállítva: kifogyott a kártya"))) << StateText().toStdString();
  EXPECT_TRUE(wMain.stbNyomtato->Watch().Stopped());
  RunTool(QStringLiteral("cupsenable"), {cOwnQueue});
  EXPECT_TRUE(WaitForState(QStringLiteral("Kész"))) << StateText().toStdString();
}

TEST_F(StatusLineTest, EachSupplyWithALevelGetsABarWithItsName) {
  AddCaptureQueue(cOwnQueue);
  SetMarkers(cOwnQueue, QStringLiteral("marker-names=Ribbon,Overlay,Cleaner marker-levels=35,80,-1 "
                                       "marker-types=ribbon-wax-supply,transfer-ribbon,cleaner-unit"));
  TfrmMain& wMain = OpenWith(cOwnQueue);
  ASSERT_TRUE(WaitForState(QStringLiteral("Kész"))) << StateText().toStdString();
  // The markers are set on the queue already, yet there is no bar until a job has run.
  EXPECT_TRUE(wMain.stbNyomtato->Levels().empty()) << "nothing reported yet";
  ReleaseJob(SubmitHeldJob(cOwnQueue, QStringLiteral("card")));
  WaitForCaptures(cOwnQueue, 1);
  // Three markers are reported, but Cleaner has the level -1 and gets no bar, which leaves two.
  ASSERT_TRUE(WaitFor([&] { return wMain.stbNyomtato->Levels().size() == 2; }, 15000))
      << wMain.stbNyomtato->Levels().size();
  const struct {
    QString Name;
    int Level;
  } cBars[] = {{QStringLiteral("Ribbon"), 35}, {QStringLiteral("Overlay"), 80}};
  for (size_t i = 0; i < std::size(cBars); ++i) {
    QProgressBar* wBar = wMain.stbNyomtato->Levels()[i];
    SCOPED_TRACE(cBars[i].Name.toStdString());
    EXPECT_TRUE(wBar->isVisible());
    EXPECT_EQ(wBar->minimum(), 0);
    EXPECT_EQ(wBar->maximum(), 100);
    EXPECT_EQ(wBar->value(), cBars[i].Level);
    EXPECT_EQ(wBar->toolTip(), cBars[i].Name);
    // The last % has no digit after it, so arg() leaves it alone: the first bar reads "Ribbon
    // 35%".
    EXPECT_EQ(wBar->text(), QStringLiteral("%1 %2%").arg(cBars[i].Name).arg(cBars[i].Level));
  }
}

TEST_F(StatusLineTest, ChoosingNoPrinterEmptiesTheLine) {
  TfrmMain& wMain = OpenWith(CardQueue);
  ASSERT_TRUE(WaitForState(QStringLiteral("Kész"))) << StateText().toStdString();
  wMain.SetPrinter(QStringLiteral("NoSuchQueue"));
  // Read without waiting: the line has to be emptied by the time SetPrinter returns. A name that
  // belongs to no queue counts as no printer.
  EXPECT_EQ(StateText(), QStringLiteral("Nincs nyomtató kiválasztva"));
  EXPECT_FALSE(wMain.stbNyomtato->lblNyomtatoNev->isVisible());
}

}  // namespace
