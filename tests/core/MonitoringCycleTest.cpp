// One monitoring cycle against the simulator and the private cupsd.
#include "data/dmData.h"
#include "platform/Printers.h"
#include "platform/RegionalFormats.h"
#include "platform/Spooler.h"
#include "tools/print-service-sim/CardPdf.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include "tests/support/PrintTestSupport.h"
#include "tests/support/SimSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace printtest;

namespace {

// Builds the sentence the log uses for a card: "c1" with "ki lett nyomtatva" gives "A c1
// azonosítójú csatolmány ki lett nyomtatva". The rest must be UTF-8, as it holds accents.
QString Csatolmany(const QString& pId, const char* pRest) {
  return QStringLiteral("A ") + pId + QStringLiteral(" azonosítójú csatolmány ") + QString::fromUtf8(pRest);
}

// The lines of one card that was printed and reported.
QStringList PrintedCardLines(const QString& pId) {
  // The order counts, since the tests compare whole lists: the printed line comes before the
  // report to the server starts.
  return {QStringLiteral("Nyomtatandó fájl letöltése (") + pId + u')', QStringLiteral("Fájl mentve"),
          Csatolmany(pId, "ki lett nyomtatva"), QStringLiteral("Nyomtatottként megjelölés indítása"),
          Csatolmany(pId, "nyomtatottként megjelölve")};
}

// The lines of one card that found the printer's queue busy.
QStringList QueueBusyLines(const QString& pId) {
  // The file is fetched and saved before the queue is looked at, so a busy printer still costs a
  // download. No report lines follow, which leaves the card on the server's list for a later
  // cycle.
  return {QStringLiteral("Nyomtatandó fájl letöltése (") + pId + u')', QStringLiteral("Fájl mentve"),
          QStringLiteral("A nyomtató nem áll készen"), Csatolmany(pId, "nyomtatása nem sikerült")};
}

class MonitoringCycleTest : public ::testing::Test {
protected:
  // The order matters: the queue is reset before the printers are read, and the simulator runs
  // before its address goes into the INI file that the login needs. The recording is cleared last,
  // so the tests see no login requests.
  void SetUp() override {
    TRegionalFormats::SetCurrent(TRegionalFormats(QLocale::c()));
    ResetCupsd();
    TPrinters::Refresh();
    TPrinters::SetPrinterIndex(TPrinters::IndexOf(CardQueue, Qt::CaseSensitive));
    FData.PrinterName = CardQueue;

    FSim.AddOperator({"operator", "titok", "Operátor", "Pénztár"});
    FSim.Start();
    WriteBytes(FScratch.IniPath(), ("[SERVER]\nURL=" + FSim.BaseUrl() + "\n").toUtf8());
    ASSERT_TRUE(FData.DoLogin("operator", "titok"));
    FSim.ClearRecording();
  }

  void AddCard(const QString& pId, const QString& pOwner, bool pNumeric = false) {
    FSim.AddCard({pId, pNumeric, pOwner, QStringLiteral("kartya.pdf"),
                  MakeCardPdf({pOwner, pOwner, pId, QStringLiteral("Pénztár")})});
  }

  // One cycle; the lines it logged.
  QStringList Cycle() {
    // The log keeps the lines of earlier cycles, so only those past the old count belong to this
    // one.
    const qsizetype wBefore = LogMessages(FData).size();
    FData.DoMonitoring();
    return LogMessages(FData).mid(wBefore);
  }

  // Looks up to 200 times, 50 ms apart, so it gives up after about ten seconds. A queue that
  // cannot be opened or read counts as not empty yet. FAIL ends only this helper; the calling test
  // goes on, marked as failed.
  static void WaitUntilQueueIsEmpty() {
    for (int i = 0; i < 200; ++i) {
      TSpooler wSpooler;
      std::vector<TSpoolJob> wJobs;
      if (wSpooler.Open(CardQueue) && wSpooler.ReadJobs(wJobs) && wJobs.empty())
        return;
      QThread::msleep(50);
    }
    FAIL() << "the card printer's queue did not empty";
  }

  QStringList TempFiles() const {
    return QDir(FScratch.Path("temp")).entryList(QDir::Files | QDir::NoDotAndDotDot);
  }

  TScratchExe FScratch;
  TPrintServiceSim FSim;
  // Declared last, so it is destroyed first, while the simulator and the scratch folder still
  // exist.
  TdtmData FData;
};

}  // namespace

