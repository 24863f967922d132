// ZentavoStation --status on a scratch folder with a real journal: what it
// says, its exit code, its JSON, and that it neither takes the folder's
// lock nor writes to the journal.

#include "data/CardJournal.h"
#include "data/CardRoad.h"
#include "platform/Database.h"
#include "platform/FileHandle.h"
#include "platform/FolderLock.h"
#include "platform/Json.h"
#include "station/StationStatus.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Runs the built program with --status as a child process in a scratch folder and checks its text,
// JSON and exit code against a journal prepared there. WriteJournal lets TCardJournal create the
// database and then inserts rows by SQL, which gives a card any age; Status runs the program, and
// FolderState records the files so that two moments can be compared. The test process plays the
// running station by holding a TFolderLock on the same lock file, which is why the expected pid is
// its own. The last two tests turn to the lock itself and let starts and queries meet.
struct TCard {
  const char* Id;
  const char* State;
  qint64 ChangedAgoSecs = 0;   // negative: that many seconds before today began
  qint64 PrintedAgoSecs = -1;  // -1: not printed
  const char* Decision = "";
};

// ExitCode stays -1 when the program did not end normally. A real exit code is not negative, so
// such a run matches no expected value.
struct TRun {
  int ExitCode = -1;
  QString Out;
  QString Err;
};

class StationStatusTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The program is copied into the folder that holds the journal and the lock file, and is also
    // run from there.
    const QString wBuilt = QCoreApplication::applicationDirPath() + "/../ZentavoStation";
    ASSERT_TRUE(QFile::exists(wBuilt)) << wBuilt.toStdString();
    ASSERT_TRUE(QFile::copy(wBuilt, FFolder.filePath("ZentavoStation")));
    QFile::setPermissions(FFolder.filePath("ZentavoStation"), QFile::ExeOwner | QFile::ReadOwner);
  }

  QString JournalFile() const { return FFolder.filePath("Zentavo.db"); }
  QString LockFile() const { return FFolder.filePath("Zentavo.lock"); }

  // The journal as the station leaves it, the cards written straight
  // into it with the times the case needs.
  void WriteJournal(const std::vector<TCard>& pCards, const std::optional<TCycleOutcome>& pCycle) {
    { TCardJournal wJournal(JournalFile(), 0600); }
    // The journal object above lives in a block of its own, so the tables exist and its connection
    // is closed before this one opens the file.
    TDatabase wDb(JournalFile(), false);
    const QDateTime wNow = QDateTime::currentDateTimeUtc();
    // Today means the local day, while the stored times are UTC. Two hours east of Greenwich, the
    // day begins at 22:00 UTC of the day before.
    const QDateTime wDayStart = QDate::currentDate().startOfDay().toUTC();
    for (const TCard& wCard : pCards) {
      // A value of 60 gives a minute before now; -60 is added to the start of the day and gives
      // 23:59:00 yesterday, whatever the hour of the run.
      const QDateTime wChanged =
          wCard.ChangedAgoSecs >= 0 ? wNow.addSecs(-wCard.ChangedAgoSecs) : wDayStart.addSecs(wCard.ChangedAgoSecs);
      // ?3 stands twice, so one bound time fills both first_seen_at and changed_at: six columns
      // from five parameters.
      TStatement wInsert(wDb,
                         "INSERT INTO cards (attachment_id, state, first_seen_at, changed_at, printed_at, decision)"
                         " VALUES (?1, ?2, ?3, ?3, ?4, ?5)");
      wInsert.Bind(1, QString::fromLatin1(wCard.Id)).Bind(2, QString::fromLatin1(wCard.State));
      wInsert.Bind(3, wChanged.toString(Qt::ISODateWithMs));
      // Zero counts as printed just now; a negative value is stored as NULL, not as an empty text.
      if (wCard.PrintedAgoSecs >= 0)
        wInsert.Bind(4, wNow.addSecs(-wCard.PrintedAgoSecs).toString(Qt::ISODateWithMs));
      else
        wInsert.BindNull(4);
      wInsert.Bind(5, QString::fromLatin1(wCard.Decision)).Run();
    }
    // Without a cycle nothing is stored, which is how a journal looks before the first poll.
    if (pCycle) {
      TCardJournal wJournal(JournalFile(), 0600);
      wJournal.SetLastCycle(*pCycle);
    }
  }

  // On a timeout or a crash the result keeps its defaults, so the caller's exit code check fails
  // instead of reading a meaningless code.
  TRun Status(const QStringList& pArgs = {"--status"}) {
    QProcess wProcess;
    wProcess.setWorkingDirectory(FFolder.path());
    wProcess.start(FFolder.filePath("ZentavoStation"), pArgs);
    TRun wRun;
    if (!wProcess.waitForFinished(30000) || wProcess.exitStatus() != QProcess::NormalExit)
      return wRun;
    wRun.ExitCode = wProcess.exitCode();
    wRun.Out = QString::fromUtf8(wProcess.readAllStandardOutput());
    wRun.Err = QString::fromUtf8(wProcess.readAllStandardError());
    return wRun;
  }

  // Every file of the folder but the program: name, size, bytes' change time.
  QStringList FolderState() const {
    // The hash catches a rewrite that leaves size and time alone. Qt may seed qHash differently in
    // each process, so these lines can be compared within one run but not kept. The -shm file is
    // left out because readers change it too.
    QStringList wState;
    for (const QFileInfo& wFile : QDir(FFolder.path()).entryInfoList(QDir::Files | QDir::Hidden))
      if (wFile.fileName() != "ZentavoStation" && !wFile.fileName().endsWith("-shm"))
        wState << wFile.fileName() + u' ' + QString::number(wFile.size()) + u' ' +
                      wFile.lastModified().toString(Qt::ISODateWithMs) + u' ' +
                      QString::number(qHash(ReadBytes(wFile.filePath())));
    return wState;
  }

  QTemporaryDir FFolder;
};

