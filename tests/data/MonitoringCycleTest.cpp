// The monitoring cycle against the simulator and the private cupsd: every
// card printed once, reported once, and only when the printer finished it.
#include "data/CardJournal.h"
#include "data/dmData.h"
#include "platform/Database.h"
#include "platform/Printers.h"
#include "platform/RegionalFormats.h"
#include "platform/Spooler.h"
#include "tools/print-service-sim/CardPdf.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include "tests/support/CycleFixture.h"
#include "tests/support/PrintTestSupport.h"
#include "tests/support/SimSupport.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace printtest;
using namespace cycletest;

namespace {

// The lines of a card printed before whose report is sent again.
QStringList ReportAgainLines(const QString& pId, bool pAccepted) {
  QStringList wLines{Csatolmany(pId, "már ki lett nyomtatva, a megjelölés újra indul"),
                     QStringLiteral("Nyomtatottként megjelölés indítása")};
  if (pAccepted)
    wLines << Csatolmany(pId, "nyomtatottként megjelölve");
  else
    wLines << QStringLiteral("Hibás lekérés! Hiba: ") << Csatolmany(pId, "nyomtatottként megjelölése nem sikerült!");
  return wLines;
}

class MonitoringCycleTest : public TCycleFixture {
protected:
  void MonitoredUsers() override { AddTableUser(FData->mdaMonitoredUsers, "bela", QStringLiteral("Nagy Béla")); }

  TCardState State(const QString& pId) const {
    const auto wEntry = FData->Journal()->Find(pId);
    return wEntry ? wEntry->State : TCardState::Waiting;
  }

  static void WaitUntilQueueIsEmpty() {
    QDeadlineTimer wDeadline(60000);
    while (!wDeadline.hasExpired()) {
      TSpooler wSpooler;
      std::vector<TSpoolJob> wJobs;
      if (wSpooler.Open(CardQueue) && wSpooler.ReadJobs(wJobs) && wJobs.empty())
        return;
      QThread::msleep(50);
    }
    FAIL() << "the card printer's queue did not empty within a minute";
  }

  QStringList TempFiles() const { return QDir(FScratch.Path("temp")).entryList(QDir::Files | QDir::NoDotAndDotDot); }
};

}  // namespace

TEST_F(MonitoringCycleTest, ABacklogIsPrintedInOneCycleOneDownloadACard) {
  SetJobDelay(CardQueue, 0.3);
  for (const char* wId : {"c1", "c2", "c3", "c4"})
    AddCard(wId);
  AddCard("1234", "bela", true);
  FSim.AddCard({"x9", false, "cecil", "x.pdf", "%PDF"});  // not monitored: never listed

  // Each card waits for its own job before the next one meets the queue.
  QStringList wExpected = Poll(5);
  for (const char* wId : {"c1", "c2", "c3", "c4", "1234"})
    wExpected << PrintedCardLines(wId);
  EXPECT_EQ(Cycle(), wExpected);
  EXPECT_EQ(FSim.PrintedIds(), (QStringList{"c1", "c2", "c3", "c4", "1234"}));
  EXPECT_EQ(Requests("GET /api/attachments/download/"), 5) << "one download a card";
  EXPECT_EQ(CapturedCount(CardQueue), 5) << "every report came after its card was out";
  const QStringList wCards = WaitForCaptures(CardQueue, 5);
  EXPECT_EQ(CapturedTitle(wCards[0]), QStringLiteral("EHIC c1 - anna")) << "the job is named after the PDF's title";
  EXPECT_TRUE(PdfPageText(wCards[4], 1).contains(QStringLiteral("1234")));
  for (const char* wId : {"c1", "c2", "c3", "c4", "1234"})
    EXPECT_EQ(State(wId), TCardState::Reported) << wId;
  EXPECT_TRUE(TempFiles().isEmpty()) << "every downloaded file is deleted";

  EXPECT_TRUE(Cycle().isEmpty()) << "nothing waiting: not a line";
}