// A card is printed only when the queue is empty, so three waiting cards take three cycles here:
// the server lists 3, then 2, then 1. Stopping the queue holds a job in place and makes the
// outcome independent of the printer's speed.
TEST_F(MonitoringCycleTest, ThreeCardsForTwoUsersOneQueuedJobAtATime) {
  AddCard("c1", "anna");
  AddCard("1234", "bela", true);
  AddCard("c3", "anna");
  FSim.AddCard({"x9", false, "cecil", "x.pdf", "%PDF"});  // not monitored: never listed
  AddTableUser(FData.mdaMonitoredUsers, "anna", "Kiss Anna");
  AddTableUser(FData.mdaMonitoredUsers, "bela", QStringLiteral("Nagy Béla"));

  // The first card's job stays in the queue: the other two must wait.
  DisableQueue(CardQueue);
  // One line for the list, five for c1 and four each for the two that must wait: 14 in all.
  QStringList wExpected{QStringLiteral("Sikeres lekérés. Nyomtatandó adat 3 db.")};
  wExpected << PrintedCardLines("c1") << QueueBusyLines("1234") << QueueBusyLines("c3");
  EXPECT_EQ(Cycle(), wExpected);
  EXPECT_EQ(FSim.PrintedIds(), QStringList{"c1"});
  EXPECT_TRUE(TempFiles().isEmpty()) << "every downloaded file is deleted";

  RunTool("cupsenable", {CardQueue});
  const QStringList wFirst = WaitForCaptures(CardQueue, 1);
  EXPECT_EQ(CapturedTitle(wFirst[0]), QStringLiteral("EHIC c1 - anna")) << "the job is named after the PDF's title";
  EXPECT_TRUE(PdfPageText(wFirst[0], 1).contains(QStringLiteral("anna")));
  // A captured page does not yet mean the job has left the queue. Without this wait the next cycle
  // could still find the printer busy.
  WaitUntilQueueIsEmpty();

  // A later cycle handles the rest from the start; the identifier 1234 is text everywhere.
  DisableQueue(CardQueue);
  wExpected = QStringList{QStringLiteral("Sikeres lekérés. Nyomtatandó adat 2 db.")};
  wExpected << PrintedCardLines("1234") << QueueBusyLines("c3");
  EXPECT_EQ(Cycle(), wExpected);
  // The recording was last cleared in SetUp, so it holds the requests of both cycles so far.
  QStringList wTargets;
  for (const TSimRequest& wRequest : FSim.Requests())
    wTargets << QString::fromLatin1(wRequest.Method + ' ' + wRequest.Target);
  EXPECT_TRUE(wTargets.contains("GET /api/attachments/download/1234"));
  EXPECT_TRUE(wTargets.contains("POST /api/print-controller/1234/printed"));

  RunTool("cupsenable", {CardQueue});
  // The count is the running total of the test, the page of c1 included.
  WaitForCaptures(CardQueue, 2);
  WaitUntilQueueIsEmpty();
  wExpected = QStringList{QStringLiteral("Sikeres lekérés. Nyomtatandó adat 1 db.")};
  wExpected << PrintedCardLines("c3");
  EXPECT_EQ(Cycle(), wExpected);
  WaitForCaptures(CardQueue, 3);
  EXPECT_EQ(FSim.PrintedIds(), (QStringList{"c1", "1234", "c3"}));
  EXPECT_TRUE(Cycle().isEmpty()) << "nothing waiting: not a line";
  EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(MonitoringCycleTest, TheRequestBodyListsTheMonitoredUsers) {
  FData.DoMonitoring();
  EXPECT_EQ(FSim.LastRequest()->Body, "{\"monitoredUsers\":[]}") << "a closed table sends an empty list";
  EXPECT_EQ(FSim.LastRequest()->Target, "/api/print-controller/get-ehic");
  EXPECT_EQ(FSim.LastRequest()->Version, "HTTP/1.0");

  AddTableUser(FData.mdaMonitoredUsers, "anna", "Kiss Anna");
  AddTableUser(FData.mdaMonitoredUsers, "bela", QStringLiteral("Nagy Béla"));
  // Quotes and backslashes must be escaped in the JSON, while accented letters go out as plain
  // UTF-8 bytes.
  AddTableUser(FData.mdaMonitoredUsers, "q", QStringLiteral("Idéző \"Jel\" \\ Úr"));
  FData.DoMonitoring();
  EXPECT_EQ(FSim.LastRequest()->Body,
            "{\"monitoredUsers\":[{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"},"
            "{\"username\":\"bela\",\"full_name\":\"Nagy B\xC3\xA9la\"},"
            "{\"username\":\"q\",\"full_name\":\"Id\xC3\xA9z\xC5\x91 \\\"Jel\\\" \\\\ \xC3\x9Ar\"}]}");
}

