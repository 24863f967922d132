// The data module's queue check and card printing against the private cupsd.

#include "data/dmData.h"
#include "platform/Printers.h"
#include "tests/support/PrintTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

using namespace printtest;

namespace {

// Tells whether anybody opened a file while it watched.
class TOpenWatch {
public:
  // IN_NONBLOCK lets Opened return at once when nothing has happened, and IN_CLOEXEC keeps the
  // descriptor out of tools started meanwhile. Only openings after construction are seen.
  explicit TOpenWatch(const QString& pPath) : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (FFd < 0 || inotify_add_watch(FFd, QFile::encodeName(pPath).constData(), IN_OPEN) < 0)
      throw std::runtime_error("inotify");
  }
  ~TOpenWatch() { ::close(FFd); }
  // A queued event makes read return its size, and an empty queue makes it return -1. Reading
  // takes the events out, so a second call tells only about openings since the first.
  bool Opened() const {
    char wBuffer[4096];
    return ::read(FFd, wBuffer, sizeof wBuffer) > 0;
  }

private:
  int FFd;
};

// Gives each test a scratch program folder, a data module aimed at CardQueue and the messages it
// logs in FLines. FLines keeps growing during a test, so one that checks several prints clears it
// in between.
class TDataPrintTest : public ::testing::Test {
protected:
  // The printer list is refreshed after the reset so that it reflects the queues as they are now.
  // Index -1 leaves no current printer, so a test that needs one must choose it. The temp folder
  // is made here because the cards are written into it before anything is printed.
  void SetUp() override {
    ResetCupsd();
    TPrinters::Refresh();
    TPrinters::SetPrinterIndex(-1);
    FData.SetOnDataLog([this](TdtmData* pSender) { FLines << MessageOf(pSender->DataLogSzoveg()); });
    FData.PrinterName = CardQueue;
    QDir().mkpath(FExe.Path(QStringLiteral("temp")));
  }

  QString TempFile(const QString& pName) const { return FExe.Path(QStringLiteral("temp/") + pName); }

  // Writes a card PDF into the temp folder and returns its path. The page is 242.65 by 153.07
  // points, which at 72 points to the inch is 85.6 by 54 mm. Without pTitle no title is passed on
  // to the PDF.
  QString Card(const QString& pName, const std::optional<QString>& pTitle = std::nullopt, int pPages = 1) const {
    const QString wPath = TempFile(pName);
    WriteTestPdf(wPath, std::vector<TTestPage>(static_cast<size_t>(pPages), Page(242.65, 153.07)), pTitle);
    return wPath;
  }

  // What every outcome must leave: the file closed and deletable at once.
  static void ExpectReleased(const QString& pPath) {
    EXPECT_FALSE(IsFileOpen(pPath));
    // One case prints a file that never existed, so a missing file is accepted. One that exists
    // must allow deletion.
    if (QFile::exists(pPath)) {
      EXPECT_TRUE(QFile::remove(pPath));
    }
  }

  // Declared before FData, so the scratch folder is set up before the data module is built and
  // outlives it.
  TScratchExe FExe;
  TdtmData FData;
  QStringList FLines;
};

// --- the queue check ---

TEST_F(TDataPrintTest, EmptyQueueIsReady) {
  EXPECT_TRUE(FData.CheckPrinterSpooler());
  EXPECT_TRUE(FLines.isEmpty());
}

TEST_F(TDataPrintTest, QueuedJobMeansNotReady) {
  SubmitHeldJob(CardQueue, QStringLiteral("waiting card"));
  EXPECT_FALSE(FData.CheckPrinterSpooler());
  EXPECT_EQ(FLines, QStringList{QStringLiteral("A nyomtató nem áll készen")});
  // The line is in the day's log file too.
  TTextLines wLog;
  wLog.LoadFromFile(FData.LogFileName());
  ASSERT_EQ(wLog.Count(), 1);
  // Only the end is compared, because a line in the file carries a prefix before the " - " that
  // the entries in FLines lack.
  EXPECT_TRUE(wLog[0].endsWith(QStringLiteral(" - A nyomtató nem áll készen")));
}

