// What a queue says of itself, in the operator's words, read from the
// private cupsd and followed by a TPrinterWatch: through the scheduler's
// events, and through the fallback read where there are none.

#include "platform/PrinterStatus.h"
#include "platform/PrinterWatch.h"
#include "tests/support/PrintTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <cups/cups.h>

#include <gtest/gtest.h>

using namespace printtest;
using TState = TPrinterSnapshot::TState;

namespace {

// --- the words (no scheduler) ---

struct TWordsCase {
  const char* Name;
  TState State;
  // IPP state reason keywords as the scheduler gives them. The severity ending (-error, -warning
  // or -report) is optional and must not affect the words chosen.
  QStringList Reasons;
  // The scheduler's free text. The rows let it into the result only through paused or through a
  // keyword that has no words of its own.
  QString Message;
  QString Text;
};

// The text is the state's word, then a colon and the reasons' words, joined by commas in keyword
// order. A word that comes up twice is kept once: media-empty-warning, media-empty-error and
// cover-open-error give "kifogyott a kártya, nyitva a fedél".
TEST(PrinterSnapshotTest, ReasonsInTheOperatorsWords) {
  // The message takes the place of the first keyword that needs it and is not repeated:
  // door-open-error, media-jam-error and paused with "Door 2 open" give "Door 2 open,
  // kártyaelakadás". Without a message an unknown keyword is shown as it stands, while paused adds
  // nothing.
  const TWordsCase cCases[] = {
      {"idle without trouble", TState::Idle, {}, QString(), QStringLiteral("Kész")},
      {"printing", TState::Processing, {}, QString(), QStringLiteral("Nyomtat")},
      {"unreachable", TState::Unreachable, {}, QString(), QStringLiteral("Nem elérhető")},
      {"no printer", TState::None, {}, QString(), QStringLiteral("Nincs nyomtató kiválasztva")},
      {"media-empty with its severity taken off",
       TState::Stopped,
       {QStringLiteral("media-empty-error")},
       QString(),
       QStringLiteral("Leállítva: kifogyott a kártya")},
      {"media-jam",
       TState::Stopped,
       {QStringLiteral("media-jam-error")},
       QString(),
       QStringLiteral("Leállítva: kártyaelakadás")},
      {"cover-open as a warning",
       TState::Idle,
       {QStringLiteral("cover-open-warning")},
       QString(),
       QStringLiteral("Kész: nyitva a fedél")},
      {"ribbon low",
       TState::Idle,
       {QStringLiteral("marker-supply-low-warning")},
       QString(),
       QStringLiteral("Kész: fogyóban a festékszalag")},
      {"ribbon empty",
       TState::Stopped,
       {QStringLiteral("marker-supply-empty-error")},
       QString(),
       QStringLiteral("Leállítva: kifogyott a festékszalag")},
      {"offline",
       TState::Idle,
       {QStringLiteral("offline-report")},
       QString(),
       QStringLiteral("Kész: a nyomtató nem válaszol")},
      {"a bare keyword",
       TState::Stopped,
       {QStringLiteral("cover-open")},
       QString(),
       QStringLiteral("Leállítva: nyitva a fedél")},
      {"none says nothing", TState::Idle, {QStringLiteral("none")}, QString(), QStringLiteral("Kész")},
      {"paused adds only its message",
       TState::Stopped,
       {QStringLiteral("paused")},
       QStringLiteral("cover open"),
       QStringLiteral("Leállítva: cover open")},
      {"paused without a message is the state itself",
       TState::Stopped,
       {QStringLiteral("paused")},
       QString(),
       QStringLiteral("Leállítva")},
      {"our words beside paused",
       TState::Stopped,
       {QStringLiteral("media-empty-error"), QStringLiteral("paused")},
       QString(),
       QStringLiteral("Leállítva: kifogyott a kártya")},
      {"an unknown keyword as given",
       TState::Idle,
       {QStringLiteral("toner-low-report")},
       QString(),
       QStringLiteral("Kész: toner-low-report")},
      {"an unknown keyword in the scheduler's message",
       TState::Idle,
       {QStringLiteral("door-open-error")},
       QStringLiteral("Door 2 open"),
       QStringLiteral("Kész: Door 2 open")},
      {"the message once for several",
       TState::Stopped,
       {QStringLiteral("door-open-error"), QStringLiteral("media-jam-error"), QStringLiteral("paused")},
       QStringLiteral("Door 2 open"),
       QStringLiteral("Leállítva: Door 2 open, kártyaelakadás")},
      {"each word once",
       TState::Stopped,
       {QStringLiteral("media-empty-warning"), QStringLiteral("media-empty-error"), QStringLiteral("cover-open-error")},
       QString(),
       QStringLiteral("Leállítva: kifogyott a kártya, nyitva a fedél")},
      {"our words win over the message",
       TState::Stopped,
       {QStringLiteral("media-jam-error")},
       QStringLiteral("Jam at the feeder"),
       QStringLiteral("Leállítva: kártyaelakadás")},
  };
  for (const TWordsCase& wCase : cCases) {
    // Names the row in a failure. The checks below are EXPECTs, so one bad row does not keep the
    // rest from running.
    SCOPED_TRACE(wCase.Name);
    TPrinterSnapshot wSnapshot;
    // The None row goes without a queue name. The others get one, and it must not turn up in
    // Text(), since that belongs to Line().
    wSnapshot.Printer = wCase.State == TState::None ? QString() : QStringLiteral("Q");
    wSnapshot.State = wCase.State;
    wSnapshot.Reasons = wCase.Reasons;
    wSnapshot.Message = wCase.Message;
    EXPECT_EQ(wSnapshot.Text(), wCase.Text);
    // Depends on the state alone: a queue that is idle with cover-open-warning, or unreachable,
    // does not count as stopped.
    EXPECT_EQ(wSnapshot.Stopped(), wCase.State == TState::Stopped);
  }
}

TEST(PrinterSnapshotTest, OneLineNamesThePrinter) {
  TPrinterSnapshot wSnapshot;
  // A default-constructed snapshot must already be None, and without a printer the line has no
  // name in front.
  EXPECT_EQ(wSnapshot.Line(), QStringLiteral("Nincs nyomtató kiválasztva"));
  wSnapshot.Printer = QStringLiteral("ZentavoCard");
  wSnapshot.State = TState::Stopped;
  wSnapshot.Reasons = QStringList{QStringLiteral("media-empty-error"), QStringLiteral("paused")};
  // The colon follows the printer's name here, so a dash sets off the reasons where Text() has a
  // colon.
  EXPECT_EQ(wSnapshot.Line(), QStringLiteral("ZentavoCard: Leállítva – kifogyott a kártya"));
  // Two keywords give one word, because paused has no message to contribute.
  EXPECT_EQ(wSnapshot.ReasonWords(), QStringList{QStringLiteral("kifogyott a kártya")});
  wSnapshot.State = TState::Idle;
  // Changing the state is not enough: an idle queue shows its reasons too, so leftovers would
  // still follow "Kész".
  wSnapshot.Reasons.clear();
  EXPECT_EQ(wSnapshot.Line(), QStringLiteral("ZentavoCard: Kész"));
}

// --- against the scheduler ---

const QString cOwnQueue = QStringLiteral("ZentavoStatus");

class PrinterStatusTest : public ::testing::Test {
protected:
  void SetUp() override { ResetCupsd(); }
  // The queues as the other tests expect them, whatever happened here.
  void TearDown() override {
    // Runs even when an ASSERT has left the test early, so a queue disabled halfway through does
    // not stay stopped for the next test.
    RunTool(QStringLiteral("cupsenable"), {CardQueue});
    RunTool(QStringLiteral("cupsaccept"), {CardQueue});
    // The fallback test uses up the scheduler's subscriptions. Left in place, they would keep
    // later watches from getting one of their own.
    CancelSubscriptions();
  }