// The second field is the number of cards the cycle printed, the third its failure text; an empty
// text means the cycle succeeded.
const TCycleOutcome cCleanCycle{QDateTime::currentDateTimeUtc(), 2, QString()};

// Running decides whether the test holds the folder's lock during the query. An empty Cycle means
// that none was ever recorded, and Says may stand anywhere in the output.
struct TStatusCase {
  const char* Name;
  std::vector<TCard> Cards;
  bool Running;
  std::optional<TCycleOutcome> Cycle;
  int Exit;
  const char* Says;
};

// GoogleTest finds this overload by the argument's type; without it, a failure would show the
// struct as raw bytes.
void PrintTo(const TStatusCase& pCase, std::ostream* pOut) {
  *pOut << pCase.Name;
}

class StationStatusCaseTest : public StationStatusTest, public ::testing::WithParamInterface<TStatusCase> {};

TEST_P(StationStatusCaseTest, TellsWhetherAPersonIsNeededByItsExitCode) {
  const TStatusCase& wCase = GetParam();
  WriteJournal(wCase.Cards, wCase.Cycle);
  // Declared outside the if, so that the lock is still held while Status runs.
  TFolderLock wStation;  // the running program, when the case has one
  if (wCase.Running) {
    ASSERT_TRUE(wStation.TryLock(LockFile()));
  }

  const TRun wRun = Status();
  EXPECT_EQ(wRun.ExitCode, wCase.Exit) << wRun.Out.toStdString() << wRun.Err.toStdString();
  EXPECT_TRUE(wRun.Out.contains(QString::fromUtf8(wCase.Says))) << wRun.Out.toStdString();
  // The lock's holder is this test process, so the child has to report the test's pid and not its
  // own.
  const QString wFirstLine = wCase.Running ? QStringLiteral("Állomás: fut (folyamat: %1)\n").arg(::getpid())
                                           : QStringLiteral("Állomás: ebben a mappában nem fut");
  EXPECT_TRUE(wRun.Out.startsWith(wFirstLine)) << wRun.Out.toStdString();
}

