// Loading PDFs and printing them on the private cupsd; placement is read
// off the PDF that reached the printer (pdfinfo, pdftoppm at 300 dpi).

#include "platform/Exceptions.h"
#include "platform/PdfPrint.h"
#include "platform/Printers.h"
#include "tests/support/PrintTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

using namespace printtest;

namespace {

// 1 pt is 4.1667 px, so the card page of 242.65 pt is 1011.04 px wide. Expected edges are often
// such unrounded products, which the pixel of play in ExpectInk absorbs.
constexpr double Px = 300.0 / 72.0;  // printer pixels per point at 300 dpi
constexpr double CardW = 242.65;     // the test card page, in points
constexpr double CardH = 153.07;

// Edges of the ink against where it should be, in pixels, one pixel of play
// for the edge of a fill that starts inside a pixel.
void ExpectInk(const QRect& pInk, const QRectF& pExpected, const char* pWhat) {
  // A fatal check ends only this helper; the caller goes on. It keeps a missing colour from being
  // reported as four wrong edges.
  ASSERT_FALSE(pInk.isNull()) << pWhat << ": no ink";
  EXPECT_NEAR(pInk.left(), pExpected.left(), 1.0) << pWhat << " left";
  EXPECT_NEAR(pInk.top(), pExpected.top(), 1.0) << pWhat << " top";
  // QRect::right() is the last pixel inside, left + width - 1, while QRectF::right() is the edge
  // itself; the added 1 brings both to the same meaning.
  EXPECT_NEAR(pInk.right() + 1, pExpected.right(), 1.0) << pWhat << " right";
  EXPECT_NEAR(pInk.bottom() + 1, pExpected.bottom(), 1.0) << pWhat << " bottom";
}

// A 20 pt marker whose top-left corner is at (x, y) pixels.
QRectF Marker(double pX, double pY) {
  // 20 pt are 83.33 px, left unrounded; the position is in pixels already and is not scaled here.
  return QRectF(pX, pY, 20 * Px, 20 * Px);
}

// Gives each test a reset print server and a folder of its own, plus the common path from a
// described page to the PDF a queue received.
class TPdfPrintTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Tests count the captures of a queue, one or none, so each needs a start free of earlier
    // jobs.
    ResetCupsd();
    ASSERT_TRUE(FDir.isValid());
  }

  QString Path(const QString& pName) const { return FDir.filePath(pName); }

  // Writes the pages into the test's folder and returns the path. Without a title none is passed
  // on, which is not the same as an empty one.
  QString MakePdf(const QString& pName, const std::vector<TTestPage>& pPages,
                  const std::optional<QString>& pTitle = std::nullopt) const {
    const QString wPath = Path(pName);
    WriteTestPdf(wPath, pPages, pTitle);
    return wPath;
  }

  // Prints the file on a fresh printer with the queue's defaults (changed by
  // pSetup) and returns the PDF that reached the queue.
  QString PrintAndCapture(const QString& pFile, const QString& pQueue,
                          const std::function<void(TCurrentPrinter&)>& pSetup = {},
                          const QString& pJobName = QStringLiteral("test job")) {
    TCurrentPrinter wPrinter = TCurrentPrinter::FromDefaults(pQueue);
    if (pSetup)
      pSetup(wPrinter);
    TPdfDocument wDocument;
    wDocument.LoadFromFile(pFile);
    const int wJob = TPdfPrinter::Print(wDocument, wPrinter, pJobName);
    // Non-fatal checks, as a fatal one returns without a value and does not compile in a function
    // that returns a string. The job reaches the queue's output some time after Print returns,
    // hence the wait; if nothing arrives, value(0) gives an empty path instead of reading past the
    // list.
    EXPECT_GT(wJob, 0);
    const QStringList wCaptured = WaitForCaptures(pQueue, 1);
    EXPECT_EQ(wCaptured.size(), 1);
    return wCaptured.value(0);
  }

  QTemporaryDir FDir;
};

// --- loading ---