  // Asks the scheduler directly and returns its answer, with no watch or event loop involved. Each
  // call has a new query, so nothing carries over from an earlier read.
  TPrinterSnapshot Read(const QString& pQueue) {
    TPrinterQuery wQuery;
    return wQuery.Read(pQueue);
  }

  // Follows pQueue, keeping every snapshot the watch told of.
  void Watch(const QString& pQueue, int pEventMs, int pFallbackMs) {
    // Set before the printer, so that the following starts with these intervals.
    FWatch.SetIntervals(pEventMs, pFallbackMs);
    // Connected before SetPrinter so that the first snapshot is kept too; the count of three in
    // the event test relies on it. Call Watch once per test: a second call would add a second
    // connection and record every snapshot twice. To change queues later, use FWatch.SetPrinter.
    QObject::connect(&FWatch, &TPrinterWatch::Changed,
                     [this](const TPrinterSnapshot& pSnapshot) { FSeen.push_back(pSnapshot); });
    FWatch.SetPrinter(pQueue);
  }
  // Turns the event loop until the watch has told pText; the time it took,
  // or -1 after pLimitMs.
  qint64 WaitForText(const QString& pText, int pLimitMs = 15000) {
    QElapsedTimer wClock;
    wClock.start();
    // qWaitFor processes events between checks, which lets the watch work. It looks at the current
    // snapshot and not at FSeen, so a state that comes and goes between two checks can be missed.
    if (!QTest::qWaitFor([&] { return FWatch.Snapshot().Text() == pText; }, pLimitMs))
      return -1;
    // May be 0 when the text is already there, which is why callers compare with -1 and do not
    // test for a nonzero value.
    return wClock.elapsed();
  }

