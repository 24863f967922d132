// A card's fate never rests on the scheduler's memory: a scheduler that
// forgets each job as it ends, or loses every job while the program is
// down (its job numbers starting again), a job moved to another queue, a
// service that refuses the printed report. The printer is at-most-once: a
// card comes out again only on proof that it never did; one whose end
// nobody can tell waits for the operator (ZentavoStation --cards,
// --printed, --reprint). Against the simulator and the private cupsd.
#include "data/CardJournal.h"
#include "data/dmData.h"
#include "platform/Printers.h"
#include "platform/RegionalFormats.h"
#include "platform/Spooler.h"
#include "tools/print-service-sim/CardPdf.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include "tests/support/CycleFixture.h"
#include "tests/support/PrintTestSupport.h"
#include "tests/support/SimSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace printtest;
using namespace cycletest;

namespace {

// The lines of a printed card whose report goes again; pRefusal: the
// service's words when it does not take it.
QStringList ReportAgainLines(const QString& pId, const QString& pRefusal = QString()) {
  QStringList wLines{Csatolmany(pId, "már ki lett nyomtatva, a megjelölés újra indul"),
                     QStringLiteral("Nyomtatottként megjelölés indítása")};
  if (pRefusal.isNull())
    wLines << Csatolmany(pId, "nyomtatottként megjelölve");
  else
    wLines << QStringLiteral("Hibás lekérés! Hiba: ") + pRefusal;
  return wLines;
}

// The line of a card whose end nobody can tell.
QString UncertainLine(const QString& pId, int pJobId) {
  return QStringLiteral("A(z) %1 azonosítójú csatolmány sorsa nem állapítható meg (%2. feladat): döntésre vár")
      .arg(pId)
      .arg(pJobId);
}

bool SaysUncertain(const QStringList& pLines) {
  for (const QString& wLine : pLines)
    if (wLine.contains(QStringLiteral("sorsa nem állapítható meg")))
      return true;
  return false;
}

// What the scheduler says of a job now.
TJobStatus Job(int pJobId) {
  TSpooler wSpooler;
  TJobStatus wStatus;
  if (!wSpooler.ReadJob(pJobId, wStatus))
    throw std::runtime_error("the scheduler does not answer: " + wSpooler.ErrorText().toStdString());
  return wStatus;
}

// What a run of ZentavoStation's card commands gave.
struct TCommand {
  int Exit = -1;
  QStringList Out;  // its lines
  QString Err;
};

class CardFateTest : public TCycleFixture {
protected:
  TCardEntry Card(const QString& pId) const {
    const auto wEntry = FData->Journal()->Find(pId);
    if (!wEntry)
      throw std::runtime_error("no journal row for " + pId.toStdString());
    return *wEntry;
  }
  TCardState State(const QString& pId) const { return Card(pId).State; }

  // The card goes to a printer that takes its time, and the program is
  // stopped while it waits for the job, then goes: the job stays with the
  // scheduler, the card Submitted in the journal, as a kill leaves them.
  // The card comes out while the program is down. Its journal row as the
  // program left it.
  TCardEntry StopWhileTheCardIsAtThePrinter(const QString& pId) {
    AddCard(pId);
    SetJobDelay(CardQueue, 3);
    // Stopped at once, as a kill would: the wait for the job ends there.
    {
      const TAfter wStop(800, [this] { FData->RequestStop(TStopRequest::Now); });
      EXPECT_EQ(Cycle(), Poll(1) << PrintedCardLines(pId).mid(0, 2));
    }
    const TCardEntry wCard = Card(pId);
    EXPECT_EQ(wCard.State, TCardState::Submitted);
    EXPECT_TRUE(Job(wCard.JobId).Active()) << "the program stopped before the printer finished";
    FData.reset();
    WaitForCaptures(CardQueue, 1);
    WaitForEmptyQueue(CardQueue);
    SetJobDelay(CardQueue, 0);
    return wCard;
  }

  void ForeignJobUnderTheNumberOfOursThatNeverRan(bool pHistory);