// The cases stand 60 seconds either side of the limit, so the time between writing the journal and
// querying it, with a 30 second cap on the query, does not move a card across.
constexpr qint64 cOverdue = TCardRoad::ReportOverdueSecs;

// Each name becomes part of a test name, so it has to be unique and made of letters, digits or
// underscores. The pairs show what tips the result: u1 needs a person while its decision is empty
// and no longer once it is "printed", and a station that is not running outranks a waiting card in
// the exit code but not in the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, StationStatusCaseTest,
    ::testing::Values(
        TStatusCase{
            "AllWell", {{"a1", "reported"}}, true, cCleanCycle, stationstatus::ExitOk, "Döntésre vár: 0 kártya"},
        TStatusCase{"NotRunning",
                    {{"a1", "reported"}},
                    false,
                    cCleanCycle,
                    stationstatus::ExitNotRunning,
                    "Állomás: ebben a mappában nem fut"},
        TStatusCase{"Uncertain",
                    {{"u1", "uncertain"}},
                    true,
                    cCleanCycle,
                    stationstatus::ExitNeedsPerson,
                    "Döntésre vár: 1 kártya (u1)"},
        TStatusCase{"UncertainAlreadyDecided",
                    {{"u1", "uncertain", 0, -1, "printed"}},
                    true,
                    cCleanCycle,
                    stationstatus::ExitOk,
                    "Döntésre vár: 0 kártya"},
        TStatusCase{"OverdueReport",
                    {{"p1", "printed", cOverdue + 60, cOverdue + 60}},
                    true,
                    cCleanCycle,
                    stationstatus::ExitNeedsPerson,
                    "Késő jelentés: 1 kártya (p1)"},
        TStatusCase{"ReportNotYetOverdue",
                    {{"p1", "printed", cOverdue - 60, cOverdue - 60}},
                    true,
                    cCleanCycle,
                    stationstatus::ExitOk,
                    "Késő jelentés: 0 kártya"},
        TStatusCase{"LastCycleFailed",
                    {},
                    true,
                    TCycleOutcome{QDateTime::currentDateTimeUtc(), 0, QStringLiteral("A lekérés sikertelen")},
                    stationstatus::ExitLastCycleFailed,
                    ", utolsó hiba: A lekérés sikertelen"},
        TStatusCase{"NoCycleYet",
                    {},
                    true,
                    std::nullopt,
                    stationstatus::ExitLastCycleFailed,
                    "Utolsó lekérdezés: még nem volt"},
        TStatusCase{"NotRunningOutranksAPersonNeeded",
                    {{"u1", "uncertain"}},
                    false,
                    cCleanCycle,
                    stationstatus::ExitNotRunning,
                    "Döntésre vár: 1 kártya (u1)"}),
    [](const ::testing::TestParamInfo<TStatusCase>& pInfo) { return std::string(pInfo.param.Name); });

TEST_F(StationStatusTest, WithoutAJournalSaysSoAndCreatesNothing) {
  // Both forms run in the same folder, so the second pass also starts from whatever the first left
  // behind.
  for (const QStringList& wArgs : {QStringList{"--status"}, QStringList{"--status", "--json"}}) {
    const TRun wRun = Status(wArgs);
    EXPECT_EQ(wRun.ExitCode, stationstatus::ExitNoJournal);
    EXPECT_TRUE(wRun.Out.contains(QStringLiteral("Nincs kártyanapló: ") + JournalFile())) << wRun.Out.toStdString();
    // The whole listing is compared, so an empty database or a lock file made by the query would
    // fail here.
    EXPECT_EQ(QDir(FFolder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"ZentavoStation"});
  }
}