TEST_F(TDataPrintTest, AJobWhoseNameIsKeptPrivateCountsToo) {
  // A stock scheduler hides other users' job names; their jobs still hold the card back.
  HideOtherUsersJobNames(CardQueue);
  SubmitHeldJob(CardQueue, QStringLiteral("secret"), QStringLiteral("someone"));
  EXPECT_FALSE(FData.CheckPrinterSpooler());
  EXPECT_EQ(FLines, QStringList{QStringLiteral("A nyomtató nem áll készen")});
}

TEST_F(TDataPrintTest, UnknownPrinterCannotBeOpened) {
  FData.PrinterName = QStringLiteral("Removed Printer");
  EXPECT_FALSE(FData.CheckPrinterSpooler());
  EXPECT_EQ(FLines, QStringList{QStringLiteral("<Removed Printer> Nyomtató megnyitás hiba:"
                                               "The printer or class does not exist")});
}

TEST_F(TDataPrintTest, StoppedSchedulerMeansTheQueueCannotBeRead) {
  // With a job in the queue, a check that could still read it would log the busy message. The
  // different line below shows that the reading itself failed.
  SubmitHeldJob(CardQueue, QStringLiteral("waiting card"));
  StopScheduler();
  EXPECT_FALSE(FData.CheckPrinterSpooler());
  EXPECT_EQ(FLines, QStringList{QStringLiteral("Nyomtatási sor lekérés hiba")});
  // The other tests need the scheduler running. The checks above are EXPECTs, so this line is
  // reached even when one of them fails.
  StartScheduler();
}

TEST_F(TDataPrintTest, ChecksInARowLeaveNothingOpen) {
  const QString wBusy = NoMarginQueue;
  SubmitHeldJob(wBusy, QStringLiteral("waiting card"));
  // One round takes three paths: an empty queue, a busy one and a name that does not exist.
  auto wRound = [&] {
    for (const QString& wName : {CardQueue, wBusy, QStringLiteral("Removed Printer")}) {
      FData.PrinterName = wName;
      FData.CheckPrinterSpooler();
    }
  };
  // The first round runs before the count, so descriptors opened once and then kept belong to the
  // baseline. After that, 20 rounds of three checks must not add a single one.
  wRound();
  const int wBefore = OpenFdCount();
  for (int i = 0; i < 20; ++i)
    wRound();
  EXPECT_EQ(OpenFdCount(), wBefore);
  // The same rounds again with no scheduler to answer, so the failing paths have to give back
  // their descriptors too.
  StopScheduler();
  for (int i = 0; i < 20; ++i)
    wRound();
  EXPECT_EQ(OpenFdCount(), wBefore);
  StartScheduler();
}

// --- printing ---

TEST_F(TDataPrintTest, PrintsEveryPageUnderThePdfTitle) {
  const QString wFile = Card(QStringLiteral("temp_101.pdf"), QStringLiteral("EHIC – Kovács Árpád"), 2);
  EXPECT_TRUE(FData.DoPrint(wFile));
  EXPECT_TRUE(FLines.isEmpty()) << FLines.join(u'\n').toStdString();
  // The file is deleted before the captured job is waited for, so from here on the job must not
  // depend on it.
  ExpectReleased(wFile);

  const QStringList wJobs = WaitForCaptures(CardQueue, 1);
  ASSERT_EQ(wJobs.size(), 1);
  EXPECT_EQ(CapturedTitle(wJobs[0]), QStringLiteral("EHIC – Kovács Árpád"));
  ASSERT_EQ(PdfPageCount(wJobs[0]), 2);
  EXPECT_EQ(PdfPageText(wJobs[0], 1), QStringLiteral("PAGE 1"));
  EXPECT_EQ(PdfPageText(wJobs[0], 2), QStringLiteral("PAGE 2"));
  EXPECT_TRUE(CapturedOptions(wJobs[0]).split(u' ').contains(QStringLiteral("copies=1")));
}

