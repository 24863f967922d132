// The card journal on a real SQLite file: what it keeps, how it is opened
// and brought up to date, and what it refuses; and the folder lock that
// keeps a second program out.
#include "data/CardJournal.h"
#include "platform/Database.h"
#include "platform/FolderLock.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class CardJournalTest : public ::testing::Test {
protected:
  QString Path() const { return FDir.filePath("Zentavo.db"); }
  QTemporaryDir FDir;
};

}  // namespace

TEST_F(CardJournalTest, ACardGoesThroughItsStepsAndSurvivesAReopening) {
  {
    TCardJournal wJournal(Path(), 0600);
    EXPECT_FALSE(wJournal.Find("c1"));
    wJournal.BeginSubmit("c1", "ZentavoCard", "m1");
    wJournal.SetJob("c1", 17);
    wJournal.SetState("c1", TCardState::Submitted);
    wJournal.BeginSubmit("c2", "ZentavoCard", "m2");
    wJournal.SetState("c2", TCardState::Waiting, "the printer cancelled the job");
  }
  // Another run of the program finds every step.
  TCardJournal wJournal(Path(), 0600);
  const auto wC1 = wJournal.Find("c1");
  ASSERT_TRUE(wC1);
  EXPECT_EQ(wC1->State, TCardState::Submitted);
  EXPECT_EQ(wC1->Printer, "ZentavoCard");
  EXPECT_EQ(wC1->JobId, 17);
  EXPECT_EQ(wC1->Mark, "m1");
  const auto wC2 = wJournal.Find("c2");
  ASSERT_TRUE(wC2);
  EXPECT_EQ(wC2->State, TCardState::Waiting);
  EXPECT_EQ(wC2->JobId, 0) << "a card back to waiting has no job";
  EXPECT_EQ(wC2->LastError, "the printer cancelled the job");

  wJournal.SetState("c1", TCardState::Printed);
  wJournal.SetState("c1", TCardState::Reported);
  EXPECT_EQ(wJournal.Find("c1")->State, TCardState::Reported);
  // Printing it again starts afresh: no job, no step of the last time.
  wJournal.BeginSubmit("c1", "Other", "m3");
  EXPECT_EQ(wJournal.Find("c1")->State, TCardState::Submitting);
  EXPECT_EQ(wJournal.Find("c1")->JobId, 0);

  std::vector<QString> wOpen;
  for (const TCardEntry& wEntry : wJournal.InStates({TCardState::Submitting, TCardState::Submitted}))
    wOpen.push_back(wEntry.AttachId);
  EXPECT_EQ(wOpen, std::vector<QString>{"c1"});
}

TEST_F(CardJournalTest, ItIsWrittenDurablyAndTellsItselfFromOtherDatabases) {
  TCardJournal(Path(), 0640);
  struct stat wStat {};
  ASSERT_EQ(::stat(Path().toLocal8Bit().constData(), &wStat), 0);
  EXPECT_EQ(wStat.st_mode & 07777, 0640u) << "the mode it was made with";
  TDatabase wDb(Path(), false);
  EXPECT_EQ(wDb.QueryInt("PRAGMA application_id"), TCardJournal::ApplicationId);
  EXPECT_EQ(wDb.QueryInt("PRAGMA user_version"), TCardJournal::SchemaVersion);
  TStatement wMode(wDb, "PRAGMA journal_mode");
  ASSERT_TRUE(wMode.Step());
  EXPECT_EQ(wMode.Text(0), "wal");
}

TEST_F(CardJournalTest, AnEmptyFileBecomesAJournal) {
  WriteBytes(Path(), QByteArray());
  TCardJournal wJournal(Path(), 0600);
  wJournal.BeginSubmit("c1", "P", "m");
  EXPECT_TRUE(wJournal.Find("c1"));
}