  TPrinterWatch FWatch;
  std::vector<TPrinterSnapshot> FSeen;
};

TEST_F(PrinterStatusTest, ReadsStateReasonAndMessageFromTheScheduler) {
  EXPECT_EQ(Read(CardQueue).Text(), QStringLiteral("Kész"));
  RunTool(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("cover open"), CardQueue});
  const TPrinterSnapshot wStopped = Read(CardQueue);
  EXPECT_EQ(wStopped.State, TState::Stopped);
  EXPECT_TRUE(wStopped.Stopped());
  // The text given with -r arrives as the message, while the reason is just paused. That is the
  // case where Text() has to fall back on the message.
  EXPECT_EQ(wStopped.Reasons, QStringList{QStringLiteral("paused")});
  EXPECT_EQ(wStopped.Message, QStringLiteral("cover open"));
  EXPECT_EQ(wStopped.Text(), QStringLiteral("Leállítva: cover open"));
  RunTool(QStringLiteral("cupsenable"), {CardQueue});
  EXPECT_EQ(Read(CardQueue).Text(), QStringLiteral("Kész"));
}

TEST_F(PrinterStatusTest, AQueueTheSchedulerDoesNotKnowOrNoSchedulerIsUnreachable) {
  EXPECT_EQ(Read(QStringLiteral("NoSuchQueue")).Text(), QStringLiteral("Nem elérhető"));
  StopScheduler();
  // Set up before the read so that the scheduler is back however the test ends. The guard runs
  // before TearDown, whose tools need a running scheduler.
  const auto wStart = qScopeGuard([] { StartScheduler(); });
  EXPECT_EQ(Read(CardQueue).Text(), QStringLiteral("Nem elérhető"));
}