TEST_F(StationStatusTest, AJournalOfAnotherProgramIsNoJournal) {
  // The text lacks the header of an SQLite file. The exit code is the same as for a missing
  // journal, and the message tells the two apart.
  WriteBytes(JournalFile(), "not a database, not ours");
  const TRun wRun = Status();
  EXPECT_EQ(wRun.ExitCode, stationstatus::ExitNoJournal);
  EXPECT_TRUE(wRun.Out.contains(QStringLiteral("nem a Zentavo kártyanaplója"))) << wRun.Out.toStdString();
}

// Only the cards that changed today count; the text and the JSON give the
// same figures.
TEST_F(StationStatusTest, CountsTodaysCardsAndTheJsonGivesTheSameFigures) {
  // Printing counts s1 and s2 together, printed counts p1 and o1, and reported r1 and r2.
  // Uncertain counts u1 and also u2, although u2 is already decided, because this line goes by
  // state alone. Closed is 0, as c9 changed yesterday.
  WriteJournal({{"w1", "waiting"},
                {"s1", "submitting", 10},
                {"s2", "submitted", 20},
                {"p1", "printed", 30, 30},
                {"r1", "reported", 40},
                {"r2", "reported", 50},
                {"u1", "uncertain", 60},
                {"u2", "uncertain", 70, -1, "reprint"},
                {"o1", "printed", 80, cOverdue + 60},
                // yesterday
                {"w9", "waiting", -60},
                {"r9", "reported", -3600},
                {"c9", "closed", -10},
                {"u9", "uncertain", -120}},
               TCycleOutcome{QDateTime::currentDateTimeUtc().addSecs(-5), 3, QString()});
  TFolderLock wStation;
  ASSERT_TRUE(wStation.TryLock(LockFile()));

  const TRun wText = Status();
  EXPECT_EQ(wText.ExitCode, stationstatus::ExitNeedsPerson);
  EXPECT_TRUE(
      wText.Out.contains(QStringLiteral("változott kártyák: várakozik: 1, nyomtatás alatt: 2, kinyomtatva: 2, "
                                        "megjelölve: 2, döntésre vár: 2, lezárva: 0")))
      << wText.Out.toStdString();
  // This 3 comes from the recorded cycle, not from counting cards, of which just two are in the
  // printed state.
  EXPECT_TRUE(wText.Out.contains(QStringLiteral("kinyomtatott kártya: 3, hiba nélkül"))) << wText.Out.toStdString();
  // Waiting for a decision has no day limit but leaves out decided cards: u9 from yesterday is in
  // and u2 is not. The figure equals the 2 of today's line, yet it covers different cards.
  EXPECT_TRUE(wText.Out.contains(QStringLiteral("Döntésre vár: 2 kártya (u9, u1)"))) << wText.Out.toStdString();
  // Lateness runs from the printing time: o1 changed 80 seconds ago but was printed past the
  // limit, while p1 was printed 30 seconds ago.
  EXPECT_TRUE(wText.Out.contains(QStringLiteral("Késő jelentés: 1 kártya (o1)"))) << wText.Out.toStdString();

  const TRun wJsonRun = Status({"--status", "--json"});
  EXPECT_EQ(wJsonRun.ExitCode, wText.ExitCode);
  const auto wDoc = TJsonDocument::Parse(wJsonRun.Out.trimmed());
  ASSERT_TRUE(wDoc) << wJsonRun.Out.toStdString();
  const TJsonValue wRoot = wDoc->Root();
  EXPECT_EQ(wRoot.Member("running").Kind(), TJsonKind::True);
  EXPECT_EQ(wRoot.Member("pid").Text(), QString::number(::getpid()));
  EXPECT_EQ(wRoot.Member("exitCode").Text(), QString::number(stationstatus::ExitNeedsPerson));
  EXPECT_EQ(wRoot.Member("lastCycle").Member("printed").Text(), "3");
  EXPECT_EQ(wRoot.Member("lastCycle").Member("failure").Text(), "");
  // The JSON keeps submitting and submitted apart, one each, where the text adds them up to 2.
  const std::pair<const char*, const char*> wToday[] = {{"waiting", "1"}, {"submitting", "1"}, {"submitted", "1"},
                                                        {"printed", "2"}, {"reported", "2"},   {"uncertain", "2"},
                                                        {"closed", "0"}};
  for (const auto& [wState, wCount] : wToday)
    EXPECT_EQ(wRoot.Member("today").Member(wState).Text(), wCount) << wState;
  const TJsonValue wAwaiting = wRoot.Member("awaitingDecision");
  // Fatal, because the lines below read items 0 and 1.
  ASSERT_EQ(wAwaiting.Count(), 2);
  EXPECT_EQ(wAwaiting.Item(0).Text(), "u9");  // the oldest change first
  EXPECT_EQ(wAwaiting.Item(1).Text(), "u1");
  ASSERT_EQ(wRoot.Member("overdueReports").Count(), 1);
  EXPECT_EQ(wRoot.Member("overdueReports").Item(0).Text(), "o1");
}