TEST_F(CardJournalTest, WhatIsNotAJournalOfOursIsRefusedAndLeftAlone) {
  struct TCase {
    const char* Name;
    std::function<void(const QString&)> Make;
    const char* Says;
  };
  const TCase wCases[] = {
      {"another program's database", [](const QString& p) { TDatabase(p, true).Exec("CREATE TABLE cards (x)"); },
       "nem a Zentavo kártyanaplója"},
      {"a database with another application id",
       [](const QString& p) { TDatabase(p, true).Exec("PRAGMA application_id=42"); }, "nem a Zentavo kártyanaplója"},
      {"text", [](const QString& p) { WriteBytes(p, QByteArray(2000, 'x')); }, "nem a Zentavo kártyanaplója"},
      {"a newer schema",
       [](const QString& p) {
         TDatabase(p, true).Exec(QStringLiteral("PRAGMA application_id=%1; PRAGMA user_version=%2")
                                     .arg(TCardJournal::ApplicationId)
                                     .arg(TCardJournal::SchemaVersion + 1)
                                     .toUtf8()
                                     .constData());
       },
       "egy újabb változata írta"},
  };
  for (const TCase& wCase : wCases) {
    SCOPED_TRACE(wCase.Name);
    QFile::remove(Path());
    wCase.Make(Path());
    const QByteArray wBefore = ReadBytes(Path());
    try {
      TCardJournal wJournal(Path(), 0600);
      ADD_FAILURE() << "opened";
    } catch (const EJournalError& wError) {
      EXPECT_TRUE(wError.Message().contains(Path())) << "which file";
      EXPECT_TRUE(wError.Message().contains(QString::fromUtf8(wCase.Says))) << wError.what();
    }
    EXPECT_EQ(ReadBytes(Path()), wBefore);
  }
}

TEST_F(CardJournalTest, ReportedAndWaitingRowsArePrunedWhenOld) {
  TCardJournal wJournal(Path(), 0600);
  for (const char* wId : {"reported", "waiting", "printed", "submitted"})
    wJournal.BeginSubmit(wId, "P", "m");
  wJournal.SetState("reported", TCardState::Reported);
  wJournal.SetState("waiting", TCardState::Waiting);
  wJournal.SetState("printed", TCardState::Printed);
  wJournal.SetState("submitted", TCardState::Submitted);
  EXPECT_EQ(wJournal.Prune(QDateTime::currentDateTimeUtc().addDays(-1)), 0) << "all are new";
  EXPECT_EQ(wJournal.Prune(QDateTime::currentDateTimeUtc().addSecs(60)), 2);
  EXPECT_FALSE(wJournal.Find("reported"));
  EXPECT_FALSE(wJournal.Find("waiting"));
  EXPECT_TRUE(wJournal.Find("printed")) << "a report still due is kept, however old";
  EXPECT_TRUE(wJournal.Find("submitted"));
}

// A change that cannot be made leaves the journal as it was.
TEST_F(CardJournalTest, AFailedChangeLeavesTheLastRecordedStep) {
  TCardJournal wJournal(Path(), 0600);
  wJournal.BeginSubmit("c1", "P", "m");
  wJournal.SetState("c1", TCardState::Submitted);
  {
    // Another connection holds the write lock: the change cannot be made.
    TDatabase wOther(Path(), false);
    wOther.Exec("BEGIN EXCLUSIVE");
    EXPECT_THROW(wJournal.SetState("c1", TCardState::Printed), EDatabaseError);
    wOther.Exec("ROLLBACK");
  }
  EXPECT_EQ(wJournal.Find("c1")->State, TCardState::Submitted);
}

// --- the folder lock ---

TEST(FolderLockTest, ASecondHolderIsRefusedAndChangesNothing) {
  QTemporaryDir wDir;
  const QString wFile = wDir.filePath("Zentavo.lock");
  TFolderLock wFirst;
  ASSERT_TRUE(wFirst.TryLock(wFile));
  EXPECT_EQ(ReadBytes(wFile), QByteArray::number(::getpid()) + '\n');
  const QByteArray wBefore = ReadBytes(wFile);
  const QDateTime wChanged = QFileInfo(wFile).lastModified();

  TFolderLock wSecond;
  EXPECT_FALSE(wSecond.TryLock(wFile));
  EXPECT_EQ(wSecond.OwnerPid(), ::getpid());
  EXPECT_FALSE(wSecond.Locked());
  EXPECT_EQ(ReadBytes(wFile), wBefore);
  EXPECT_EQ(QFileInfo(wFile).lastModified(), wChanged);

  // Another process is kept out just the same.
  QProcess wFlock;
  wFlock.start("flock", {"--nonblock", "--exclusive", wFile, "true"});
  ASSERT_TRUE(wFlock.waitForFinished(10000));
  EXPECT_NE(wFlock.exitCode(), 0);

  wFirst.Unlock();
  EXPECT_TRUE(wSecond.TryLock(wFile)) << "free once the first one let go";
}