  // build/ZentavoStation beside the scratch folder's journal, with pArgs.
  TCommand Station(const QStringList& pArgs) {
    const QString wProgram = FScratch.Path(QStringLiteral("ZentavoStation"));
    if (!QFile::exists(wProgram)) {
      const QString wBuilt = QCoreApplication::applicationDirPath() + QStringLiteral("/../ZentavoStation");
      if (!QFile::copy(wBuilt, wProgram))
        throw std::runtime_error("cannot copy " + wBuilt.toStdString());
      QFile::setPermissions(wProgram, QFile::ExeOwner | QFile::ReadOwner);
    }
    QProcess wProcess;
    wProcess.setWorkingDirectory(FScratch.Folder());
    wProcess.start(wProgram, pArgs);
    if (!wProcess.waitForFinished(30000) || wProcess.exitStatus() != QProcess::NormalExit)
      throw std::runtime_error("ZentavoStation did not end by itself");
    TCommand wRun;
    wRun.Exit = wProcess.exitCode();
    wRun.Out = QString::fromUtf8(wProcess.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    wRun.Err = QString::fromUtf8(wProcess.readAllStandardError()).trimmed();
    return wRun;
  }

  // The open cards as --cards lists them, each as its fields but the time.
  QList<QStringList> OpenCards() {
    const TCommand wRun = Station({QStringLiteral("--cards")});
    EXPECT_EQ(wRun.Exit, 0) << wRun.Err.toStdString();
    EXPECT_EQ(wRun.Out.value(0), QStringLiteral("Azonosító\tÁllapot\tMióta\tFeladat\tUtolsó hiba"));
    QList<QStringList> wCards;
    for (const QString& wLine : wRun.Out.mid(1)) {
      QStringList wFields = wLine.split(u'\t');
      if (wFields.size() > 2)
        wFields.removeAt(2);
      wCards << wFields;
    }
    return wCards;
  }
};

}  // namespace

// --- a scheduler that forgets each job as it ends ---

// PreserveJobHistory No: the job is gone the moment it ends, and its end
// is known from the scheduler's events alone.
TEST_F(CardFateTest, WithoutJobHistoryEveryCardComesOutOnceAndIsReportedOnce) {
  SetJobHistory(false);
  SetJobDelay(CardQueue, 0.3);
  const QStringList wIds = {"c1", "c2", "c3", "c4", "c5"};
  for (const QString& wId : wIds)
    AddCard(wId);

  QStringList wExpected = Poll(5);
  for (const QString& wId : wIds)
    wExpected << PrintedCardLines(wId);
  const QStringList wLines = Cycle();
  EXPECT_EQ(wLines, wExpected);
  EXPECT_FALSE(SaysUncertain(wLines));
  EXPECT_EQ(CapturedCount(CardQueue), 5);
  for (const QString& wId : wIds) {
    EXPECT_EQ(FSim.PrintedCount(wId), 1) << wId.toStdString();
    EXPECT_EQ(State(wId), TCardState::Reported) << wId.toStdString();
  }
  // The scheduler did forget them.
  EXPECT_TRUE(WaitUntil([&] { return Job(Card("c5").JobId).State == 0; }));
  EXPECT_EQ(TSpooler().KeepsJobHistory(), false);

  EXPECT_TRUE(Cycle().isEmpty());
  EXPECT_EQ(CapturedCount(CardQueue), 5);
}

// The card came out while the program was down, and the scheduler forgot
// its job at once: the events it kept for the subscription tell the next
// start that the job completed.
TEST_F(CardFateTest, WithoutJobHistoryACardThatCameOutWhileTheProgramWasDownIsReported) {
  SetJobHistory(false);
  const int wJobId = StopWhileTheCardIsAtThePrinter("c1").JobId;
  ASSERT_TRUE(WaitUntil([&] { return Job(wJobId).State == 0; })) << "the scheduler forgot the job";

  StartDataModule();
  const QStringList wLines = Cycle();
  EXPECT_EQ(wLines, PrintedCardLines("c1").mid(2)) << "reported before the poll, which no longer lists it";
  EXPECT_EQ(State("c1"), TCardState::Reported);
  EXPECT_EQ(CapturedCount(CardQueue), 1);
  EXPECT_EQ(FSim.PrintedCount("c1"), 1);
  EXPECT_EQ(Requests("GET /api/attachments/download/c1"), 1);
  EXPECT_TRUE(Cycle().isEmpty());
}

// --- the scheduler lost every job while the program was down ---

// The card came out while the program was down, then the scheduler lost
// all its jobs (and the events of the time between): nobody can tell that
// the card came out. It is neither printed again nor reported; it waits
// for the operator, who says it came out.
TEST_F(CardFateTest, ACardWhoseJobTheSchedulerLostWaitsForTheOperatorWhoSaysItCameOut) {
  const int wJobId = StopWhileTheCardIsAtThePrinter("c1").JobId;
  ForgetJobs();
  EXPECT_EQ(Job(wJobId).State, 0);

  StartDataModule();
  EXPECT_EQ(Cycle(), (QStringList{UncertainLine("c1", wJobId)} << Poll(1)));
  EXPECT_EQ(State("c1"), TCardState::Uncertain);
  // Listed again, at the same start and at the next: no line, no card.
  EXPECT_EQ(Cycle(), Poll(1));
  StartDataModule();
  EXPECT_EQ(Cycle(), Poll(1));
  EXPECT_EQ(CapturedCount(CardQueue), 1);
  EXPECT_FALSE(FSim.IsPrinted("c1"));
  EXPECT_EQ(Requests("GET /api/attachments/download/c1"), 1);
  EXPECT_EQ(OpenCards(),
            (QList<QStringList>{{"c1", QStringLiteral("döntésre vár"), QStringLiteral("%1. (ZentavoCard)").arg(wJobId),
                                 QStringLiteral("a nyomtatási rendszer nem ismeri a feladatot")}}));

  const TCommand wDecision = Station({QStringLiteral("--printed"), QStringLiteral("c1")});
  EXPECT_EQ(wDecision.Exit, 0) << wDecision.Err.toStdString();
  EXPECT_EQ(wDecision.Out, QStringList{QStringLiteral("A(z) c1 azonosítójú kártya kinyomtatottként rögzítve; a "
                                                      "megjelölés a következő figyeléskor indul.")});
  EXPECT_EQ(State("c1"), TCardState::Uncertain) << "the station takes it at its next cycle";

  EXPECT_EQ(Cycle(), (QStringList{QStringLiteral("A(z) c1 azonosítójú csatolmány a kezelő döntése szerint ki lett "
                                                 "nyomtatva; megjelölésre vár")}
                      << Poll(1) << ReportAgainLines("c1")));
  EXPECT_EQ(State("c1"), TCardState::Reported);
  EXPECT_EQ(FSim.PrintedCount("c1"), 1);
  EXPECT_TRUE(Cycle().isEmpty());
  EXPECT_EQ(CapturedCount(CardQueue), 1) << "no second card";
  EXPECT_TRUE(OpenCards().isEmpty());

  // A decision only for a card that waits for one.
  const TCommand wAgain = Station({QStringLiteral("--reprint"), QStringLiteral("c1")});
  EXPECT_EQ(wAgain.Exit, 1);
  EXPECT_EQ(wAgain.Err, QStringLiteral("A(z) c1 azonosítójú kártya nem vár döntésre (állapota: megjelölve)."));
}

// The same, and the operator says the card did not come out: it is printed
// once more, and reported.
TEST_F(CardFateTest, ACardWhoseJobTheSchedulerLostWaitsForTheOperatorWhoSaysPrintItAgain) {
  const int wJobId = StopWhileTheCardIsAtThePrinter("c2").JobId;
  ForgetJobs();
  StartDataModule();
  EXPECT_EQ(Cycle(), (QStringList{UncertainLine("c2", wJobId)} << Poll(1)));
  EXPECT_EQ(Cycle(), Poll(1));
  EXPECT_EQ(CapturedCount(CardQueue), 1);

  const TCommand wDecision = Station({QStringLiteral("--reprint"), QStringLiteral("c2")});
  EXPECT_EQ(wDecision.Exit, 0) << wDecision.Err.toStdString();
  EXPECT_EQ(wDecision.Out, QStringList{QStringLiteral("A(z) c2 azonosítójú kártya újranyomtatásra rögzítve; a "
                                                      "következő figyelés kinyomtatja, ha a szolgáltatás listázza.")});

  EXPECT_EQ(Cycle(), (QStringList{QStringLiteral("A(z) c2 azonosítójú csatolmány a kezelő döntése szerint újra "
                                                 "nyomtatandó")}
                      << Poll(1) << PrintedCardLines("c2")));
  EXPECT_EQ(State("c2"), TCardState::Reported);
  EXPECT_EQ(CapturedCount(CardQueue), 2) << "exactly one more card";
  EXPECT_EQ(FSim.PrintedCount("c2"), 1);
  EXPECT_EQ(Requests("GET /api/attachments/download/c2"), 2);
  EXPECT_TRUE(Cycle().isEmpty());
  EXPECT_EQ(CapturedCount(CardQueue), 2);
}

// After the loss the scheduler numbers jobs from 1 again, and another
// user's job, named as ours, gets the number the journal holds for our
// card: it is not taken for ours, neither while it waits nor once it came
// out, and it is left alone.
TEST_F(CardFateTest, AnotherUsersJobUnderOurJobsNumberIsNotTakenForOurs) {
  ForgetJobs();  // our job will be number 1
  const TCardEntry wOurs = StopWhileTheCardIsAtThePrinter("c1");
  const int wJobId = wOurs.JobId;
  ASSERT_EQ(wJobId, 1);
  ASSERT_FALSE(wOurs.JobName.isEmpty());
  ForgetJobs();
  const int wForeign = SubmitHeldJob(CardQueue, wOurs.JobName, QStringLiteral("idegen"));
  ASSERT_EQ(wForeign, wJobId) << "the number is given again";
  StartDataModule();

  EXPECT_EQ(Cycle(), (QStringList{UncertainLine("c1", wJobId)} << Poll(1)));
  EXPECT_EQ(State("c1"), TCardState::Uncertain);
  const TJobStatus wHeld = Job(wForeign);
  EXPECT_EQ(wHeld.State, cJobHeld) << "the other user's job is left as it was";

  ReleaseJob(wForeign);
  WaitForCaptures(CardQueue, 2);
  WaitForEmptyQueue(CardQueue);
  EXPECT_EQ(Job(wForeign).State, cJobCompleted);
  EXPECT_EQ(Cycle(), Poll(1));
  EXPECT_EQ(State("c1"), TCardState::Uncertain);
  EXPECT_FALSE(FSim.IsPrinted("c1")) << "another user's card is no report of ours";
  EXPECT_EQ(CapturedCount(CardQueue), 2);
}

// Our job had not run (its queue was stopped) when the program stopped;
// the scheduler lost it, and another user's job, named as ours, got its
// number and came out. No event was missed meanwhile, so the events of
// that number and name seem to follow on from ours. With the scheduler's
// history the job itself, which does not carry our card's mark, tells that
// it is another's; without it, the second creation under our number does.
void CardFateTest::ForeignJobUnderTheNumberOfOursThatNeverRan(bool pHistory) {
  SetJobHistory(pHistory);
  ForgetJobs();  // our job will be number 1
  WriteSettings(QStringLiteral("[PRINTER]\nJOBTIMEOUT=1\n"));
  AddCard("c1");
  DisableQueue(CardQueue);
  const QStringList wFirst = Cycle();
  ASSERT_EQ(wFirst.size(), 5) << wFirst.join('\n').toStdString();
  const TCardEntry wOurs = Card("c1");
  ASSERT_EQ(wOurs.JobId, 1);
  ASSERT_EQ(wOurs.State, TCardState::Submitted);
  FData.reset();
  ForgetJobs();
  const int wForeign = SubmitHeldJob(CardQueue, wOurs.JobName, QStringLiteral("idegen"));
  ASSERT_EQ(wForeign, wOurs.JobId) << "the number is given again";
  RunTool("cupsenable", {CardQueue});
  ReleaseJob(wForeign);
  WaitForCaptures(CardQueue, 1);
  WaitForEmptyQueue(CardQueue);

  StartDataModule();
  EXPECT_EQ(Cycle(), (QStringList{UncertainLine("c1", wOurs.JobId)} << Poll(1)));
  EXPECT_EQ(State("c1"), TCardState::Uncertain);
  EXPECT_FALSE(FSim.IsPrinted("c1")) << "the other user's card is no report of ours";
  EXPECT_EQ(CapturedCount(CardQueue), 1) << "the other user's card only";
  EXPECT_EQ(Cycle(), Poll(1));
}

TEST_F(CardFateTest, AnotherUsersJobUnderTheNumberOfOursThatNeverRanIsNoReportOfOurs) {
  ForeignJobUnderTheNumberOfOursThatNeverRan(true);
}

TEST_F(CardFateTest, WithoutJobHistoryAnotherUsersJobUnderOurNumberIsNoReportOfOursEither) {
  ForeignJobUnderTheNumberOfOursThatNeverRan(false);
}

// --- a scheduler that does not answer ---

// At the next start the scheduler is down: the card at the printer is
// neither printed again nor left to the operator, one line says why, and
// the scheduler's answer settles it once it is back.
TEST_F(CardFateTest, ACardAtThePrinterWaitsForASchedulerThatDoesNotAnswer) {
  const TCardEntry wOurs = StopWhileTheCardIsAtThePrinter("c1");
  StopScheduler();
  StartDataModule();
  const QStringList wLines = Cycle();
  ASSERT_EQ(wLines.size(), 2) << wLines.join('\n').toStdString();
  const QString wUnreadable =
      QStringLiteral("A(z) c1 azonosítójú csatolmány %1. nyomtatási feladata nem olvasható: ").arg(wOurs.JobId);
  EXPECT_TRUE(wLines[0].startsWith(wUnreadable)) << wLines[0].toStdString();
  EXPECT_GT(wLines[0].size(), wUnreadable.size()) << "and why";
  EXPECT_EQ(wLines.mid(1), Poll(1));
  EXPECT_EQ(State("c1"), TCardState::Submitted);
  EXPECT_EQ(Cycle(), Poll(1)) << "said once";

  StartScheduler();
  EXPECT_EQ(Cycle(), PrintedCardLines("c1").mid(2));
  EXPECT_EQ(State("c1"), TCardState::Reported);
  EXPECT_EQ(CapturedCount(CardQueue), 1);
  EXPECT_EQ(FSim.PrintedCount("c1"), 1);
  EXPECT_EQ(Requests("GET /api/attachments/download/c1"), 1);
}

// --- a job moved to another queue ---

// While the cycle follows it, the job waiting at a stopped queue is moved
// to the other one, where it comes out: one card, one report.
TEST_F(CardFateTest, AJobMovedToAnotherQueueWhileFollowedComesOutThereOnce) {
  WriteSettings(QStringLiteral("[PRINTER]\nJOBTIMEOUT=60\n"));
  AddCard("c1");
  DisableQueue(CardQueue);
  // A second after the cycle began to follow the job (the stopped printer
  // said by then), the job goes.
  // The cycle waits inside the program: the move comes from a thread of
  // its own, which reads the journal through a connection of its own.
  ASSERT_TRUE(FData->OpenJournal());
  std::atomic<int> wJobId = 0;
  std::atomic<bool> wCycleOver = false;
  std::thread wMover([&] {
    TCardJournal wJournal(FScratch.Path("Zentavo.db"), 0600);
    QElapsedTimer wFollowed;
    while (!wCycleOver && wJobId == 0) {
      const auto wCard = wJournal.Find("c1");
      if (wCard && wCard->State == TCardState::Submitted) {
        if (!wFollowed.isValid()) {
          wFollowed.start();
        } else if (wFollowed.elapsed() >= 1000) {
          wJobId = wCard->JobId;
          MoveJob(wJobId, NoMarginQueue);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const auto wJoin = qScopeGuard([&] {
    wCycleOver = true;
    wMover.join();
  });
  QStringList wExpected = Poll(1) << PrintedCardLines("c1");
  wExpected.insert(3, QStringLiteral("A nyomtató (ZentavoCard) állapota: le van állítva"));
  EXPECT_EQ(Cycle(), wExpected);
  ASSERT_GT(wJobId, 0);
  const TJobStatus wJob = Job(wJobId);
  EXPECT_EQ(wJob.State, cJobCompleted) << "completed where it went, not cancelled";
  EXPECT_EQ(wJob.Printer, NoMarginQueue);
  EXPECT_EQ(CapturedCount(NoMarginQueue), 1);
  EXPECT_EQ(CapturedCount(CardQueue), 0);
  EXPECT_EQ(FSim.PrintedCount("c1"), 1);
  EXPECT_EQ(State("c1"), TCardState::Reported);
  EXPECT_TRUE(Cycle().isEmpty());
}

// Between two cycles the job is held, moved to the other queue and let go
// there: the cycle in between waits for it, the next one reports it.
TEST_F(CardFateTest, AHeldJobMovedToAnotherQueueAndReleasedThereIsReportedOnce) {
  WriteSettings(QStringLiteral("[PRINTER]\nJOBTIMEOUT=1\n"));
  AddCard("c1");
  AddCard("c2");
  DisableQueue(CardQueue);
  const QStringList wFirst = Cycle();
  ASSERT_EQ(wFirst.size(), 5) << wFirst.join('\n').toStdString();
  EXPECT_TRUE(wFirst[4].startsWith(Csatolmany("c1", "nyomtatása 1 másodperc alatt nem fejeződött be")))
      << wFirst[4].toStdString();
  const int wJobId = Card("c1").JobId;
  RunTool("lp", {"-i", QString::number(wJobId), "-H", "hold"});
  MoveJob(wJobId, NoMarginQueue);
  RunTool("cupsenable", {CardQueue});

  // Held where it went: the card waits, and so does the next one.
  EXPECT_EQ(Cycle(), Poll(2) << Csatolmany("c1", "nyomtatása folyamatban"));
  EXPECT_EQ(Job(wJobId).State, cJobHeld);
  EXPECT_EQ(Requests("GET /api/attachments/download/c2"), 0);

  ReleaseJob(wJobId);
  WaitForCaptures(NoMarginQueue, 1);
  WaitForEmptyQueue(NoMarginQueue);
  EXPECT_EQ(Cycle(), (QStringList{Csatolmany("c1", "ki lett nyomtatva")} << PrintedCardLines("c1").mid(3) << Poll(1)
                                                                         << PrintedCardLines("c2")));
  EXPECT_EQ(Job(wJobId).State, cJobCompleted);
  EXPECT_EQ(CapturedCount(NoMarginQueue), 1);
  EXPECT_EQ(CapturedCount(CardQueue), 1) << "c2 only";
  EXPECT_EQ(FSim.PrintedCount("c1"), 1);
  EXPECT_EQ(Requests("GET /api/attachments/download/c1"), 1);
}

// --- the printed report ---

// A 200 whose body is the service's error object is a refusal: the report
// goes again at every cycle until the service takes it; the card is never
// printed again.
TEST_F(CardFateTest, AReportRefusedWithTheErrorObjectGoesAgainUntilTaken) {
  AddCard("c1");
  const QByteArray wRefusal = SimErrorBody(409, QStringLiteral("A csatolmány zárolva van"));
  FSim.Script("/api/print-controller/c1/printed", SimReply(wRefusal));
  FSim.Script("/api/print-controller/c1/printed", SimReply(wRefusal));
  const QString wSays = QString::fromUtf8(wRefusal);
  const QString wNotTaken = Csatolmany("c1", "nyomtatottként megjelölése nem sikerült!");

  EXPECT_EQ(Cycle(), (Poll(1) << PrintedCardLines("c1").mid(0, 4) << QStringLiteral("Hibás lekérés! Hiba: ") + wSays
                              << wNotTaken));
  EXPECT_EQ(State("c1"), TCardState::Printed);
  EXPECT_EQ(Cycle(), (Poll(1) << ReportAgainLines("c1", wSays) << wNotTaken));
  EXPECT_EQ(State("c1"), TCardState::Printed);
  EXPECT_EQ(Cycle(), Poll(1) << ReportAgainLines("c1"));
  EXPECT_EQ(State("c1"), TCardState::Reported);
  EXPECT_EQ(FSim.PrintedCount("c1"), 1);
  EXPECT_EQ(Requests("POST /api/print-controller/c1/printed"), 3);
  EXPECT_EQ(Requests("GET /api/attachments/download/c1"), 1);
  EXPECT_EQ(CapturedCount(CardQueue), 1);
  EXPECT_TRUE(Cycle().isEmpty());
}

// Two printed cards whose reports did not go through, then the poll lists
// neither: the report of the first still goes (the outbox); the second,
// which the service refuses, is closed with its line and asked no more.
TEST_F(CardFateTest, APrintedCardNoLongerListedIsReportedOrClosedWhenRefused) {
  AddCard("c1");
  AddCard("c2");
  const QByteArray wRefusal = SimErrorBody(404, QStringLiteral("Nincs ilyen csatolmány: c2"));
  const QString wSays = QString::fromUtf8(wRefusal);
  FSim.Script("/api/print-controller/c1/printed", SimReply("", 503, "Service Unavailable"));
  FSim.Script("/api/print-controller/c2/printed", SimReply(wRefusal));
  FSim.Script("/api/print-controller/c2/printed", SimReply(wRefusal));
  QStringList wExpected = Poll(2);
  wExpected << PrintedCardLines("c1").mid(0, 4) << QStringLiteral("Hibás lekérés! Hiba: ")
            << Csatolmany("c1", "nyomtatottként megjelölése nem sikerült!");
  wExpected << PrintedCardLines("c2").mid(0, 4) << QStringLiteral("Hibás lekérés! Hiba: ") + wSays
            << Csatolmany("c2", "nyomtatottként megjelölése nem sikerült!");
  EXPECT_EQ(Cycle(), wExpected);
  EXPECT_EQ(State("c1"), TCardState::Printed);
  EXPECT_EQ(State("c2"), TCardState::Printed);

  FSim.Script("/api/print-controller/get-ehic", SimReply("{\"result\":[]}"), TSimRepeat::Always);
  EXPECT_EQ(Cycle(), (ReportAgainLines("c1") << ReportAgainLines("c2", wSays)
                                             << QStringLiteral("A(z) c2 azonosítójú csatolmány nyomtatottként "
                                                               "megjelölését a szolgáltatás elutasította, és már nem "
                                                               "listázza: a kártya lezárva")));
  EXPECT_EQ(State("c1"), TCardState::Reported);
  EXPECT_EQ(State("c2"), TCardState::Closed);
  EXPECT_EQ(FSim.PrintedCount("c1"), 1);
  EXPECT_FALSE(FSim.IsPrinted("c2"));

  EXPECT_TRUE(Cycle().isEmpty());
  EXPECT_EQ(Requests("POST /api/print-controller/c2/printed"), 2) << "a closed card's report goes no more";
  EXPECT_EQ(CapturedCount(CardQueue), 2);
  EXPECT_TRUE(OpenCards().isEmpty());
}

// --- the card files ---

// A kill leaves the card in hand's file in temp/: it holds a card holder's
// data, and goes when the journal opens at the next start. Other files
// stay.
TEST_F(CardFateTest, ACardFileLeftByAKillGoesWhenTheJournalOpens) {
  ASSERT_TRUE(QDir().mkpath(FScratch.Path("temp")));
  WriteBytes(FScratch.Path("temp/temp_c1.pdf"), MakeCardPdf({"Kiss Anna", "anna", "c1", "P"}));
  WriteBytes(FScratch.Path("temp/temp_c2"), "%PDF-1.4 cut short");
  WriteBytes(FScratch.Path("temp/jegyzet.txt"), "not a card");

  StartDataModule();
  EXPECT_TRUE(Cycle().isEmpty()) << "no card listed, nothing said";
  EXPECT_EQ(QDir(FScratch.Path("temp")).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("jegyzet.txt")});
}