// A journal in use, its WAL not yet folded in: --status reads what the
// writer committed and changes no file (the -shm, the readers' shared
// memory, aside).
TEST_F(StationStatusTest, ReadsARunningStationsJournalWithoutWritingToIt) {
  WriteJournal({{"u1", "uncertain"}}, cCleanCycle);
  TFolderLock wStation;
  ASSERT_TRUE(wStation.TryLock(LockFile()));
  // Has to stay open until the end: SQLite folds the WAL into the database and deletes it when the
  // last connection closes, and the case would be gone.
  TCardJournal wWriter(JournalFile(), 0600);
  wWriter.BeginSubmit(QStringLiteral("n1"), QStringLiteral("ZentavoCard"), QStringLiteral("m1"));
  ASSERT_TRUE(QFile::exists(JournalFile() + "-wal"));
  // Taken after the writer's last change, so a difference found later comes from the query.
  const QStringList wBefore = FolderState();

  const TRun wRun = Status();
  // WriteJournal stored just an uncertain card, so this 1 can only be n1, read from the WAL.
  EXPECT_TRUE(wRun.Out.contains(QStringLiteral("nyomtatás alatt: 1"))) << "the WAL's card: " << wRun.Out.toStdString();
  EXPECT_EQ(FolderState(), wBefore);
}

TEST_F(StationStatusTest, ReadsAStoppedStationsJournalWithoutMakingAnyFile) {
  WriteJournal({{"u1", "uncertain"}}, cCleanCycle);
  // WriteJournal has closed its connections by now, so the database stands alone, as after an
  // orderly stop.
  ASSERT_FALSE(QFile::exists(JournalFile() + "-wal"));
  TFolderLock wEarlier;  // a station ran here once: its lock file stays
  ASSERT_TRUE(wEarlier.TryLock(LockFile()));
  wEarlier.Unlock();
  const QStringList wBefore = FolderState();
  // FolderState skips the -shm file, so the plain names are compared as well: with no writer open,
  // a -shm left by the query would show here.
  const QStringList wNames = QDir(FFolder.path()).entryList(QDir::Files | QDir::Hidden);

  const TRun wRun = Status({"--status", "--json"});
  EXPECT_EQ(wRun.ExitCode, stationstatus::ExitNotRunning) << wRun.Out.toStdString();
  EXPECT_TRUE(wRun.Out.contains("\"pid\":null")) << "a stale number in the lock file is no station";
  EXPECT_EQ(FolderState(), wBefore);
  EXPECT_EQ(QDir(FFolder.path()).entryList(QDir::Files | QDir::Hidden), wNames);
}