TEST_F(PrinterStatusTest, ABackendThatStopsWithMediaEmptyShowsTheCardsAreOut) {
  AddCaptureQueue(cOwnQueue);
  Watch(cOwnQueue, TPrinterWatch::DefaultEventMs, TPrinterWatch::DefaultFallbackMs);
  ASSERT_NE(WaitForText(QStringLiteral("Kész")), -1);
  // The outcome has to be in place before the job is released, hence the job submitted on hold.
  SetNextJobOutcome(cOwnQueue, QStringLiteral("stop media-empty-error"));
  ReleaseJob(SubmitHeldJob(cOwnQueue, QStringLiteral("card")));
  ASSERT_NE(WaitForText(QStringLiteral("Leállítva: kifogyott a kártya")), -1) << FWatch.Snapshot().Text().toStdString();
  EXPECT_TRUE(FWatch.Stopped());
  EXPECT_EQ(FWatch.ReasonWords(), QStringList{QStringLiteral("kifogyott a kártya")});

  // Cards put in and the queue enabled: the job prints, the trouble is over.
  RunTool(QStringLiteral("cupsenable"), {cOwnQueue});
  // The queue may pass through "Nyomtat" on the way, and "Kész" alone does not prove that the card
  // was printed. The capture count below does: one in all, so the stopped attempt left none.
  EXPECT_NE(WaitForText(QStringLiteral("Kész")), -1) << FWatch.Snapshot().Text().toStdString();
  EXPECT_EQ(WaitForCaptures(cOwnQueue, 1).size(), 1);
}

TEST_F(PrinterStatusTest, SupplyLevelsTheDriverReports) {
  AddCaptureQueue(cOwnQueue);
  // The three lists run in parallel: the second entries together make Overlay, level -1,
  // transfer-ribbon.
  SetMarkers(cOwnQueue, QStringLiteral("marker-names=Ribbon,Overlay marker-levels=35,-1 "
                                       "marker-types=ribbon-wax-supply,transfer-ribbon"));
  Watch(cOwnQueue, TPrinterWatch::DefaultEventMs, TPrinterWatch::DefaultFallbackMs);
  ReleaseJob(SubmitHeldJob(cOwnQueue, QStringLiteral("card")));
  WaitForCaptures(cOwnQueue, 1);
  // The markers may reach the watch later than the capture is finished, so they are waited for
  // separately. It must be an ASSERT, because the lines below index both entries.
  ASSERT_TRUE(QTest::qWaitFor([&] { return FWatch.Snapshot().Markers.size() == 2; }, 15000));
  const std::vector<TPrinterMarker>& wMarkers = FWatch.Snapshot().Markers;
  // The fields go name, type, level, unlike the order of the lists in the string above.
  EXPECT_EQ(wMarkers[0], (TPrinterMarker{QStringLiteral("Ribbon"), QStringLiteral("ribbon-wax-supply"), 35}));
  EXPECT_TRUE(wMarkers[0].HasLevel());
  EXPECT_EQ(wMarkers[1], (TPrinterMarker{QStringLiteral("Overlay"), QStringLiteral("transfer-ribbon"), -1}));
  EXPECT_FALSE(wMarkers[1].HasLevel()) << "the driver does not know it";
}

// The fallback read is a minute away: what comes sooner came by the event.
TEST_F(PrinterStatusTest, TheWatchHearsOfAStopByTheSchedulersEvent) {
  // Both waits for a change below end after 10 s, well short of the 60 s fallback.
  Watch(CardQueue, 200, 60000);
  ASSERT_NE(WaitForText(QStringLiteral("Kész")), -1);
  // A stop made before the subscription exists would raise no event for this watch, and the
  // fallback would come too late to show it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return FWatch.HearsEvents(); }, 5000));
  RunTool(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("cover open"), CardQueue});
  const qint64 wStopMs = WaitForText(QStringLiteral("Leállítva: cover open"), 10000);
  EXPECT_NE(wStopMs, -1) << FWatch.Snapshot().Text().toStdString();
  RunTool(QStringLiteral("cupsenable"), {CardQueue});
  EXPECT_NE(WaitForText(QStringLiteral("Kész"), 10000), -1) << FWatch.Snapshot().Text().toStdString();

  // Nothing changes: nothing is told.
  const size_t wTold = FSeen.size();
  // Keeps the event loop turning for about seven event intervals of 200 ms, so a watch that
  // reported unchanged reads would add to FSeen.
  QTest::qWait(1500);
  EXPECT_EQ(FSeen.size(), wTold);
  EXPECT_EQ(FSeen.size(), 3u) << "Kész, Leállítva, Kész";
}