TEST_F(MonitoringCycleTest, AStationThatRunsForMonthsPrunesItsJournalOnceADay) {
  TTestClock wClock(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
  AddCard("old");
  Cycle();
  ASSERT_EQ(State("old"), TCardState::Reported);
  // Its row made as old as any the journal lets go.
  TDatabase(TdtmData::JournalFileName(), false)
      .Exec("UPDATE cards SET changed_at = '2020-01-01T00:00:00.000Z', listed_at = NULL");

  Cycle();
  EXPECT_TRUE(FData->Journal()->Find("old")) << "once a day, not at every cycle";
  wClock.Set(QDateTime(QDate(2026, 3, 3), QTime(0, 0, 10)));
  Cycle();
  EXPECT_FALSE(FData->Journal()->Find("old")) << "the day's first cycle prunes without a new start";
}

TEST_F(MonitoringCycleTest, AForeignJobInTheQueueHoldsTheCycleBeforeAnyDownload) {
  AddCard("c1");
  AddCard("c2", "bela");
  const int wForeign = SubmitHeldJob(CardQueue, QStringLiteral("someone else's job"));

  EXPECT_EQ(Cycle(),
            (Poll(2) << QStringLiteral("A nyomtató nem áll készen") << Csatolmany("c1", "nyomtatása nem sikerült")));
  EXPECT_EQ(FSim.Requests().size(), 1) << "no card was fetched";
  EXPECT_EQ(FData->Journal()->Find("c1")->State, TCardState::Waiting) << "listed, nothing sent";

  ReleaseJob(wForeign);
  WaitUntilQueueIsEmpty();
  EXPECT_EQ(Cycle(), Poll(2) << PrintedCardLines("c1") << PrintedCardLines("c2"));
}

TEST_F(MonitoringCycleTest, AFailedReportIsSentAgainAndTheCardIsNotPrintedAgain) {
  AddCard("b");
  AddCard("a");
  FSim.Script("/api/attachments/download/a", SimReply("gone", 404, "Not Found"));
  FSim.Script("/api/print-controller/b/printed", SimReply("", 503, "Service Unavailable"));
  FSim.Script("/api/print-controller/b/printed", SimReply("", 502, "Bad Gateway"));

  QStringList wExpected = Poll(2);
  wExpected << PrintedCardLines("b").mid(0, 4) << QStringLiteral("Hibás lekérés! Hiba: ")
            << Csatolmany("b", "nyomtatottként megjelölése nem sikerült!");
  wExpected << QStringLiteral("Nyomtatandó fájl letöltése (a)") << QStringLiteral("Hibás lekérés! Hiba: gone")
            << Csatolmany("a", "letöltése nem sikerült");
  EXPECT_EQ(Cycle(), wExpected);
  EXPECT_EQ(State("b"), TCardState::Printed);
  EXPECT_TRUE(TempFiles().isEmpty()) << "the printed card's file goes although the report failed";

  // Listed again: only the report goes again, twice, until it is taken.
  EXPECT_EQ(Cycle(), (Poll(2) << ReportAgainLines("b", false) << PrintedCardLines("a")));
  EXPECT_EQ(Cycle(), Poll(1) << ReportAgainLines("b", true));
  EXPECT_EQ(State("b"), TCardState::Reported);
  EXPECT_EQ(Requests("GET /api/attachments/download/b"), 1);
  EXPECT_EQ(CapturedCount(CardQueue), 2);
  EXPECT_EQ(FSim.PrintedCount("b"), 1);
  EXPECT_TRUE(Cycle().isEmpty());
}

TEST_F(MonitoringCycleTest, AJobThePrinterCancelsIsNotReportedAndPrintedAgain) {
  AddCard("c1");
  SetNextJobOutcome(CardQueue, QStringLiteral("cancel"));

  const QStringList wLines = Cycle();
  ASSERT_EQ(wLines.size(), 5) << wLines.join('\n').toStdString();
  EXPECT_EQ(wLines.mid(0, 3), Poll(1) << PrintedCardLines("c1").mid(0, 2));
  // The printer's own words, then the card's line.
  EXPECT_TRUE(wLines[3].endsWith(QStringLiteral("nyomtatási feladat nem készült el: the printer cancelled the job")))
      << wLines[3].toStdString();
  EXPECT_EQ(wLines[4], Csatolmany("c1", "nyomtatása nem sikerült"));
  EXPECT_FALSE(FSim.IsPrinted("c1"));
  EXPECT_EQ(State("c1"), TCardState::Waiting);
  EXPECT_EQ(CapturedCount(CardQueue), 0);

  EXPECT_EQ(Cycle(), Poll(1) << PrintedCardLines("c1"));
  EXPECT_EQ(CapturedCount(CardQueue), 1);
  EXPECT_EQ(FSim.PrintedCount("c1"), 1);
}

TEST_F(MonitoringCycleTest, ARestartBetweenPrintAndReportDoesNotPrintAgain) {
  AddCard("c1");
  FSim.Script("/api/print-controller/c1/printed", SimReply("", 503, "Service Unavailable"));
  Cycle();
  ASSERT_EQ(State("c1"), TCardState::Printed);

  StartDataModule();  // the program again, in the same folder
  EXPECT_EQ(Cycle(), Poll(1) << ReportAgainLines("c1", true));
  EXPECT_EQ(CapturedCount(CardQueue), 1);
  EXPECT_EQ(FSim.PrintedCount("c1"), 1);
}

// A stop at once (the program closing) while the printer works ends the
// wait at once; the job stays in the queue and the journal, and the next
// start follows it.
TEST_F(MonitoringCycleTest, AStopAtOnceDuringTheWaitLeavesTheJobToTheNextStart) {
  AddCard("c1");
  AddCard("c2");
  SetJobDelay(CardQueue, 4);
  {
    const TAfter wStop(800, [this] { FData->RequestStop(TStopRequest::Now); });
    EXPECT_EQ(Cycle(), Poll(2) << PrintedCardLines("c1").mid(0, 2));
  }
  FData->RequestStop(TStopRequest::None);
  const auto wEntry = FData->Journal()->Find("c1");
  ASSERT_TRUE(wEntry);
  EXPECT_EQ(wEntry->State, TCardState::Submitted);
  TSpooler wSpooler;
  TJobStatus wJob;
  ASSERT_TRUE(wSpooler.Open(CardQueue) && wSpooler.ReadJob(wEntry->JobId, wJob));
  EXPECT_TRUE(wJob.Active()) << "the wait ended before the printer finished";
  EXPECT_EQ(Requests("GET /api/attachments/download/c2"), 0) << "no further card after a stop";

  StartDataModule();
  // Still at the printer: the card waits without a download.
  EXPECT_EQ(Cycle(), Poll(2) << Csatolmany("c1", "nyomtatása folyamatban"));
  WaitForCaptures(CardQueue, 1);
  WaitUntilQueueIsEmpty();
  SetJobDelay(CardQueue, 0);
  EXPECT_EQ(Cycle(), (QStringList{Csatolmany("c1", "ki lett nyomtatva")} << PrintedCardLines("c1").mid(3) << Poll(1)
                                                                         << PrintedCardLines("c2")));
  EXPECT_EQ(State("c1"), TCardState::Reported);
  EXPECT_EQ(Requests("GET /api/attachments/download/c1"), 1);
  EXPECT_EQ(CapturedCount(CardQueue), 2);
  EXPECT_EQ(FSim.PrintedCount("c1"), 1);
}

// The stop button while the card's job is at a slow printer: no further
// poll and no further card, but the card in hand is followed until it
// comes out, and reported then. With the printer stopped it is not waited
// for: the job stays, and a later start takes it up.
TEST_F(MonitoringCycleTest, AStopAfterTheCardFinishesTheCardInHandUnlessThePrinterIsStopped) {
  AddCard("c1");
  AddCard("c2");
  SetJobDelay(CardQueue, 2);
  QElapsedTimer wClock;
  wClock.start();
  QStringList wLines;
  {
    const TAfter wStop(600, [this] { FData->RequestStop(TStopRequest::AfterCard); });
    wLines = Cycle();
  }
  EXPECT_EQ(wLines, Poll(2) << PrintedCardLines("c1"));
  EXPECT_EQ(State("c1"), TCardState::Reported);
  EXPECT_EQ(FSim.PrintedCount("c1"), 1);
  EXPECT_EQ(Requests("GET /api/attachments/download/c2"), 0) << "no further card after a stop";
  EXPECT_EQ(Requests("POST /api/print-controller/get-ehic"), 1);
  // Reported soon after it came out: the wait was not cut short nor left to time out.
  EXPECT_LT(wClock.elapsed(), 15000);

  FData->RequestStop(TStopRequest::None);
  SetJobDelay(CardQueue, 0);
  DisableQueue(CardQueue);
  {
    const TAfter wStop(600, [this] { FData->RequestStop(TStopRequest::AfterCard); });
    wLines = Cycle();
  }
  EXPECT_EQ(wLines, (Poll(1) << PrintedCardLines("c2").mid(0, 2)
                             << QStringLiteral("A nyomtató (ZentavoCard) állapota: le van állítva")));
  EXPECT_EQ(State("c2"), TCardState::Submitted) << "left in the queue and the journal";
  FData->RequestStop(TStopRequest::None);
  RunTool("cupsenable", {CardQueue});
  WaitForCaptures(CardQueue, 2);
  WaitUntilQueueIsEmpty();
  EXPECT_EQ(Cycle(), (QStringList{Csatolmany("c2", "ki lett nyomtatva")} << PrintedCardLines("c2").mid(3)));
  EXPECT_EQ(FSim.PrintedCount("c2"), 1);
}

// The program ended after the scheduler made the job but before the
// journal learnt its number: the job's mark finds it.
TEST_F(MonitoringCycleTest, AJobMadeJustBeforeACrashIsFoundByItsMark) {
  AddCard("c1");
  AddCard("c2");
  ASSERT_TRUE(FData->OpenJournal());
  FData->Journal()->BeginSubmit("c1", CardQueue, "mark-of-c1");
  FData->Journal()->BeginSubmit("c2", CardQueue, "mark-that-never-reached-the-scheduler");
  const QString wPdf = FScratch.Path("c1.pdf");
  WriteBytes(wPdf, MakeCardPdf({"anna", "anna", "c1", "P"}));
  RunTool("lp", {"-d", CardQueue, "-o", "zentavo-card=mark-of-c1", wPdf});
  WaitForCaptures(CardQueue, 1);
  WaitUntilQueueIsEmpty();

  StartDataModule();
  EXPECT_EQ(Cycle(), (QStringList{Csatolmany("c1", "ki lett nyomtatva")} << PrintedCardLines("c1").mid(3) << Poll(1)
                                                                         << PrintedCardLines("c2")));
  EXPECT_EQ(Requests("GET /api/attachments/download/c1"), 0);
  EXPECT_EQ(CapturedCount(CardQueue), 2);
}

TEST_F(MonitoringCycleTest, AJobThatOutlastsTheTimeoutStaysAndIsLookedAtFirst) {
  WriteSettings("[PRINTER]\nJOBTIMEOUT=1\n");
  AddCard("c1");
  AddCard("c2");
  DisableQueue(CardQueue);
  const QString cStopped = QStringLiteral("A nyomtató (ZentavoCard) állapota: le van állítva");

  QStringList wLines = Cycle();
  EXPECT_EQ(wLines, Poll(2) << PrintedCardLines("c1").mid(0, 2) << cStopped << wLines.value(4));
  EXPECT_TRUE(wLines.value(4).startsWith(Csatolmany("c1", "nyomtatása 1 másodperc alatt nem fejeződött be")))
      << wLines.value(4).toStdString();
  EXPECT_EQ(State("c1"), TCardState::Submitted);
  EXPECT_EQ(Requests("GET /api/attachments/download/c2"), 0);

  // The job still waits: the card is not fetched again, nothing else prints.
  EXPECT_EQ(Cycle(), (QStringList{cStopped} << Poll(2) << Csatolmany("c1", "nyomtatása folyamatban")));

  RunTool("cupsenable", {CardQueue});
  WaitForCaptures(CardQueue, 1);
  WaitUntilQueueIsEmpty();
  EXPECT_EQ(Cycle(), (QStringList{Csatolmany("c1", "ki lett nyomtatva")} << PrintedCardLines("c1").mid(3) << Poll(1)
                                                                         << PrintedCardLines("c2")));
  EXPECT_EQ(Requests("GET /api/attachments/download/c1"), 1);
  EXPECT_EQ(CapturedCount(CardQueue), 2);
}

// Stopping the printer while it works on a card, then starting it again:
// one card comes out and one report goes.
TEST_F(MonitoringCycleTest, APrinterStoppedMidCardGivesOneCardAndOneReport) {
  AddCard("c1");
  SetJobDelay(CardQueue, 2);
  const TAfter wDisable(700, [] { DisableQueue(CardQueue); });
  const TAfter wEnable(2000, [] { RunTool("cupsenable", {CardQueue}); });
  const QStringList wLines = Cycle();
  QStringList wExpected = Poll(1) << PrintedCardLines("c1");
  wExpected.insert(3, QStringLiteral("A nyomtató (ZentavoCard) állapota: le van állítva"));
  EXPECT_EQ(wLines, wExpected);
  EXPECT_EQ(CapturedCount(CardQueue), 1);
  EXPECT_EQ(FSim.PrintedCount("c1"), 1);
}

// A scheduler stopped while it printed the card comes back with the job
// waiting, but never runs it again: the job is cancelled, so it can never
// come out after all. It had started, so whether a card came out nobody can
// tell: the card waits for the operator and is not printed again.
TEST_F(MonitoringCycleTest, AJobTheSchedulerNoLongerRunsIsCancelledAndLeftToTheOperator) {
  AddCard("c1");
  SetJobDelay(CardQueue, 3);
  const TAfter wStop(1000, [] { StopScheduler(); });
  const TAfter wStart(1600, [] { StartScheduler(); });
  const QStringList wLines = Cycle();
  ASSERT_EQ(wLines.size(), 4) << wLines.join('\n').toStdString();
  EXPECT_EQ(wLines.mid(0, 3), Poll(1) << PrintedCardLines("c1").mid(0, 2));
  EXPECT_TRUE(wLines[3].startsWith(QStringLiteral("A(z) c1 azonosítójú csatolmány sorsa nem állapítható meg (")))
      << wLines[3].toStdString();
  EXPECT_TRUE(wLines[3].endsWith(QStringLiteral("): döntésre vár"))) << wLines[3].toStdString();
  EXPECT_EQ(State("c1"), TCardState::Uncertain);
  TSpooler wSpooler;
  TJobStatus wJob;
  ASSERT_TRUE(wSpooler.ReadJob(FData->Journal()->Find("c1")->JobId, wJob));
  EXPECT_FALSE(wJob.Active()) << "the job was cancelled";

  SetJobDelay(CardQueue, 0);
  EXPECT_EQ(Cycle(), Poll(1)) << "listed again, it waits for the decision";
  QThread::msleep(500);
  EXPECT_EQ(CapturedCount(CardQueue), 0);
  EXPECT_FALSE(FSim.IsPrinted("c1"));
}

TEST_F(MonitoringCycleTest, AJournalThatCannotBeUsedStopsEverythingWithOneLine) {
  struct TCase {
    const char* Name;
    std::function<void(const QString&)> Make;
    const char* Says;
  };
  const TCase wCases[] = {
      {"another program's database",
       [](const QString& pPath) { TDatabase(pPath, true).Exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)"); },
       "nem a Zentavo kártyanaplója"},
      {"not a database", [](const QString& pPath) { WriteBytes(pPath, QByteArray(4096, 'x')); },
       "nem a Zentavo kártyanaplója"},
      {"a newer journal",
       [](const QString& pPath) {
         TDatabase(pPath, true)
             .Exec(QStringLiteral("PRAGMA application_id=%1; PRAGMA user_version=99; CREATE TABLE cards (x)")
                       .arg(TCardJournal::ApplicationId)
                       .toUtf8()
                       .constData());
       },
       "egy újabb változata írta"},
      {"a folder in its place", [](const QString& pPath) { QDir().mkpath(pPath); }, "nem nyitható meg"},
  };
  AddCard("c1");
  for (const TCase& wCase : wCases) {
    SCOPED_TRACE(wCase.Name);
    StartDataModule();
    FSim.ClearRecording();
    const QString wPath = FScratch.Path("Zentavo.db");
    QFile::remove(wPath);
    QDir(wPath).removeRecursively();
    wCase.Make(wPath);
    const QByteArray wBefore = QFileInfo(wPath).isFile() ? ReadBytes(wPath) : QByteArray();

    const QStringList wLines = Cycle();
    ASSERT_EQ(wLines.size(), 1) << wLines.join('\n').toStdString();
    EXPECT_TRUE(wLines[0].contains(wPath)) << "which file";
    EXPECT_TRUE(wLines[0].contains(QString::fromUtf8(wCase.Says))) << wLines[0].toStdString();
    EXPECT_TRUE(FSim.Requests().isEmpty()) << "no poll without the journal";
    EXPECT_EQ(FData->Journal(), nullptr);
    if (QFileInfo(wPath).isFile()) {
      EXPECT_EQ(ReadBytes(wPath), wBefore) << "a file that is not ours is left as it was";
    }
  }
  EXPECT_EQ(CapturedCount(CardQueue), 0);
}

// The day's log turns unwritable right after the card came out: the report
// cannot go then, and nothing is lost or printed twice once it can.
TEST_F(MonitoringCycleTest, ALogThatFailsBetweenPrintAndReportLosesNothing) {
  AddCard("c1");
  const QString wLog = FData->LogFileName();
  bool wBroken = false;
  FData->SetOnDataLog([&](TdtmData* pSender) {
    if (!wBroken && pSender->DataLogSzoveg().endsWith(Csatolmany("c1", "ki lett nyomtatva"))) {
      wBroken = true;
      QFile::remove(wLog);
      QDir().mkdir(wLog);  // a folder where the file was: every write fails
    }
  });
  FData->DoMonitoring();
  ASSERT_TRUE(wBroken);
  EXPECT_EQ(Requests("POST /api/print-controller/c1/printed"), 0);
  EXPECT_EQ(State("c1"), TCardState::Printed);

  QDir().rmdir(wLog);
  WriteBytes(wLog, QByteArray());
  FData->SetOnDataLog({});
  const QStringList wLines = Cycle();
  EXPECT_EQ(wLines.mid(wLines.size() - 4), Poll(1) << ReportAgainLines("c1", true));
  EXPECT_EQ(CapturedCount(CardQueue), 1);
  EXPECT_EQ(FSim.PrintedCount("c1"), 1);
}

TEST_F(MonitoringCycleTest, TheRequestBodyListsTheMonitoredUsers) {
  FData->mdaMonitoredUsers.Close();
  FData->DoMonitoring();
  EXPECT_EQ(FSim.LastRequest()->Body, "{\"monitoredUsers\":[]}") << "a closed table sends an empty list";
  EXPECT_EQ(FSim.LastRequest()->Target, "/api/print-controller/get-ehic");
  EXPECT_EQ(FSim.LastRequest()->Version, "HTTP/1.0");

  AddTableUser(FData->mdaMonitoredUsers, "anna", "Kiss Anna");
  AddTableUser(FData->mdaMonitoredUsers, "bela", QStringLiteral("Nagy Béla"));
  AddTableUser(FData->mdaMonitoredUsers, "q", QStringLiteral("Idéző \"Jel\" \\ Úr"));
  FData->DoMonitoring();
  EXPECT_EQ(FSim.LastRequest()->Body,
            "{\"monitoredUsers\":[{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"},"
            "{\"username\":\"bela\",\"full_name\":\"Nagy B\xC3\xA9la\"},"
            "{\"username\":\"q\",\"full_name\":\"Id\xC3\xA9z\xC5\x91 \\\"Jel\\\" \\\\ \xC3\x9Ar\"}]}");
}