TEST_F(TPdfPrintTest, ReadsPagesBoxesRotationAndTitle) {
  TTestPage wCropped{QRectF(0, 0, 300, 300), QRectF(50, 40, 100, 60), QRectF(60, 50, 80, 40), 0, false};
  const QString wFile = MakePdf(QStringLiteral("doc.pdf"), {Page(CardW, CardH), Page(200, 100, 90), wCropped},
                                QStringLiteral("Kártya – Kovács Árpád"));
  TPdfDocument wDocument;
  wDocument.LoadFromFile(wFile);
  ASSERT_TRUE(wDocument.Loaded());
  EXPECT_EQ(wDocument.PageCount(), 3);
  EXPECT_EQ(wDocument.Title(), QStringLiteral("Kártya – Kovács Árpád"));
  // Page numbers start at 1, so page 4 of three raises. Page 2 was made 200 x 100 with a rotation
  // of 90: sizes are given as displayed, 100 x 200, while the rotation can still be asked for.
  EXPECT_EQ(wDocument.PageSize(1), QSizeF(CardW, CardH));
  EXPECT_EQ(wDocument.PageRotation(2), 90);
  EXPECT_EQ(wDocument.PageSize(2), QSizeF(100, 200));
  EXPECT_EQ(wDocument.PageBox(3), QRectF(50, 40, 100, 60)) << "the crop box, not the media or trim box";
  EXPECT_THROW(wDocument.PageBox(4), TException);
}

TEST_F(TPdfPrintTest, WithoutTitleTheTitleIsEmpty) {
  TPdfDocument wDocument;
  wDocument.LoadFromFile(MakePdf(QStringLiteral("untitled.pdf"), {Page(CardW, CardH)}));
  EXPECT_TRUE(wDocument.Title().isEmpty());
}

TEST_F(TPdfPrintTest, LoadErrorsSayWhatIsWrong) {
  const QString wMissing = Path(QStringLiteral("missing.pdf"));
  const QString wText = Path(QStringLiteral("text.pdf"));
  WriteBytes(wText, "this is no PDF at all\n");
  const QString wEmpty = Path(QStringLiteral("empty.pdf"));
  WriteBytes(wEmpty, "");
  const QString wLocked = Path(QStringLiteral("locked.pdf"));
  RunTool(QStringLiteral("qpdf"),
          {QStringLiteral("--encrypt"), QStringLiteral("user"), QStringLiteral("owner"), QStringLiteral("256"),
           QStringLiteral("--"), MakePdf(QStringLiteral("plain.pdf"), {Page(CardW, CardH)}), wLocked});
  const QString wFolder = Path(QStringLiteral("folder"));
  QDir().mkpath(wFolder);
  // A plain open of a fifo for reading waits until someone writes, so a loader that did this would
  // hang here instead of failing.
  const QString wFifo = Path(QStringLiteral("fifo.pdf"));
  RunTool(QStringLiteral("mkfifo"), {wFifo});

  struct TCase {
    QString File;
    QString Message;  // the whole text, or its beginning when it ends in "…"
  };
  const TCase wCases[] = {
      {wMissing, QStringLiteral("File \"%1\" not found.").arg(wMissing)},
      {wText, QStringLiteral("Invalid PDF file \"%1\". …").arg(wText)},
      {wEmpty, QStringLiteral("Invalid PDF file \"%1\". …").arg(wEmpty)},
      {wLocked, QStringLiteral("The PDF file \"%1\" is protected by a password.").arg(wLocked)},
      {wFolder, QStringLiteral("Cannot open file \"%1\". Is a directory").arg(wFolder)},
      {wFifo, QStringLiteral("Cannot open file \"%1\". Not a regular file").arg(wFifo)},
  };
  for (const TCase& wCase : wCases) {
    SCOPED_TRACE(wCase.File.toStdString());
    TPdfDocument wDocument;
    try {
      wDocument.LoadFromFile(wCase.File);
      ADD_FAILURE() << "loaded";
    } catch (const TException& wError) {
      // The ellipsis belongs to this table and is chopped off before comparing. What follows the
      // beginning is left open, but it must be there: the message has to be at least two
      // characters longer than the beginning.
      if (wCase.Message.endsWith(u'…')) {
        EXPECT_TRUE(wError.Message().startsWith(wCase.Message.chopped(1))) << wError.Message().toStdString();
        EXPECT_GT(wError.Message().size(), wCase.Message.size()) << "says what is wrong";
      } else {
        EXPECT_EQ(wError.Message(), wCase.Message);
      }
    }
    EXPECT_FALSE(wDocument.Loaded());
    EXPECT_FALSE(IsFileOpen(wCase.File));
  }
}