// The lock is asked, never held: a station that starts while queries run
// gets it every time.
TEST_F(StationStatusTest, AStationStartingWhileQueriesRunGetsTheLock) {
  WriteJournal({}, cCleanCycle);
  // Taking and releasing the lock once leaves a lock file, so the queries find one to ask from the
  // first round on.
  TFolderLock wEarlier;
  ASSERT_TRUE(wEarlier.TryLock(LockFile()));
  wEarlier.Unlock();

  // A QProcess can be neither copied nor moved, so the vector holds pointers.
  std::vector<std::unique_ptr<QProcess>> wQueries;
  for (int i = 0; i < 6; ++i) {
    wQueries.push_back(std::make_unique<QProcess>());
    wQueries.back()->setWorkingDirectory(FFolder.path());
  }
  int wStarts = 0;
  int wRefused = 0;
  for (int wRound = 0; wRound < 5; ++wRound) {
    // start does not wait for the program to end, so the six queries of a round overlap.
    for (auto& wQuery : wQueries)
      wQuery->start(FFolder.filePath("ZentavoStation"), {"--status"});
    bool wAnyRunning = true;
    while (wAnyRunning) {
      // Goes out of scope at the end of each pass, which frees the lock; the loop thus starts and
      // stops a station over and over while the queries run.
      TFolderLock wStation;
      ++wStarts;
      if (!wStation.TryLock(LockFile()))
        ++wRefused;
      wAnyRunning = false;
      // No event loop runs here, so state() would not change by itself; waitForFinished(0) lets
      // QProcess notice an exit without blocking. After the first query found running, the others
      // are left for a later pass.
      for (auto& wQuery : wQueries)
        wAnyRunning = wAnyRunning || (wQuery->state() != QProcess::NotRunning && !wQuery->waitForFinished(0));
    }
    for (auto& wQuery : wQueries) {
      // Each saw the folder free, or the test's lock of that moment.
      wQuery->waitForFinished(30000);
      EXPECT_EQ(wQuery->state(), QProcess::NotRunning);
      // The exit code is not checked, because it depends on whether the test held the lock at that
      // instant.
      EXPECT_EQ(wQuery->exitStatus(), QProcess::NormalExit);
      EXPECT_TRUE(wQuery->readAllStandardOutput().contains("Állomás:"));
    }
  }
  // Five rounds give five starts even if the queries end at once. A sixth means that at least one
  // start was tried while a query might still be running.
  EXPECT_GT(wStarts, 5);
  EXPECT_EQ(wRefused, 0) << "of " << wStarts << " starts";
}

// The instant a query holds its shared lock, a start waits it out rather
// than refusing; a program's lock that stays is still refused.
TEST_F(StationStatusTest, AStartMeetingAQuerysInstantWaitsItOut) {
  // Makes the lock file, which the open below needs because it does not create one.
  TFolderLock wEarlier;
  ASSERT_TRUE(wEarlier.TryLock(LockFile()));
  wEarlier.Unlock();
  TFileHandle wQuery(::open(LockFile().toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC));
  // Locks taken with flock belong to the opened file, so this shared lock stands in the way of an
  // exclusive one even within the same process. LOCK_NB makes a failure show at once instead of
  // hanging.
  ASSERT_EQ(::flock(wQuery.Fd(), LOCK_SH | LOCK_NB), 0);
  // The lock is held for 60 milliseconds, so TryLock below succeeds only if it keeps trying for
  // longer than that. The thread uses wQuery by reference and is joined before wQuery goes.
  std::thread wRelease([&wQuery] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ::flock(wQuery.Fd(), LOCK_UN);
  });
  TFolderLock wStation;
  EXPECT_TRUE(wStation.TryLock(LockFile()));
  wRelease.join();

  // wStation still holds the lock, so a second object is refused although it lives in the same
  // process, and it can then name the holder's pid.
  TFolderLock wSecond;
  EXPECT_FALSE(wSecond.TryLock(LockFile()));
  EXPECT_EQ(wSecond.OwnerPid(), ::getpid());
}

}  // namespace