// A scheduler that makes no subscription for us: the fallback read finds
// the change all the same.
TEST_F(PrinterStatusTest, WithoutEventsTheFallbackReadFindsTheChange) {
  // The scheduler's subscriptions taken to its limit (100 by default).
  http_t* wHttp =
      httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
  ASSERT_NE(wHttp, nullptr);
  // Placed after the null check, so httpClose gets a real connection, and it also covers the
  // ASSERTs further down.
  const auto wClose = qScopeGuard([wHttp] { httpClose(wHttp); });
  int wMade = 0;
  // The break skips the increment, so wMade counts the subscriptions granted. The bound of 1000
  // ends the loop on a scheduler that never refuses.
  for (; wMade < 1000; ++wMade) {
    ipp_t* wRequest = ippNewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
    ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(wRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(wRequest, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
    ippAddString(wRequest, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr, "printer-added");
    // cupsDoRequest frees the request itself; only the response is left to delete, and ippDelete
    // accepts null.
    ippDelete(cupsDoRequest(wHttp, wRequest, "/"));
    // Successful IPP statuses go up to this value; anything above it is a refusal or an error.
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
      break;
  }
  // Zero would mean that the very first request failed, which says nothing about a limit having
  // been reached.
  ASSERT_GT(wMade, 0);
  ASSERT_LT(wMade, 1000) << "the scheduler has no limit";

  // Started only once the limit is reached, or the watch would get a subscription. The fallback is
  // 1 s here, so several reads fit into the 10 s wait.
  Watch(CardQueue, 100, 1000);
  ASSERT_NE(WaitForText(QStringLiteral("Kész")), -1);
  EXPECT_FALSE(FWatch.HearsEvents());
  RunTool(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("cover open"), CardQueue});
  EXPECT_NE(WaitForText(QStringLiteral("Leállítva: cover open"), 10000), -1) << FWatch.Snapshot().Text().toStdString();
  // Asked again after the change, to show that no subscription was gained meanwhile and the stop
  // was found without events.
  EXPECT_FALSE(FWatch.HearsEvents());
}

TEST_F(PrinterStatusTest, NoPrinterIsNoneAndANewPrinterIsReadAtOnce) {
  Watch(CardQueue, 200, 60000);
  ASSERT_NE(WaitForText(QStringLiteral("Kész")), -1);
  // Stopped while the watch still follows CardQueue, so the state is already there when the watch
  // turns to this queue.
  RunTool(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("ribbon"), NoMarginQueue});
  // TearDown enables CardQueue alone, so this test has to put the other queue right itself.
  const auto wEnable = qScopeGuard([] { RunTool(QStringLiteral("cupsenable"), {NoMarginQueue}); });
  FWatch.SetPrinter(NoMarginQueue);
  // The 5 s limit is far below the 60 s fallback, so the text has to come from a read prompted by
  // the change of printer.
  EXPECT_NE(WaitForText(QStringLiteral("Leállítva: ribbon"), 5000), -1) << "not a minute later";
  EXPECT_EQ(FWatch.Snapshot().Printer, NoMarginQueue);
  FWatch.SetPrinter(QString());
  // No event loop runs between the call and this check: an empty name must take effect within
  // SetPrinter itself.
  EXPECT_EQ(FWatch.Snapshot().State, TState::None);
  EXPECT_EQ(FWatch.Snapshot().Text(), QStringLiteral("Nincs nyomtató kiválasztva"));
}

}  // namespace