// Every reply here must end the cycle without a download. An empty Lines means the cycle logs
// nothing, as for an empty list or a bare number. In the last case the log says 5 although no
// element can be used: it counts the elements of the list, not the cards handled.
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
      {"error object", SimReply("{\"result\":{\"errorCode\":401,\"error\":\"Not logged in\"}}"),
       {QStringLiteral("Hibás adat! Hiba: 401 - Not logged in")}},
      {"error object without text", SimReply("{\"result\":{\"errorCode\":401}}"), {cFailed}},
      {"object without errorCode", SimReply("{\"result\":{\"error\":\"x\"}}"),
       {QStringLiteral("Hibás formátumú válasz a nyomtatandó adatok lekérésekor!")}},
      {"a number", SimReply("{\"result\":5}"), {}},
      {"refused", SimReply("{\"result\":{\"errorCode\":401,\"error\":\"x\"}}", 401, "Unauthorized"),
       {QStringLiteral("Hibás lekérés! Hiba: {\"result\":{\"errorCode\":401,\"error\":\"x\"}}")}},
      {"elements without identifier are skipped",
       SimReply("{\"result\":[{\"x\":1},{\"document_attachment_id\":null},{\"document_attachment_id\":\"\"},7,"
             "{\"document_attachment_id\":[1]}]}"),
       {QStringLiteral("Sikeres lekérés. Nyomtatandó adat 5 db.")}},
  };
  for (const TCase& wCase : wCases) {
    // Without this the requests of the earlier cases would add up and the count of one below would
    // fail.
    FSim.ClearRecording();
    FSim.Script("/api/print-controller/get-ehic", wCase.Reply);
    EXPECT_EQ(Cycle(), wCase.Lines) << wCase.Name;
    EXPECT_EQ(FSim.Requests().size(), 1) << wCase.Name << ": nothing fetched";
  }
}

// One card's failure must not stop the next. Card a gets a 404, the element without an identifier
// is passed over but counted in the 3, and b is printed though its report gets a 503. That reply
// has no body, so its line ends after "Hiba: ".
TEST_F(MonitoringCycleTest, DownloadAndReportFailuresAreLoggedPerCard) {
  FSim.Script("/api/print-controller/get-ehic",
              SimReply("{\"result\":[{\"document_attachment_id\":\"a\"},{\"x\":0},{\"document_attachment_id\":\"b\"}]}"));
  FSim.Script("/api/attachments/download/a", SimReply("gone", 404, "Not Found"));
  FSim.AddCard({"b", false, "anna", "b.pdf", MakeCardPdf({"Kiss Anna", "anna", "b", "P"})});
  FSim.Script("/api/print-controller/b/printed", SimReply("", 503, "Service Unavailable"));

  QStringList wExpected{QStringLiteral("Sikeres lekérés. Nyomtatandó adat 3 db."),
                        QStringLiteral("Nyomtatandó fájl letöltése (a)"), QStringLiteral("Hibás lekérés! Hiba: gone"),
                        Csatolmany("a", "letöltése nem sikerült"), QStringLiteral("Nyomtatandó fájl letöltése (b)"),
                        QStringLiteral("Fájl mentve"), Csatolmany("b", "ki lett nyomtatva"),
                        QStringLiteral("Nyomtatottként megjelölés indítása"), QStringLiteral("Hibás lekérés! Hiba: "),
                        Csatolmany("b", "nyomtatottként megjelölése nem sikerült!")};
  EXPECT_EQ(Cycle(), wExpected);
  EXPECT_TRUE(TempFiles().isEmpty()) << "the printed card's file goes although the report failed";
  WaitForCaptures(CardQueue, 1);
  WaitUntilQueueIsEmpty();

  // Not reported printed, so listed again: the card is printed a second time.
  FSim.Script("/api/print-controller/get-ehic", SimReply("{\"result\":[{\"document_attachment_id\":\"b\"}]}"));
  // The scripted 503 was used up by the first cycle, so this time the report succeeds and all five
  // lines of a printed card appear.
  wExpected = QStringList{QStringLiteral("Sikeres lekérés. Nyomtatandó adat 1 db.")};
  wExpected << PrintedCardLines("b");
  EXPECT_EQ(Cycle(), wExpected);
  EXPECT_EQ(WaitForCaptures(CardQueue, 2).size(), 2);
}

TEST_F(MonitoringCycleTest, AFileThatDoesNotPrintIsDeletedAndNotReported) {
  FSim.AddCard({"bad", false, "anna", "bad.pdf", "not a pdf at all"});
  AddTableUser(FData.mdaMonitoredUsers, "anna", "Kiss Anna");
  const QStringList wLines = Cycle();
  ASSERT_EQ(wLines.size(), 5) << wLines.join('\n').toStdString();
  // Only the start is compared, as the rest is the text of the printing error.
  EXPECT_TRUE(wLines[3].startsWith(QStringLiteral("Hiba nyomtatás közben! Hiba: ")));
  EXPECT_EQ(wLines[4], Csatolmany("bad", "nyomtatása nem sikerült"));
  EXPECT_TRUE(FSim.PrintedIds().isEmpty());
  EXPECT_TRUE(TempFiles().isEmpty());
}
