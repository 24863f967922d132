// The monitoring loop that the window and the station drive, against the
// simulator: cycles never overlap, the interval counts from the end of the
// previous cycle, the timer is re-armed on every path, and a stop is taken
// as promised.
#include "data/CardJournal.h"
#include "data/Monitor.h"
#include "data/dmData.h"
#include "platform/Exceptions.h"
#include "platform/MemTable.h"
#include "platform/RegionalFormats.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include "tests/support/LoggedInFixture.h"
#include "tests/support/SimSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

namespace {

bool RunUntil(const std::function<bool()>& pCondition, int pTimeoutMs) {
  QDeadlineTimer wDeadline(pTimeoutMs);
  while (!pCondition()) {
    if (wDeadline.hasExpired())
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

class MonitorTest : public TLoggedInFixture {
protected:
  void AfterLogin() override { AddTableUser(FData->mdaMonitoredUsers, "anna", "Kiss Anna"); }

  void SetUp() override {
    TLoggedInFixture::SetUp();
    if (HasFatalFailure())
      return;
    FMonitor = std::make_unique<TMonitor>(*FData);
    QObject::connect(FMonitor.get(), &TMonitor::CycleStarted, [this] {
      ++FRunning;
      FMostAtOnce = std::max(FMostAtOnce, FRunning);
      FStarts.push_back(FClock.elapsed());
    });
    QObject::connect(FMonitor.get(), &TMonitor::CycleFinished, [this] {
      --FRunning;
      FEnds.push_back(FClock.elapsed());
    });
    FClock.start();
  }

  // Every poll answers with an empty list after pMs.
  void SlowPolls(int pMs) {
    TSimReply wSlow = SimReply("{\"result\":[]}");
    wSlow.DelayMs = pMs;
    FSim.Script("/api/print-controller/get-ehic", wSlow, TSimRepeat::Always);
  }

  int Polls() const {
    int wCount = 0;
    for (const TSimRequest& wRequest : FSim.Requests())
      wCount += wRequest.Path() == "/api/print-controller/get-ehic";
    return wCount;
  }

  void TearDown() override {
    FMonitor.reset();
    TLoggedInFixture::TearDown();
  }

  std::unique_ptr<TMonitor> FMonitor;
  QElapsedTimer FClock;
  std::vector<qint64> FStarts;
  std::vector<qint64> FEnds;
  int FRunning = 0;
  int FMostAtOnce = 0;
};

}  // namespace

TEST_F(MonitorTest, CyclesNeverOverlapAndTheIntervalCountsFromTheEndOfTheLast) {
  // Each cycle takes longer than the interval: a timer counting from the
  // start of a cycle would start the next at once, or on top of it.
  SlowPolls(400);
  FMonitor->tmrMonitoring.setInterval(300);
  ASSERT_TRUE(FMonitor->Start());
  ASSERT_TRUE(RunUntil([&] { return FEnds.size() >= 3; }, 20000));
  FMonitor->Stop();

  EXPECT_EQ(FMostAtOnce, 1);
  for (size_t i = 1; i < FEnds.size() && i < FStarts.size(); ++i) {
    EXPECT_GE(FStarts[i] - FEnds[i - 1], 250) << "cycle " << i;
    EXPECT_GE(FStarts[i] - FStarts[i - 1], 650) << "cycle " << i;
  }
  EXPECT_EQ(Polls(), int(FStarts.size()));
}

TEST_F(MonitorTest, TheFirstCycleComesOneIntervalAfterTheStart) {
  FMonitor->tmrMonitoring.setInterval(600);
  ASSERT_TRUE(FMonitor->Start());
  const qint64 wStarted = FClock.elapsed();
  ASSERT_TRUE(RunUntil([&] { return !FEnds.empty(); }, 10000));
  FMonitor->Stop();
  EXPECT_GE(FStarts.front() - wStarted, 550);
}

// A failure inside a cycle (here a subscriber of the log that raises, on
// the cycle's thread) ends that cycle with its line; the loop goes on.
TEST_F(MonitorTest, AFailureInsideACycleEndsItAndMonitoringGoesOn) {
  FMonitor->tmrMonitoring.setInterval(50);
  QStringList wReported;
  FMonitor->SetOnError([&](const std::exception& pError) { wReported << ExceptionMessage(pError); });
  FSim.Script("/api/print-controller/get-ehic", SimReply("{\"result\":[{\"document_attachment_id\":\"c1\"}]}"));
  std::atomic<bool> wThrown = false;
  FData->SetOnDataLog([&](TdtmData* pSender) {
    if (!wThrown && pSender->DataLogSzoveg().endsWith(QStringLiteral("nyomtatása nem sikerült"))) {
      wThrown = true;
      throw TException(QStringLiteral("a subscriber failed"));
    }
  });
  ASSERT_TRUE(FMonitor->Start());
  ASSERT_TRUE(RunUntil([&] { return FEnds.size() >= 2; }, 10000));
  FMonitor->Stop();
  RunUntil([&] { return !FMonitor->InCycle(); }, 10000);
  FData->SetOnDataLog({});
  ASSERT_TRUE(wThrown);
  EXPECT_TRUE(LogMessages(*FData).contains(QStringLiteral("A nyomtatandó adatok lekérése sikertelen")));
  EXPECT_TRUE(wReported.isEmpty()) << "nothing escaped the cycle";
  EXPECT_GE(Polls(), 2) << "monitoring went on";
}

// The cycle runs on a thread of its own: the driver's thread (the window's,
// the station's) never waits on the service meanwhile.
TEST_F(MonitorTest, TheCycleRunsOffTheDriversThread) {
  FMonitor->tmrMonitoring.setInterval(10);
  FSim.Script("/api/print-controller/get-ehic", SimReply("gone", 404, "Not Found"));
  QThread* wLoggedOn = nullptr;
  FData->SetOnDataLog([&](TdtmData*) { wLoggedOn = QThread::currentThread(); });
  ASSERT_TRUE(FMonitor->Start());
  ASSERT_TRUE(RunUntil([&] { return !FEnds.empty(); }, 10000));
  FMonitor->Stop();
  FData->SetOnDataLog({});
  ASSERT_NE(wLoggedOn, nullptr);
  EXPECT_NE(wLoggedOn, QThread::currentThread());
}

// The window's grid listens to the monitored users' table: the cycle reads
// the table on its thread without moving its cursor, so nothing reaches
// the grid from there; the poll still names every monitored user.
TEST_F(MonitorTest, TheCycleReadsTheMonitoredUsersWithoutTouchingTheirTable) {
  AddTableUser(FData->mdaMonitoredUsers, "bela", QStringLiteral("Nagy Béla"));
  FData->mdaMonitoredUsers.First();
  std::atomic<int> wFromElsewhere = 0;
  const int wListener = FData->mdaMonitoredUsers.Subscribe([&](TMemTable::TChange, int) {
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
      ++wFromElsewhere;
  });
  FMonitor->tmrMonitoring.setInterval(10);
  ASSERT_TRUE(FMonitor->Start());
  ASSERT_TRUE(RunUntil([&] { return !FEnds.empty(); }, 10000));
  FMonitor->Stop();
  FData->mdaMonitoredUsers.Unsubscribe(wListener);
  EXPECT_EQ(wFromElsewhere, 0);
  EXPECT_EQ(FData->mdaMonitoredUsers.CurrentRow(), 0) << "the cursor stayed where the window left it";
  ASSERT_FALSE(FSim.Requests().isEmpty());
  EXPECT_EQ(FSim.Requests().front().Body,
            QStringLiteral("{\"monitoredUsers\":[{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"},"
                           "{\"username\":\"bela\",\"full_name\":\"Nagy Béla\"}]}")
                .toUtf8());
}

TEST_F(MonitorTest, AStopDuringACycleEndsMonitoringAfterIt) {
  SlowPolls(400);
  FMonitor->tmrMonitoring.setInterval(10);
  ASSERT_TRUE(FMonitor->Start());
  QObject::connect(FMonitor.get(), &TMonitor::CycleStarted,
                   [&] { QTimer::singleShot(100, [&] { FMonitor->Stop(); }); });
  ASSERT_TRUE(RunUntil([&] { return !FEnds.empty(); }, 10000));
  EXPECT_FALSE(FMonitor->Active());
  EXPECT_FALSE(FMonitor->tmrMonitoring.isActive()) << "not re-armed after the cycle";
  RunUntil([] { return false; }, 300);
  EXPECT_EQ(Polls(), 1) << "no further cycle";
  EXPECT_EQ(FStarts.size(), 1u);
}

TEST_F(MonitorTest, WithoutItsJournalMonitoringDoesNotStart) {
  QDir().mkdir(FScratch.Path("Zentavo.db"));  // a folder in its place
  const qsizetype wBefore = LogMessages(*FData).size();
  EXPECT_FALSE(FMonitor->Start());
  EXPECT_FALSE(FMonitor->Active());
  EXPECT_FALSE(FMonitor->tmrMonitoring.isActive());
  const QStringList wLines = LogMessages(*FData).mid(wBefore);
  ASSERT_EQ(wLines.size(), 1);
  EXPECT_TRUE(wLines[0].startsWith(QStringLiteral("A kártyanapló (") + FScratch.Path("Zentavo.db") +
                                   QStringLiteral(") nem nyitható meg")))
      << wLines[0].toStdString();
}

// Each cycle's end is left in the journal, for ZentavoStation --status to
// read beside the running program: a failed poll, then a clean one.
TEST_F(MonitorTest, EachCycleLeavesItsOutcomeInTheJournal) {
  FMonitor->tmrMonitoring.setInterval(50);
  FSim.Script("/api/print-controller/get-ehic", SimReply("gone", 404, "Not Found"));
  std::vector<std::optional<TCycleOutcome>> wRecorded;
  QObject::connect(FMonitor.get(), &TMonitor::CycleFinished,
                   [&] { wRecorded.push_back(TCardJournal::OpenReadOnly(TdtmData::JournalFileName())->LastCycle()); });
  const QDateTime wBefore = QDateTime::currentDateTimeUtc().addSecs(-1);
  ASSERT_TRUE(FMonitor->Start());
  ASSERT_TRUE(RunUntil([&] { return wRecorded.size() >= 2; }, 10000));
  FMonitor->Stop();
  RunUntil([&] { return !FMonitor->InCycle(); }, 10000);

  ASSERT_TRUE(wRecorded[0].has_value());
  EXPECT_FALSE(wRecorded[0]->LastFailure.isEmpty());
  ASSERT_TRUE(wRecorded[1].has_value());
  EXPECT_TRUE(wRecorded[1]->LastFailure.isEmpty()) << wRecorded[1]->LastFailure.toStdString();
  EXPECT_EQ(wRecorded[1]->Printed, 0);
  EXPECT_GE(wRecorded[1]->Ended, wBefore);
  EXPECT_GE(wRecorded[1]->Ended, wRecorded[0]->Ended);
}