// This file is encrypted too, yet it must load: encryption as such is no ground for refusal; what
// stops locked.pdf is the need for a password.
TEST_F(TPdfPrintTest, OwnerPasswordAloneDoesNotStopLoading) {
  const QString wFile = Path(QStringLiteral("owner-only.pdf"));
  RunTool(QStringLiteral("qpdf"),
          {QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"), QStringLiteral("256"), QStringLiteral("--"),
           MakePdf(QStringLiteral("plain.pdf"), {Page(CardW, CardH)}), wFile});
  TPdfDocument wDocument;
  wDocument.LoadFromFile(wFile);
  EXPECT_TRUE(wDocument.Loaded());
  EXPECT_EQ(wDocument.PageCount(), 1);
}

// Loading does not raise here; the lack of pages shows in Loaded(), and it is printing that
// refuses such a document.
TEST_F(TPdfPrintTest, DocumentWithoutPagesIsNotLoaded) {
  TPdfDocument wDocument;
  wDocument.LoadFromFile(MakePdf(QStringLiteral("nopages.pdf"), {}));
  EXPECT_FALSE(wDocument.Loaded());
  EXPECT_THROW(TPdfPrinter::PrintFile(wDocument, TCurrentPrinter::PassThrough(RawQueue)), TException);
}

TEST_F(TPdfPrintTest, TheFileStaysOpenUntilReset) {
  const QString wFile = MakePdf(QStringLiteral("doc.pdf"), {Page(CardW, CardH)});
  TPdfDocument wDocument;
  wDocument.LoadFromFile(wFile);
  EXPECT_TRUE(IsFileOpen(wFile));
  wDocument.Reset();
  EXPECT_FALSE(IsFileOpen(wFile));
  EXPECT_FALSE(wDocument.Loaded());
  // Two loads and a single Reset: had the second load kept the first handle, the file would still
  // show as open.
  wDocument.LoadFromFile(wFile);
  wDocument.LoadFromFile(wFile);
  wDocument.Reset();
  EXPECT_FALSE(IsFileOpen(wFile)) << "loading again closes the earlier file";
}

// --- the placement rule on numbers worked out by hand ---

TEST_F(TPdfPrintTest, LayoutFollowsThePlacementRule) {
  // CR80 with 1 mm margins at 300 dpi: PW x PH = 987 x 614, mx = my = 12.
  const TCurrentPrinter wCard(CardQueue, TPrinterPaper{QStringLiteral("card"), 8560, 5400, 100, 100, 100, 100}, 300,
                              300);
  struct TCase {
    QSizeF Page;
    QSize W;
    QPoint Position;
  };
  // Each axis is (printable - (page + margin)) / 2, with the page rounded to pixels first: 100 pt
  // are 416.67, so 417, and (987 - (417 + 12)) / 2 = 279. The margin in the sum puts the page half
  // a margin, 6 pixels, left of and above the centre of the printable area.
  const TCase wCases[] = {
      {QSizeF(CardW, CardH), QSize(1011, 638), QPoint(-18, -18)},  // (987 - 1023) / 2
      {QSizeF(100, 60), QSize(417, 250), QPoint(279, 176)},
      {QSizeF(300, 200), QSize(1250, 833), QPoint(-138, -116)},  // -137.5 and -115.5: halves to even
      {QSizeF(100.3, 61), QSize(418, 254), QPoint(278, 174)},    // 278.5 to even
  };
  for (const TCase& wCase : wCases) {
    const TSheetLayout wLayout = LayoutPage(wCase.Page, wCard);
    EXPECT_EQ(wLayout.PagePx, wCase.W);
    EXPECT_EQ(wLayout.PrintablePx, QSize(987, 614));
    EXPECT_EQ(wLayout.OffsetPx, QPoint(12, 12));
    EXPECT_EQ(wLayout.PositionPx, wCase.Position) << wCase.Page.width() << " x " << wCase.Page.height();
    // The position counts from the printable corner, so the offset is added to measure from the
    // paper's edge: (12 - 18) / 4.1667 = -1.44 pt for the card page, which starts outside the
    // paper.
    EXPECT_NEAR(wLayout.PageRectPt.left(), (12 + wCase.Position.x()) / Px, 1e-9);
    EXPECT_EQ(wLayout.PageRectPt.size(), wCase.Page) << "unscaled";
  }
}

