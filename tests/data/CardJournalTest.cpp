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
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Exercises TCardJournal on a real SQLite file, then TFolderLock on a lock file. The fixture gives
// a journal test its own temporary directory, so the path starts without a file and several
// connections to it can be opened side by side or in turn. Tests change cards through the
// journal's methods and read them back with Find or the list queries. Where the file itself
// matters, they open a raw TDatabase on the same path or compare its bytes. Inner blocks end one
// connection's life before the next step relies on the file alone.
class CardJournalTest : public ::testing::Test {
protected:
  QString Path() const { return FDir.filePath("Zentavo.db"); }
  QTemporaryDir FDir;
};

}  // namespace

TEST_F(CardJournalTest, ACardGoesThroughItsStepsAndSurvivesAReopening) {
  {
    // This journal lives only to the end of the block, so what is read afterwards comes from the
    // file and not from the object's memory.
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
  // The row was Reported with job 17 from the first run. BeginSubmit on a known card must reset
  // both, or a new print could be followed under the old job number.
  EXPECT_EQ(wJournal.Find("c1")->State, TCardState::Submitting);
  EXPECT_EQ(wJournal.Find("c1")->JobId, 0);

  // At this point c1 is Submitting again and c2 is Waiting, so asking for the two in-flight states
  // must give c1 alone.
  std::vector<QString> wOpen;
  for (const TCardEntry& wEntry : wJournal.InStates({TCardState::Submitting, TCardState::Submitted}))
    wOpen.push_back(wEntry.AttachId);
  EXPECT_EQ(wOpen, std::vector<QString>{"c1"});
}

TEST_F(CardJournalTest, ItIsWrittenDurablyAndTellsItselfFromOtherDatabases) {
  // The temporary journal is destroyed at the end of this statement, so the checks below look at
  // what it left on disk. The mode differs from the 0600 used elsewhere, so a fixed mode in the
  // journal would fail here.
  TCardJournal(Path(), 0640);
  struct stat wStat {};
  ASSERT_EQ(::stat(Path().toLocal8Bit().constData(), &wStat), 0);
  EXPECT_EQ(wStat.st_mode & 07777, 0640u) << "the mode it was made with";
  // The second argument is false wherever these tests open a file that already exists, and true
  // where they make one from nothing.
  TDatabase wDb(Path(), false);
  EXPECT_EQ(wDb.QueryInt("PRAGMA application_id"), TCardJournal::ApplicationId);
  EXPECT_EQ(wDb.QueryInt("PRAGMA user_version"), TCardJournal::SchemaVersion);
  // WAL mode is stored in the database file, so a fresh connection reports it without having set
  // it.
  TStatement wMode(wDb, "PRAGMA journal_mode");
  ASSERT_TRUE(wMode.Step());
  EXPECT_EQ(wMode.Text(0), "wal");
}

TEST_F(CardJournalTest, AnEmptyFileBecomesAJournal) {
  // SQLite takes a zero-byte file for an empty database, with application id 0 and no tables. The
  // journal must therefore tell this case from a foreign database that also has id 0 but does hold
  // tables.
  WriteBytes(Path(), QByteArray());
  TCardJournal wJournal(Path(), 0600);
  wJournal.BeginSubmit("c1", "P", "m");
  EXPECT_TRUE(wJournal.Find("c1"));
}

TEST_F(CardJournalTest, WhatIsNotAJournalOfOursIsRefusedAndLeftAlone) {
  // Make builds the file at the given path, and Says is a UTF-8 piece of the message that the
  // refusal must contain.
  struct TCase {
    const char* Name;
    std::function<void(const QString&)> Make;
    const char* Says;
  };
  // The first case has a table called cards but application id 0, so a matching table name must
  // not be enough. The second has no tables but a foreign id, so being empty must not be enough
  // either.
  const TCase wCases[] = {
      {"another program's database", [](const QString& p) { TDatabase(p, true).Exec("CREATE TABLE cards (x)"); },
       "nem a Zentavo kártyanaplója"},
      {"a database with another application id",
       [](const QString& p) { TDatabase(p, true).Exec("PRAGMA application_id=42"); }, "nem a Zentavo kártyanaplója"},
      {"text", [](const QString& p) { WriteBytes(p, QByteArray(2000, 'x')); }, "nem a Zentavo kártyanaplója"},
      {"a newer schema",
       [](const QString& p) {
         // The application id is right and only the version is one too high, 4 while SchemaVersion
         // is 3, so nothing but the version check can refuse this file.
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
    // Each case must start without a file, or Make would work on the one before. On the first pass
    // there is nothing to remove, and the false result is ignored.
    QFile::remove(Path());
    wCase.Make(Path());
    // Make's temporary database is already closed here, so these bytes are the finished file.
    const QByteArray wBefore = ReadBytes(Path());
    try {
      TCardJournal wJournal(Path(), 0600);
      // Reached only if the constructor did not throw. An exception of another type is not caught
      // below and fails the test as well.
      ADD_FAILURE() << "opened";
    } catch (const EJournalError& wError) {
      EXPECT_TRUE(wError.Message().contains(Path())) << "which file";
      EXPECT_TRUE(wError.Message().contains(QString::fromUtf8(wCase.Says))) << wError.what();
    }
    // Comparing whole contents also catches small writes made before the refusal, such as a switch
    // to WAL, which changes bytes in the database header.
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
  // With the cutoff a day back, no row is old enough, whatever its state.
  EXPECT_EQ(wJournal.Prune(QDateTime::currentDateTimeUtc().addDays(-1)), 0) << "all are new";
  // A cutoff 60 seconds in the future makes all four rows old, so the state alone decides:
  // reported and waiting go, which gives 2.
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
    // In WAL mode this blocks other writers but not readers, so SetState fails when it needs the
    // write lock.
    wOther.Exec("BEGIN EXCLUSIVE");
    EXPECT_THROW(wJournal.SetState("c1", TCardState::Printed), EDatabaseError);
    wOther.Exec("ROLLBACK");
  }
  EXPECT_EQ(wJournal.Find("c1")->State, TCardState::Submitted);
}

// A journal of the last schema, as the program before this one left it:
// brought up to date, every row kept, each first listed when the journal
// first knew of it (its listed_at is its last listing, after its report).
TEST_F(CardJournalTest, AJournalOfTheLastSchemaKeepsItsRows) {
  {
    // Built with plain SQL and closed at the end of the block, so the journal's constructor meets
    // a finished file of version 2.
    TDatabase wOld(Path(), true);
    wOld.Exec(
        "CREATE TABLE cards (attachment_id TEXT PRIMARY KEY NOT NULL, state TEXT NOT NULL CHECK (state IN"
        "  ('waiting','submitting','submitted','printed','reported','uncertain','closed')),"
        " printer TEXT NOT NULL DEFAULT '', job_id INTEGER NOT NULL DEFAULT 0, mark TEXT NOT NULL DEFAULT '',"
        " job_name TEXT NOT NULL DEFAULT '', job_state INTEGER NOT NULL DEFAULT 0,"
        " job_reasons TEXT NOT NULL DEFAULT '', job_started INTEGER NOT NULL DEFAULT 0,"
        " events_heard INTEGER NOT NULL DEFAULT 0, events_void INTEGER NOT NULL DEFAULT 0,"
        " decision TEXT NOT NULL DEFAULT '' CHECK (decision IN ('','printed','reprint')),"
        " overdue_logged INTEGER NOT NULL DEFAULT 0, first_seen_at TEXT NOT NULL, listed_at TEXT, sent_at TEXT,"
        " submitted_at TEXT, printed_at TEXT, reported_at TEXT, changed_at TEXT NOT NULL,"
        " last_error TEXT NOT NULL DEFAULT '');"
        "CREATE INDEX cards_state ON cards (state, changed_at);"
        "CREATE INDEX cards_job ON cards (job_id);"
        "CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
        "INSERT INTO cards (attachment_id, state, printer, job_id, first_seen_at, listed_at, printed_at,"
        " reported_at, changed_at) VALUES ('r1', 'reported', 'P', 7, '2026-03-01T08:00:00.000Z',"
        " '2026-03-01T08:00:09.000Z', '2026-03-01T08:00:05.000Z', '2026-03-01T08:00:08.000Z',"
        " '2026-03-01T08:00:08.000Z');"
        "INSERT INTO cards (attachment_id, state, decision, first_seen_at, listed_at, changed_at, last_error)"
        " VALUES ('u1', 'uncertain', 'reprint', '2026-03-02T09:00:00.000Z', NULL, '2026-03-02T09:10:00.000Z',"
        " 'x');"
        "INSERT INTO meta (key, value) VALUES ('events.next', '12');"
        "PRAGMA application_id=1517180022; PRAGMA user_version=2;");
  }
  // The SQL above spells the id out as a number. If the constant changed, the journal would refuse
  // the file as foreign, so the test stops here with the real reason.
  ASSERT_EQ(TCardJournal::ApplicationId, 1517180022);
  TCardJournal wJournal(Path(), 0600);
  EXPECT_EQ(TDatabase(Path(), false).QueryInt("PRAGMA user_version"), TCardJournal::SchemaVersion);
  // The table above is version 2, which is the last schema only while the current one is 3.
  // Raising SchemaVersion fails this line until the old table is brought forward too.
  EXPECT_EQ(TCardJournal::SchemaVersion, 3);

  const auto wR1 = wJournal.Find("r1");
  ASSERT_TRUE(wR1);
  EXPECT_EQ(wR1->State, TCardState::Reported);
  EXPECT_EQ(wR1->Printer, "P");
  EXPECT_EQ(wR1->JobId, 7);
  // The upgrade must not count as a change to the card: the stamp stays at 08:00:08 and does not
  // become the time of the upgrade.
  EXPECT_EQ(wR1->ChangedAt, QDateTime::fromString("2026-03-01T08:00:08.000Z", Qt::ISODateWithMs));
  EXPECT_EQ(wR1->ListedAt, QDateTime::fromString("2026-03-01T08:00:09.000Z", Qt::ISODateWithMs));
  // The value comes from first_seen_at, 08:00:00. Taking listed_at would give 08:00:09 here, and
  // nothing at all for u1, whose listed_at is NULL.
  EXPECT_EQ(wR1->FirstListedAt, QDateTime::fromString("2026-03-01T08:00:00.000Z", Qt::ISODateWithMs));
  EXPECT_EQ(wR1->UserName, QString());
  const auto wU1 = wJournal.Find("u1");
  ASSERT_TRUE(wU1);
  EXPECT_EQ(wU1->State, TCardState::Uncertain);
  EXPECT_EQ(wU1->Decision, TCardDecision::Reprint);
  EXPECT_EQ(wU1->LastError, "x");
  EXPECT_EQ(wU1->FirstListedAt, QDateTime::fromString("2026-03-02T09:00:00.000Z", Qt::ISODateWithMs));
  EXPECT_EQ(wJournal.Meta("events.next"), "12");
  // Its days, newest first, each with its cards.
  EXPECT_EQ(wJournal.Days(),
            (std::vector<QDate>{wU1->ChangedAt.toLocalTime().date(), wR1->ChangedAt.toLocalTime().date()}));
  // Days are local calendar days while the stamps are UTC, so the expected date is converted the
  // same way. At nine hours behind UTC, for example, r1's 08:00:08 on 1 March falls on 28
  // February.
  ASSERT_EQ(wJournal.DayCards(wR1->ChangedAt.toLocalTime().date()).size(), 1u);
  EXPECT_EQ(wJournal.DayCards(wR1->ChangedAt.toLocalTime().date())[0].AttachId, "r1");
}

// The poll's cards are recorded when first listed, and that moment stays;
// the holder is kept once known.
TEST_F(CardJournalTest, AListedCardKeepsItsFirstListingAndItsHolder) {
  TCardJournal wJournal(Path(), 0600);
  wJournal.NoteListed({"c1", "c2"}, QString());
  const auto wC1 = wJournal.Find("c1");
  ASSERT_TRUE(wC1);
  EXPECT_EQ(wC1->State, TCardState::Waiting);
  EXPECT_EQ(wC1->JobId, 0);
  EXPECT_EQ(wC1->LastError, QString());
  ASSERT_TRUE(wC1->FirstListedAt.isValid());
  EXPECT_EQ(wC1->FirstListedAt, wC1->ChangedAt);
  EXPECT_EQ(wC1->UserName, QString());

  // ListedAt is later required to be strictly greater than the first listing. Without the pause
  // both stamps could fall in the same millisecond.
  QThread::msleep(5);
  wJournal.NoteListed({"c1"}, "anna");
  wJournal.MarkListed({"c1"});
  wJournal.BeginSubmit("c1", "P", "m");
  wJournal.SetState("c1", TCardState::Printed);
  wJournal.SetState("c1", TCardState::Reported);
  // The card is already reported and its holder known, so another listing under a different name
  // must change neither, nor put the card back to waiting.
  wJournal.NoteListed({"c1"}, "bela");
  const auto wLater = wJournal.Find("c1");
  EXPECT_EQ(wLater->FirstListedAt, wC1->FirstListedAt) << "never moved";
  EXPECT_GT(wLater->ListedAt, wC1->FirstListedAt);
  EXPECT_EQ(wLater->UserName, "anna") << "a holder once known stays";
  EXPECT_EQ(wLater->State, TCardState::Reported);

  // A card first seen at its print is first listed then.
  wJournal.BeginSubmit("c3", "P", "m");
  EXPECT_EQ(wJournal.Find("c3")->FirstListedAt, wJournal.Find("c3")->ChangedAt);
  // What changed since a moment, oldest first.
  QStringList wSince;
  // The bound is inclusive: c1 is returned for its own ChangedAt. c2 last changed at the first
  // listing, before the pause, so it is left out.
  for (const TCardEntry& wEntry : wJournal.ChangedSince(wLater->ChangedAt))
    wSince << wEntry.AttachId;
  EXPECT_EQ(wSince, (QStringList{"c1", "c3"}));
  EXPECT_EQ(wJournal.LastChange(), wJournal.Find("c3")->ChangedAt);
}

// --- the folder lock ---

TEST(FolderLockTest, ASecondHolderIsRefusedAndChangesNothing) {
  QTemporaryDir wDir;
  const QString wFile = wDir.filePath("Zentavo.lock");
  TFolderLock wFirst;
  ASSERT_TRUE(wFirst.TryLock(wFile));
  EXPECT_EQ(ReadBytes(wFile), QByteArray::number(::getpid()) + '\n');
  // Contents and modification time are kept so that the refused attempt can be shown to have
  // written nothing, not even the same bytes again.
  const QByteArray wBefore = ReadBytes(wFile);
  const QDateTime wChanged = QFileInfo(wFile).lastModified();

  TFolderLock wSecond;
  // Both holders are in one process, so the lock has to conflict between two openings of the same
  // file. Per-process fcntl record locks would let the second one in.
  EXPECT_FALSE(wSecond.TryLock(wFile));
  EXPECT_EQ(wSecond.OwnerPid(), ::getpid());
  EXPECT_FALSE(wSecond.Locked());
  EXPECT_EQ(ReadBytes(wFile), wBefore);
  EXPECT_EQ(QFileInfo(wFile).lastModified(), wChanged);

  // Another process is kept out just the same.
  QProcess wFlock;
  // With --nonblock the tool fails at once instead of waiting, and if it did get the lock, the
  // command true would make the exit code 0. A missing tool fails the assertion on waitForFinished
  // instead.
  wFlock.start("flock", {"--nonblock", "--exclusive", wFile, "true"});
  ASSERT_TRUE(wFlock.waitForFinished(10000));
  EXPECT_NE(wFlock.exitCode(), 0);

  wFirst.Unlock();
  // The object that was refused before is used again, so a failed TryLock must leave it able to
  // try once more.
  EXPECT_TRUE(wSecond.TryLock(wFile)) << "free once the first one let go";
}