TEST_F(MonitoringCycleTest, ReplyCases) {
  const QString cFailed = QStringLiteral("A nyomtatandó adatok lekérése sikertelen");
  struct TCase {
    const char* Name;
    TSimReply Reply;
    QStringList Lines;
  };
  const TCase wCases[] = {
      {"empty list", SimReply("{\"result\":[]}"), {}},
      {"empty body", SimReply(""), {cFailed}},
      {"not JSON", SimReply("Bad Gateway"), {cFailed}},
      {"no result", SimReply("{\"data\":[]}"), {cFailed}},
      {"error object",
       SimReply("{\"result\":{\"errorCode\":401,\"error\":\"Not logged in\"}}"),
       {QStringLiteral("Hibás adat! Hiba: 401 - Not logged in")}},
      {"error object without text", SimReply("{\"result\":{\"errorCode\":401}}"), {cFailed}},
      {"object without errorCode",
       SimReply("{\"result\":{\"error\":\"x\"}}"),
       {QStringLiteral("Hibás formátumú válasz a nyomtatandó adatok lekérésekor!")}},
      {"a number", SimReply("{\"result\":5}"), {}},
      {"refused",
       SimReply("{\"result\":{\"errorCode\":401,\"error\":\"x\"}}", 401, "Unauthorized"),
       {QStringLiteral("Hibás lekérés! Hiba: {\"result\":{\"errorCode\":401,\"error\":\"x\"}}")}},
      {"elements without identifier are skipped",
       SimReply("{\"result\":[{\"x\":1},{\"document_attachment_id\":null},{\"document_attachment_id\":\"\"},7,"
                "{\"document_attachment_id\":[1]}]}"),
       {QStringLiteral("Sikeres lekérés. Nyomtatandó adat 5 db.")}},
  };
  for (const TCase& wCase : wCases) {
    FSim.ClearRecording();
    FSim.Script("/api/print-controller/get-ehic", wCase.Reply);
    EXPECT_EQ(Cycle(), wCase.Lines) << wCase.Name;
    EXPECT_EQ(FSim.Requests().size(), 1) << wCase.Name << ": nothing fetched";
  }
}

TEST_F(MonitoringCycleTest, AFileThatDoesNotPrintIsDeletedAndNotReported) {
  FSim.AddCard({"bad", false, "anna", "bad.pdf", "not a pdf at all"});
  const QStringList wLines = Cycle();
  ASSERT_EQ(wLines.size(), 5) << wLines.join('\n').toStdString();
  EXPECT_TRUE(wLines[3].startsWith(QStringLiteral("Hiba nyomtatás közben! Hiba: ")));
  EXPECT_EQ(wLines[4], Csatolmany("bad", "nyomtatása nem sikerült"));
  EXPECT_TRUE(FSim.PrintedIds().isEmpty());
  EXPECT_TRUE(TempFiles().isEmpty());
  // Listed, so known to the journal; no job was made for it.
  const auto wBad = FData->Journal()->Find("bad");
  ASSERT_TRUE(wBad);
  EXPECT_EQ(wBad->State, TCardState::Waiting);
  EXPECT_EQ(wBad->JobId, 0);
}