// --- sizes that do not fit an int of printer pixels ---

TEST_F(TPdfPrintTest, LayoutRefusesSizesThatDoNotFitAnIntOfPixels) {
  constexpr int cMaxInt = std::numeric_limits<int>::max();
  constexpr double cInf = std::numeric_limits<double>::infinity();
  struct TCase {
    const char* Name;
    QSizeF Page;
    int Dpi;
    QString Error;  // its beginning; empty: placed
  };
  const QString wPage = QStringLiteral("The page is too large to print at %1 dpi");
  // The limit is exact: at 72 dpi 2147483647 pt are as many pixels and fit, one more does not. A
  // double holds both numbers exactly, so rounding cannot blur the step. The card fails by its
  // resolution instead: 242.65 / 72 inches at 2147483647 dpi are about 7.2e9 pixels.
  const TCase wCases[] = {
      // at 72 dpi a point is a pixel
      {"the largest int of pixels", QSizeF(cMaxInt, 100), 72, {}},
      {"one pixel more", QSizeF(cMaxInt + 1.0, 100), 72, wPage.arg(72)},
      {"the fuzzer's crop box, 1.6e11 points tall", QSizeF(240, 164444444430.0), 300, wPage.arg(300)},
      {"a card at the largest resolution", QSizeF(CardW, CardH), cMaxInt, wPage.arg(cMaxInt)},
      {"infinite", QSizeF(cInf, 100), 300, wPage.arg(300)},
      {"not a number", QSizeF(std::nan(""), 100), 300, wPage.arg(300)},
  };
  for (const TCase& wCase : wCases) {
    const TCurrentPrinter wPrinters[] = {
        TCurrentPrinter(CardQueue, TPrinterPaper{QStringLiteral("card"), 8560, 5400, 100, 100, 100, 100}, wCase.Dpi,
                        wCase.Dpi),
        TCurrentPrinter::PassThrough(RawQueue)};
    // Taken by value because the resolution is changed. The pass-through printer is made without
    // one, so it gets the case's dpi here; for the card printer it is the same value again.
    for (TCurrentPrinter wPrinter : wPrinters) {
      wPrinter.SetResolution(wCase.Dpi);
      SCOPED_TRACE(std::string(wCase.Name) + (wPrinter.HasPaper() ? ", card paper" : ", pass-through"));
      try {
        const TSheetLayout wLayout = LayoutPage(wCase.Page, wPrinter);
        // Reached only when nothing was raised, so the case must be one without an error text. A
        // single case is, and its width is the full int.
        EXPECT_TRUE(wCase.Error.isEmpty()) << "placed";
        EXPECT_EQ(wLayout.PagePx.width(), cMaxInt);
      } catch (const TException& wError) {
        EXPECT_FALSE(wCase.Error.isEmpty()) << wError.Message().toStdString();
        EXPECT_TRUE(wError.Message().startsWith(wCase.Error)) << wError.Message().toStdString();
      }
    }
  }

  // a page small enough, but the paper at that resolution is not
  const TCurrentPrinter wFine(CardQueue, TPrinterPaper{QStringLiteral("card"), 8560, 5400, 100, 100, 100, 100}, cMaxInt,
                              cMaxInt);
  // 1e-6 pt come to about 30 pixels at this resolution, so the page passes; 85.6 mm of paper come
  // to about 7.2e9 and do not.
  try {
    LayoutPage(QSizeF(1e-6, 1e-6), wFine);
    ADD_FAILURE() << "placed";
  } catch (const TException& wError) {
    EXPECT_EQ(wError.Message(),
              QStringLiteral("The paper of printer \"ZentavoCard\" is too large at %1 dpi.").arg(cMaxInt));
  }
}