TEST_F(TDataPrintTest, WithoutTitleTheJobIsNamedAfterTheFile) {
  const QString wFile = Card(QStringLiteral("temp_102.pdf"));
  EXPECT_TRUE(FData.DoPrint(wFile));
  ExpectReleased(wFile);
  EXPECT_EQ(CapturedTitle(WaitForCaptures(CardQueue, 1).at(0)), QStringLiteral("temp_102.pdf"));
}

TEST_F(TDataPrintTest, BusyQueueLeavesTheFileUntouched) {
  SubmitHeldJob(CardQueue, QStringLiteral("waiting card"));
  const QString wFile = Card(QStringLiteral("temp_103.pdf"));
  // Set up only after Card has written the file, since that writing would itself count as an
  // opening.
  TOpenWatch wWatch(wFile);
  EXPECT_FALSE(FData.DoPrint(wFile));
  EXPECT_EQ(FLines, QStringList{QStringLiteral("A nyomtató nem áll készen")});
  EXPECT_FALSE(wWatch.Opened()) << "the file is not even opened";
  ExpectReleased(wFile);
}

TEST_F(TDataPrintTest, CardsThatCannotBeLoadedOrPlacedGiveOneLine) {
  const QString wMissing = TempFile(QStringLiteral("temp_104.pdf"));
  const QString wText = TempFile(QStringLiteral("temp_105.pdf"));
  WriteBytes(wText, "<html>not a card</html>\n");
  // the fuzzer's finding: a crop box 1.6e11 points tall
  const QString wHuge = TempFile(QStringLiteral("temp_112.pdf"));
  // The sample is copied into the temp folder because ExpectReleased deletes the file it is given.
  // ZENTAVO_SOURCE_DIR must point at the source tree for it to be found.
  WriteBytes(wHuge, ReadBytes(qEnvironmentVariable("ZENTAVO_SOURCE_DIR") +
                              QStringLiteral("/fuzz/regressions/pdf_print/huge-cropbox.pdf")));
  struct TCase {
    QString File;
    QString Line;  // its beginning
  };
  const TCase wCases[] = {
      {wMissing, QStringLiteral("Hiba nyomtatás közben! Hiba: File \"%1\" not found.").arg(wMissing)},
      {wText, QStringLiteral("Hiba nyomtatás közben! Hiba: Invalid PDF file \"%1\". ").arg(wText)},
      {wHuge, QStringLiteral("Hiba nyomtatás közben! Hiba: Cannot print page 1 of \"%1\". The page is too large to "
                             "print at 300 dpi")
                  .arg(wHuge)},
  };
  for (const TCase& wCase : wCases) {
    SCOPED_TRACE(wCase.File.toStdString());
    // Lines from the case before would otherwise break the count of exactly one.
    FLines.clear();
    EXPECT_FALSE(FData.DoPrint(wCase.File));
    ASSERT_EQ(FLines.size(), 1);
    EXPECT_TRUE(FLines[0].startsWith(wCase.Line)) << FLines[0].toStdString();
    ExpectReleased(wCase.File);
  }
  EXPECT_TRUE(QDir(CaptureDir(CardQueue)).entryList(QDir::Files).isEmpty()) << "nothing reached the printer";
}

TEST_F(TDataPrintTest, DocumentWithoutPagesIsNotLoaded) {
  const QString wFile = TempFile(QStringLiteral("temp_106.pdf"));
  WriteTestPdf(wFile, {});
  EXPECT_FALSE(FData.DoPrint(wFile));
  // A PDF that can be read but has no pages gets a message of its own, not the "Hiba nyomtatás
  // közben" line of the cases above.
  EXPECT_EQ(FLines, QStringList{QStringLiteral("A %1 fájl betöltése sikertelen").arg(wFile)});
  ExpectReleased(wFile);
}

