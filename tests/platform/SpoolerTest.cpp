// Reading a printer's queue from the private cupsd.

#include "platform/Spooler.h"
#include "tests/support/PrintTestSupport.h"

#include <gtest/gtest.h>

using namespace printtest;

namespace {

// Jobs() reads a queue the way a caller does, Open and then ReadJobs on one spooler, with a new
// spooler for each call.
class TSpoolerTest : public ::testing::Test {
protected:
  void SetUp() override { ResetCupsd(); }

  // A failed open or read marks the test as failed but still returns the list, so tests check its
  // size with ASSERT before they index into it.
  std::vector<TSpoolJob> Jobs(const QString& pQueue) {
    TSpooler wSpooler;
    EXPECT_TRUE(wSpooler.Open(pQueue)) << wSpooler.ErrorText().toStdString();
    std::vector<TSpoolJob> wJobs;
    EXPECT_TRUE(wSpooler.ReadJobs(wJobs)) << wSpooler.ErrorText().toStdString();
    return wJobs;
  }
};

TEST_F(TSpoolerTest, EmptyQueueReadsNoJobs) {
  EXPECT_TRUE(Jobs(CardQueue).empty());
}

TEST_F(TSpoolerTest, HeldAndPendingJobsAreReadInQueueOrderWithTheirNames) {
  const int wHeld = SubmitHeldJob(CardQueue, QStringLiteral("Kártya – Kovács Árpád"));
  // A disabled queue accepts jobs but prints none, so the job released below stays pending instead
  // of finishing and dropping off the list.
  DisableQueue(CardQueue);
  const int wPending = SubmitHeldJob(CardQueue, QStringLiteral("second"));
  ReleaseJob(wPending);
  // Another queue's jobs are not ours.
  SubmitHeldJob(NoMarginQueue, QStringLiteral("elsewhere"));

  const std::vector<TSpoolJob> wJobs = Jobs(CardQueue);
  ASSERT_EQ(wJobs.size(), 2u);
  EXPECT_EQ(wJobs[0].Id, wHeld);
  EXPECT_EQ(wJobs[0].State, 4);  // held
  // The name is optional, so it is checked before it is dereferenced.
  ASSERT_TRUE(wJobs[0].Name.has_value());
  EXPECT_EQ(*wJobs[0].Name, QStringLiteral("Kártya – Kovács Árpád"));
  EXPECT_EQ(wJobs[1].Id, wPending);
  EXPECT_EQ(wJobs[1].State, 3);  // pending on the stopped queue
  EXPECT_EQ(wJobs[1].Name, QStringLiteral("second"));
}

TEST_F(TSpoolerTest, JobWhoseNameIsHiddenComesWithoutName) {
  HideOtherUsersJobNames(CardQueue);
  // Submitted under another user's name, so the scheduler withholds its title from the reader.
  const int wOthers = SubmitHeldJob(CardQueue, QStringLiteral("secret"), QStringLiteral("someone"));
  const int wMine = SubmitHeldJob(CardQueue, QStringLiteral("mine"));
  const std::vector<TSpoolJob> wJobs = Jobs(CardQueue);
  ASSERT_EQ(wJobs.size(), 2u);
  EXPECT_EQ(wJobs[0].Id, wOthers);
  // The job keeps its place and its Id; the missing title is no value at all, which differs from
  // an empty title.
  EXPECT_FALSE(wJobs[0].Name.has_value());
  EXPECT_EQ(wJobs[1].Id, wMine);
  EXPECT_EQ(wJobs[1].Name, QStringLiteral("mine"));
}

TEST_F(TSpoolerTest, ReadsEveryJobHoweverManyAndLong) {
  // Far beyond 100 records or 1000 bytes.
  const QString wLong = QString(200, u'x');
  std::vector<int> wIds;
  // Each name has 201 to 203 characters, so the names alone come to more than 22000 bytes.
  for (int i = 0; i < 110; ++i)
    wIds.push_back(SubmitHeldJob(CardQueue, wLong + QString::number(i)));

  const std::vector<TSpoolJob> wJobs = Jobs(CardQueue);
  ASSERT_EQ(wJobs.size(), wIds.size());
  for (size_t i = 0; i < wIds.size(); ++i) {
    EXPECT_EQ(wJobs[i].Id, wIds[i]);
    EXPECT_EQ(wJobs[i].Name, wLong + QString::number(static_cast<int>(i)));
  }
}

TEST_F(TSpoolerTest, FinishedJobsAreNotListed) {
  const int wJob = SubmitHeldJob(CardQueue, QStringLiteral("done"));
  ReleaseJob(wJob);
  WaitForCaptures(CardQueue, 1);
  // The backend has written the file; the scheduler closes the job a moment later.
  WaitForEmptyQueue(CardQueue);
  EXPECT_TRUE(Jobs(CardQueue).empty());
}

TEST_F(TSpoolerTest, UnknownPrinterDoesNotOpen) {
  TSpooler wSpooler;
  // The scheduler is running and denies the queue, so Open itself fails with the scheduler's own
  // text.
  EXPECT_FALSE(wSpooler.Open(QStringLiteral("NoSuchQueue")));
  EXPECT_EQ(wSpooler.ErrorText(), QStringLiteral("The printer or class does not exist."));
  std::vector<TSpoolJob> wJobs;
  EXPECT_FALSE(wSpooler.ReadJobs(wJobs)) << "a printer that did not open has no queue";
}

TEST_F(TSpoolerTest, NamesCompareWithoutCase) {
  SubmitHeldJob(CardQueue, QStringLiteral("held"));
  // The queue's name is given in lower case; finding the held job shows that the read, too,
  // reached the right queue.
  EXPECT_EQ(Jobs(QStringLiteral("zentavocard")).size(), 1u);
}

TEST_F(TSpoolerTest, StoppedSchedulerFailsTheRead) {
  StopScheduler();
  TSpooler wSpooler;
  EXPECT_TRUE(wSpooler.Open(CardQueue)) << "no scheduler: cannot tell, the read decides";
  std::vector<TSpoolJob> wJobs;
  EXPECT_FALSE(wSpooler.ReadJobs(wJobs));
  EXPECT_FALSE(wSpooler.ErrorText().isEmpty());

  // Back again: the same spooler object reads the queue.
  StartScheduler();
  // No second Open is needed: the spooler keeps the queue's name and is not spoilt by a failed
  // read.
  EXPECT_TRUE(wSpooler.ReadJobs(wJobs)) << wSpooler.ErrorText().toStdString();
}

TEST_F(TSpoolerTest, NothingStaysOpen) {
  // One round covers a queue that opens and is read and one that is refused. Each spooler is
  // destroyed at the end of its pass, so nothing should be left to count.
  auto wRound = [] {
    for (const QString& wName : {CardQueue, QStringLiteral("NoSuchQueue")}) {
      TSpooler wSpooler;
      std::vector<TSpoolJob> wJobs;
      if (wSpooler.Open(wName))
        wSpooler.ReadJobs(wJobs);
    }
  };
  SubmitHeldJob(CardQueue, QStringLiteral("held"));
  wRound();  // libcups' one-time set-up (config files, locale) before counting
  const int wBefore = OpenFdCount();
  for (int i = 0; i < 30; ++i)
    wRound();
  // A single descriptor lost per round would show here as 30 more than before.
  EXPECT_EQ(OpenFdCount(), wBefore);

  // The same count with no scheduler to connect to, since a failed connection takes another way
  // out.
  StopScheduler();
  for (int i = 0; i < 30; ++i)
    wRound();
  EXPECT_EQ(OpenFdCount(), wBefore);
  StartScheduler();
}

}  // namespace