TEST_F(TPdfPrintTest, CardsWhosePagesCannotBePlacedAreRefused) {
  // The fuzzer's finding: a crop box 1.6e11 points tall on a page turned a quarter.
  const QString wHuge =
      qEnvironmentVariable("ZENTAVO_SOURCE_DIR") + QStringLiteral("/fuzz/regressions/pdf_print/huge-cropbox.pdf");
  TPdfDocument wDocument;
  wDocument.LoadFromFile(wHuge);
  ASSERT_TRUE(wDocument.Loaded());
  // The size is given as displayed, so the crop box's height of 1.6e11 comes out as the width.
  // Loading accepts it, and the refusal has to come from printing.
  EXPECT_EQ(wDocument.PageSize(1), QSizeF(164444444430.0, 240));
  // Both ways to print must refuse it: placed on the queue's paper and in the page's own size.
  for (const TCurrentPrinter& wPrinter :
       {TCurrentPrinter::FromDefaults(CardQueue), TCurrentPrinter::PassThrough(RawQueue)}) {
    SCOPED_TRACE(wPrinter.Name().toStdString());
    try {
      TPdfPrinter::Print(wDocument, wPrinter, QStringLiteral("huge"));
      ADD_FAILURE() << "printed";
    } catch (const TException& wError) {
      EXPECT_EQ(wError.Message(), QStringLiteral("Cannot print page 1 of \"%1\". The page is too large to print at 300 "
                                                 "dpi (1.64444e+11 x 240 points).")
                                      .arg(wHuge));
    }
  }
  // The refusal must come before anything is sent, so neither capture folder may hold a file.
  EXPECT_TRUE(QDir(CaptureDir(CardQueue)).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(QDir(CaptureDir(RawQueue)).entryList(QDir::Files).isEmpty());

  // A coordinate of 400 digits is infinity as a double: no valid box.
  const QString wEndless = Path(QStringLiteral("endless.pdf"));
  QByteArray wPdf = ReadBytes(MakePdf(QStringLiteral("card.pdf"), {Page(CardW, CardH)}));
  const QByteArray wTop = " 153.0700]";  // the media box's upper edge
  // The edit below changes a good file in one place only. The upper edge has to occur exactly
  // once, or the replacement would miss it or hit something else as well.
  ASSERT_EQ(wPdf.count(wTop), 1);
  wPdf.replace(wTop, " " + QByteArray(400, '9') + ".0]");
  WriteBytes(wEndless, wPdf);
  try {
    wDocument.LoadFromFile(wEndless);
    ADD_FAILURE() << "loaded";
  } catch (const TException& wError) {
    EXPECT_EQ(wError.Message(),
              QStringLiteral("Invalid PDF file \"%1\". A page has no valid media box.").arg(wEndless));
  }
}

// --- what reaches the printer ---

TEST_F(TPdfPrintTest, TwoPagesReachThePrinterAsTwoSheetsInOrder) {
  const QString wOut =
      PrintAndCapture(MakePdf(QStringLiteral("two.pdf"), {Page(CardW, CardH), Page(100, 60)}), NoMarginQueue);
  ASSERT_EQ(PdfPageCount(wOut), 2);
  EXPECT_EQ(PdfPageText(wOut, 1), QStringLiteral("PAGE 1"));
  EXPECT_EQ(PdfPageText(wOut, 2), QStringLiteral("PAGE 2"));
  // The second page is only 100 x 60 pt, but the paper sets the sheet, not the page.
  for (const QRectF& wBox : PdfMediaBoxes(wOut))
    EXPECT_EQ(wBox, QRectF(0, 0, 242.65, 153.07)) << "every sheet is the card";
  EXPECT_EQ(PdfImageCount(wOut), 0) << "vector only";
}

// One page printed on one queue, with the ink expected on the sheet. The two markers differ when
// absent: no Red means that no red ink may show, no Blue means that blue is not looked at.
struct TPlacementCase {
  const char* Name;
  QString Queue;
  QString Paper;  // empty: the queue's default
  TTestPage Page;
  QSizeF Sheet;  // MediaBox size, points (as pdfinfo rounds it)
  QRectF Any;    // where ink must be, printer pixels from the sheet's corner
  std::optional<QRectF> Red;
  std::optional<QRectF> Blue;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; otherwise a failure
// would show the raw bytes of the struct.
void PrintTo(const TPlacementCase& pCase, std::ostream* pOut) {
  *pOut << pCase.Name;
}

class TPlacementTest : public TPdfPrintTest, public ::testing::WithParamInterface<TPlacementCase> {};

TEST_P(TPlacementTest, InkLandsWhereTheRulePutsIt) {
  const TPlacementCase& wCase = GetParam();
  const QString wOut =
      PrintAndCapture(MakePdf(QStringLiteral("page.pdf"), {wCase.Page}), wCase.Queue, [&](TCurrentPrinter& pPrinter) {
        if (!wCase.Paper.isEmpty()) {
          // A failed check returns from this lambda only; the job is still printed, on whatever
          // paper the printer then has.
          ASSERT_TRUE(pPrinter.SetPaper(wCase.Paper));
        }
      });
  ASSERT_EQ(PdfPageCount(wOut), 1);
  const QRectF wBox = PdfMediaBoxes(wOut).at(0);
  // The box is read with two decimals, so a difference of 0.01 is allowed, with a little more for
  // the comparison of doubles.
  EXPECT_NEAR(wBox.width(), wCase.Sheet.width(), 0.011);
  EXPECT_NEAR(wBox.height(), wCase.Sheet.height(), 0.011);
  // Must be rendered at the 300 dpi behind Px, or the expected rectangles would be on another
  // scale.
  const TInk wInk = RenderInk(wOut, 1, 300);
  ExpectInk(wInk.Any, wCase.Any, "page");
  if (wCase.Red)
    ExpectInk(wInk.Red, *wCase.Red, "corner marker");
  else
    EXPECT_TRUE(wInk.Red.isNull()) << "the corner is cut off";
  if (wCase.Blue)
    ExpectInk(wInk.Blue, *wCase.Blue, "centre marker");
  EXPECT_EQ(PdfImageCount(wOut), 0);
}

// 85.6 x 54 mm and 210 x 297 mm in points, rounded to two decimals: 85.6 / 25.4 * 72 = 242.65.
const QSizeF CardSheet(242.65, 153.07);
const QSizeF A4Sheet(595.28, 841.89);
// 1 mm margins at 300 dpi: the printable area is [12, 999) x [12, 626).
const QRectF CardPrintable(12, 12, 987, 614);

// Expected corners are the placement result plus the margin: 12 + 279 = 291 and 12 + 176 = 188.
// The borderless queue adds nothing: A4 is 2480 x 3508 px, so a page of 1250 x 833 starts at (2480
// - 1250) / 2 = 615 and at 1337.5, to even 1338. Markers lie 10 pt inside the page's corner; on
// the page turned by 90 the left edge is therefore 100 - 10 - 20 = 70 pt.
INSTANTIATE_TEST_SUITE_P(
    Sheets, TPlacementTest,
    ::testing::Values(
        // No margin, a page of the card's size: exactly on the card.
        TPlacementCase{"CardOnBorderlessCard",
                       NoMarginQueue,
                       {},
                       Page(CardW, CardH),
                       CardSheet,
                       QRectF(0, 0, CardW* Px, CardH* Px),
                       Marker(10 * Px, 10 * Px),
                       std::nullopt},
        // 1 mm margins: left = top = (987 - (1011 + 12)) / 2 = -18 from the printable
        // corner, so the page starts 6 pixels beyond the paper's edge and is cut at
        // the printable area.
        TPlacementCase{"CardWithPrintingOffset",
                       CardQueue,
                       {},
                       Page(CardW, CardH),
                       CardSheet,
                       CardPrintable,
                       Marker(-6 + 10 * Px, -6 + 10 * Px),
                       std::nullopt},
        // Smaller: (279, 176) from the printable corner, whole.
        TPlacementCase{"SmallerPageCentred",
                       CardQueue,
                       {},
                       Page(100, 60),
                       CardSheet,
                       QRectF(291, 188, 100 * Px, 60 * Px),
                       Marker(291 + 10 * Px, 188 + 10 * Px),
                       Marker(291 + 40 * Px, 188 + 20 * Px)},
        // Only the crop box counts (the trim box inside it does not).
        TPlacementCase{"CropBoxIsThePage",
                       CardQueue,
                       {},
                       TTestPage{QRectF(0, 0, 300, 300), QRectF(50, 40, 100, 60), QRectF(60, 50, 80, 40), 0, false},
                       CardSheet,
                       QRectF(291, 188, 100 * Px, 60 * Px),
                       Marker(291 + 10 * Px, 188 + 10 * Px),
                       Marker(291 + 40 * Px, 188 + 20 * Px)},
        // Larger: (-138, -116), cut on every side, the centre marker at full size.
        TPlacementCase{"LargerPageCutNotShrunk",
                       CardQueue,
                       {},
                       Page(300, 200),
                       CardSheet,
                       CardPrintable,
                       std::nullopt,
                       Marker(-126 + 140 * Px, -104 + 90 * Px)},
        // A landscape page on portrait A4 stays landscape: (615, 1338).
        TPlacementCase{"LandscapePageNotTurned", NoMarginQueue, QStringLiteral("A4"), Page(300, 200), A4Sheet,
                       QRectF(615, 1338, 300 * Px, 200 * Px), Marker(615 + 10 * Px, 1338 + 10 * Px), std::nullopt},
        // /Rotate 90: shown 100 x 200 and placed so, at (1032, 1338); the
        // marker of the unrotated top-left corner is now top-right.
        TPlacementCase{"RotatedPageKeepsItsDisplayedOrientation", NoMarginQueue, QStringLiteral("A4"),
                       Page(200, 100, 90), A4Sheet, QRectF(1032, 1338, 100 * Px, 200 * Px),
                       Marker(1032 + 70 * Px, 1338 + 10 * Px), std::nullopt}),
    [](const ::testing::TestParamInfo<TPlacementCase>& pInfo) { return std::string(pInfo.param.Name); });

TEST_F(TPdfPrintTest, LandscapePaperTurnsTheSheet) {
  const QString wOut =
      PrintAndCapture(MakePdf(QStringLiteral("tall.pdf"), {Page(CardH, CardW)}), NoMarginQueue,
                      [](TCurrentPrinter& pPrinter) { pPrinter.SetOrientation(TPrinterOrientation::Landscape); });
  // The card is wider than tall in its normal position, so landscape gives a sheet taller than
  // wide, and a page of CardH x CardW covers it whole.
  EXPECT_EQ(PdfMediaBoxes(wOut).at(0), QRectF(0, 0, 153.07, 242.65));
  ExpectInk(RenderInk(wOut, 1, 300).Any, QRectF(0, 0, CardH * Px, CardW * Px), "page");
  const QString wOptions = CapturedOptions(wOut);
  // IPP gives the orientation as a number: 3 is portrait, 4 is landscape.
  EXPECT_TRUE(wOptions.contains(QStringLiteral("orientation-requested=4"))) << wOptions.toStdString();
}

TEST_F(TPdfPrintTest, JobCarriesOneCopyNoScalingThePaperAndTheName) {
  const QString wOut = PrintAndCapture(
      MakePdf(QStringLiteral("doc.pdf"), {Page(CardW, CardH)}), CardQueue,
      [](TCurrentPrinter& pPrinter) { pPrinter.SetPaperSource(QStringLiteral("manual")); },
      QStringLiteral("Kártya – Kovács Árpád"));
  EXPECT_EQ(CapturedTitle(wOut), QStringLiteral("Kártya – Kovács Árpád"));
  // Split so that whole options are compared; a plain search for copies=1 would also find
  // copies=10.
  const QStringList wOptions = CapturedOptions(wOut).split(u' ');
  for (const QString& wExpected : {QStringLiteral("copies=1"), QStringLiteral("print-scaling=none"),
                                   QStringLiteral("media=custom_85.6x54mm_85.6x54mm"),
                                   QStringLiteral("orientation-requested=3"), QStringLiteral("media-source=manual")})
    EXPECT_TRUE(wOptions.contains(wExpected)) << wExpected.toStdString() << " in " << wOptions.join(u' ').toStdString();
}

TEST_F(TPdfPrintTest, JobNameIsMadeFitForTheScheduler) {
  const QString wLong = QString(200, QChar(0xE1));  // "á": two bytes each
  const QString wOut = PrintAndCapture(MakePdf(QStringLiteral("doc.pdf"), {Page(CardW, CardH)}), CardQueue, {},
                                       QStringLiteral("line\none\t") + wLong);
  // The line break and the tab each become one blank, so the start takes 9 bytes. With all 200
  // letters the name would be 409 bytes long; after the cut 246 bytes are left for them, 123 whole
  // letters.
  const QString wExpected = (QStringLiteral("line one ") + wLong).left(9 + 123);  // 9 + 123 * 2 = 255 bytes
  EXPECT_EQ(CapturedTitle(wOut), wExpected);
}

TEST_F(TPdfPrintTest, RawQueuePassesPagesThroughInTheirOwnSize) {
  const QString wOut = PrintAndCapture(
      MakePdf(QStringLiteral("mixed.pdf"), {Page(CardW, CardH), Page(200, 100, 90), Page(300, 200)}), RawQueue);
  const std::vector<QRectF> wBoxes = PdfMediaBoxes(wOut);
  ASSERT_EQ(wBoxes.size(), 3u);
  // Without paper there is no margin and no centring: each page is its own sheet, filled from (0,
  // 0) in its displayed size.
  EXPECT_EQ(wBoxes[0], QRectF(0, 0, CardW, CardH));
  EXPECT_EQ(wBoxes[1], QRectF(0, 0, 100, 200));
  EXPECT_EQ(wBoxes[2], QRectF(0, 0, 300, 200));
  const TInk wInk = RenderInk(wOut, 2, 300);
  ExpectInk(wInk.Any, QRectF(0, 0, 100 * Px, 200 * Px), "page");
  ExpectInk(wInk.Red, Marker(70 * Px, 10 * Px), "corner marker");
  EXPECT_FALSE(CapturedOptions(wOut).contains(QStringLiteral("media="))) << "no paper to ask for";
}

TEST_F(TPdfPrintTest, PrintableAnnotationsArePrinted) {
  TTestPage wPage = Page(100, 60);
  // The page is 60 pt tall, so a 20 pt stamp standing 10 pt above the bottom has its top at 60 -
  // 20 - 10 = 30 pt.
  wPage.Stamp = true;
  const QString wOut = PrintAndCapture(MakePdf(QStringLiteral("stamp.pdf"), {wPage}), CardQueue);
  // The page at (291, 188); the stamp 10 pt in from its bottom-left corner.
  ExpectInk(RenderInk(wOut, 1, 300).Green, Marker(291 + 10 * Px, 188 + 30 * Px), "stamp");
}

// One loaded document serves three failures: an unknown queue, a queue that takes no jobs and a
// server that is down. The stopped server comes last, because the first two answers need a
// scheduler that runs.
TEST_F(TPdfPrintTest, PrintFailuresSayWhy) {
  TPdfDocument wDocument;
  wDocument.LoadFromFile(MakePdf(QStringLiteral("doc.pdf"), {Page(CardW, CardH)}));
  try {
    TPdfPrinter::Print(wDocument, TCurrentPrinter::PassThrough(QStringLiteral("NoSuchQueue")), QStringLiteral("x"));
    FAIL() << "printed";
  } catch (const TException& wError) {
    EXPECT_EQ(wError.Message(),
              QStringLiteral("Printer \"NoSuchQueue\" not found. The printer or class does not exist."));
  }

  // A queue that refuses jobs.
  RunTool(QStringLiteral("cupsreject"), {CardQueue});
  try {
    TPdfPrinter::Print(wDocument, TCurrentPrinter::FromDefaults(CardQueue), QStringLiteral("x"));
    FAIL() << "printed";
  } catch (const TException& wError) {
    // The beginning names the printer and is compared; the reason after it is left open.
    EXPECT_TRUE(wError.Message().startsWith(QStringLiteral("Cannot print on printer \"ZentavoCard\". ")))
        << wError.Message().toStdString();
  }

  StopScheduler();
  try {
    TPdfPrinter::Print(wDocument, TCurrentPrinter::PassThrough(CardQueue), QStringLiteral("x"));
    FAIL() << "printed";
  } catch (const TException& wError) {
    EXPECT_TRUE(wError.Message().startsWith(QStringLiteral("Cannot reach the print server. ")))
        << wError.Message().toStdString();
  }
  // Stopping acts on the one server the tests share, so it has to run again for whatever comes
  // next.
  StartScheduler();
}

}  // namespace