TEST_F(TDataPrintTest, SecondPrintWaitsUntilTheFirstJobHasLeft) {
  DisableQueue(CardQueue);  // the first job stays in the queue
  const QString wFirst = Card(QStringLiteral("temp_107.pdf"), QStringLiteral("first"));
  const QString wSecond = Card(QStringLiteral("temp_108.pdf"), QStringLiteral("second"));
  EXPECT_TRUE(FData.DoPrint(wFirst));
  // The first job was accepted and is still queued, so the queue check turns the second card away
  // before it is printed.
  EXPECT_FALSE(FData.DoPrint(wSecond));
  EXPECT_EQ(FLines, QStringList{QStringLiteral("A nyomtató nem áll készen")});
  ExpectReleased(wFirst);

  RunTool(QStringLiteral("cupsenable"), {CardQueue});
  WaitForCaptures(CardQueue, 1);
  // The backend is done; the scheduler closes the job a moment later.
  WaitForEmptyQueue(CardQueue);
  FLines.clear();
  EXPECT_TRUE(FData.DoPrint(wSecond));
  EXPECT_TRUE(FLines.isEmpty()) << FLines.join(u'\n').toStdString();
  // Captures add up within a test: the first job's is still there, so two are awaited and the
  // second card is at index 1.
  const QStringList wJobs = WaitForCaptures(CardQueue, 2);
  EXPECT_EQ(CapturedTitle(wJobs[0]), QStringLiteral("first"));
  EXPECT_EQ(CapturedTitle(wJobs[1]), QStringLiteral("second"));
  ExpectReleased(wSecond);
}

TEST_F(TDataPrintTest, PrinterRefusingTheJobIsAnError) {
  // A rejecting queue is empty, so the queue check passes and the failure comes only when the job
  // is submitted. A disabled queue, as in the test before, still accepts jobs.
  RunTool(QStringLiteral("cupsreject"), {CardQueue});
  const QString wFile = Card(QStringLiteral("temp_109.pdf"));
  EXPECT_FALSE(FData.DoPrint(wFile));
  ASSERT_EQ(FLines.size(), 1);
  EXPECT_TRUE(
      FLines[0].startsWith(QStringLiteral("Hiba nyomtatás közben! Hiba: Cannot print on printer \"ZentavoCard\". ")))
      << FLines[0].toStdString();
  ExpectReleased(wFile);
}

TEST_F(TDataPrintTest, TheChosenPrinterKeepsItsCurrentSettings) {
  TPrinters::SetPrinterIndex(TPrinters::IndexOf(CardQueue, Qt::CaseSensitive));
  TPrinters::Current().SetOrientation(TPrinterOrientation::Landscape);
  const QString wFile = Card(QStringLiteral("temp_110.pdf"));
  EXPECT_TRUE(FData.DoPrint(wFile));
  // The card's page is 242.65 wide and 153.07 tall. With the landscape setting the captured sheet
  // has its sides swapped, which shows that DoPrint did not reset the printer's settings.
  EXPECT_EQ(PdfMediaBoxes(WaitForCaptures(CardQueue, 1).at(0)).at(0), QRectF(0, 0, 153.07, 242.65));
}

TEST_F(TDataPrintTest, WithoutAnExactNameTheCurrentPrinterGetsTheJob) {
  // CUPS finds "zentavocard" for the queue check; the installed-printer
  // list has no entry spelled so, so the job goes to the current printer.
  TPrinters::SetPrinterIndex(TPrinters::IndexOf(NoMarginQueue, Qt::CaseSensitive));
  FData.PrinterName = QStringLiteral("zentavocard");
  const QString wFile = Card(QStringLiteral("temp_111.pdf"));
  EXPECT_TRUE(FData.DoPrint(wFile));
  // The current printer has to be a queue other than CardQueue, or the capture could not tell
  // which of the two rules picked it.
  EXPECT_EQ(WaitForCaptures(NoMarginQueue, 1).size(), 1);
  EXPECT_TRUE(QDir(CaptureDir(CardQueue)).entryList(QDir::Files).isEmpty());

  // No current printer and no system default: nothing to print on.
  TPrinters::SetPrinterIndex(-1);
  // The queue check still finds a queue by this name, so the failure comes from choosing the
  // printer. The single line expected below also shows that the first print logged nothing.
  EXPECT_FALSE(FData.DoPrint(wFile));
  EXPECT_EQ(FLines,
            QStringList{QStringLiteral("Hiba nyomtatás közben! Hiba: There is no default printer currently selected")});
  ExpectReleased(wFile);
}

}  // namespace
