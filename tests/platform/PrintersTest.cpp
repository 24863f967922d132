// The installed printers and the current printer, against the private cupsd.

#include "platform/Exceptions.h"
#include "platform/Printers.h"
#include "tests/support/PrintTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

using namespace printtest;

namespace {

// An inch is 72 points and 25.4 mm, so the card's 85.6 mm side comes to about 242.65 points.
constexpr double Pt = 72.0 / 25.4;  // points per millimetre

// TPrinters is used through static calls, so its list, index and settings outlive a test. The
// fixture resets them, which lets each test start with the same queues and no printer chosen.
class TPrintersTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The scheduler is reset before Refresh, so the next read of the list sees the reset queues
    // and not what the previous test left. Index -1 then drops the chosen printer.
    ResetCupsd();
    TPrinters::Refresh();
    TPrinters::SetPrinterIndex(-1);
  }
  // libcups takes the default printer from this variable. Clearing it here, and not at the end of
  // the test that sets it, also covers a test that stops at a failed assertion.
  void TearDown() override { qunsetenv("PRINTER"); }
};

TEST_F(TPrintersTest, ListsTheQueuesByName) {
  // Later tests select by position in this order: 0 is the card queue, 1 the one without margins,
  // 2 the raw one.
  EXPECT_EQ(TPrinters::Printers(), QStringList({CardQueue, NoMarginQueue, RawQueue}));
  EXPECT_EQ(TPrinters::IndexOf(QStringLiteral("zentavocard"), Qt::CaseInsensitive), 0);
  EXPECT_EQ(TPrinters::IndexOf(QStringLiteral("zentavocard"), Qt::CaseSensitive), -1);
  EXPECT_EQ(TPrinters::IndexOf(NoMarginQueue, Qt::CaseSensitive), 1);
  EXPECT_EQ(TPrinters::IndexOf(QString(), Qt::CaseInsensitive), -1);
}

// Two rules on one list: an answer from a running scheduler is kept until Refresh, while an empty
// list read with the scheduler down is not kept, so the next call asks again without a Refresh.
TEST_F(TPrintersTest, ListIsKeptOnceReadButNotWhileTheSchedulerIsDown) {
  StopScheduler();
  TPrinters::Refresh();
  EXPECT_TRUE(TPrinters::Printers().isEmpty());
  StartScheduler();
  EXPECT_EQ(TPrinters::Printers().size(), 3) << "read again once the scheduler is back";
  RunTool(QStringLiteral("lpadmin"), {QStringLiteral("-p"), QStringLiteral("ZentavoLater"), QStringLiteral("-E"),
                                      QStringLiteral("-v"), QStringLiteral("file:///dev/null")});
  EXPECT_EQ(TPrinters::Printers().size(), 3) << "kept for the run";
  TPrinters::Refresh();
  // The new queue lands on 2, the index the raw queue had, so an index holds only until the list
  // is refreshed.
  EXPECT_EQ(TPrinters::IndexOf(QStringLiteral("ZentavoLater"), Qt::CaseSensitive), 2);
}

TEST_F(TPrintersTest, CardQueueDefaultsComeFromItsPpd) {
  const TCurrentPrinter wPrinter = TCurrentPrinter::FromDefaults(CardQueue);
  EXPECT_EQ(wPrinter.Name(), CardQueue);
  ASSERT_TRUE(wPrinter.HasPaper());
  // Paper lengths are whole hundredths of a millimetre: 8560 is 85.6 mm, and a margin of 100 is 1
  // mm.
  EXPECT_EQ(wPrinter.Paper()->Width, 8560);
  EXPECT_EQ(wPrinter.Paper()->Length, 5400);
  EXPECT_EQ(wPrinter.Paper()->Left, 100);
  EXPECT_EQ(wPrinter.Paper()->Top, 100);
  EXPECT_EQ(wPrinter.ResolutionX(), 300);
  EXPECT_EQ(wPrinter.ResolutionY(), 300);
  EXPECT_EQ(wPrinter.Orientation(), TPrinterOrientation::Portrait);
  EXPECT_NEAR(wPrinter.PaperSizePt().width(), 85.6 * Pt, 0.01);
  EXPECT_NEAR(wPrinter.PaperSizePt().height(), 54 * Pt, 0.01);
  EXPECT_NEAR(wPrinter.PrintableAreaPt().left(), 1 * Pt, 0.01);
  // 85.6 mm less the 1 mm margin on each side.
  EXPECT_NEAR(wPrinter.PrintableAreaPt().width(), 83.6 * Pt, 0.01);
  // 83.6 mm x 52 mm at 300 dpi; 1 mm is 11.8 pixels.
  EXPECT_EQ(wPrinter.PrintableAreaPx(), QSize(987, 614));
  // 1 mm at 300 dpi is 11.81 pixels, rounded to the nearest whole pixel; cutting off the fraction
  // would give 11.
  EXPECT_EQ(wPrinter.PrintingOffsetPx(), QPoint(12, 12));
}

TEST_F(TPrintersTest, NoMarginQueuePrintsTheWholeCard) {
  const TCurrentPrinter wPrinter = TCurrentPrinter::FromDefaults(NoMarginQueue);
  ASSERT_TRUE(wPrinter.HasPaper());
  // The full 85.6 mm x 54 mm at 300 dpi is 1011.02 x 637.80 pixels, so the width rounds down and
  // the height up.
  EXPECT_EQ(wPrinter.PrintableAreaPx(), QSize(1011, 638));
  EXPECT_EQ(wPrinter.PrintingOffsetPx(), QPoint(0, 0));
}

TEST_F(TPrintersTest, RawQueueHasNoPaper) {
  const TCurrentPrinter wPrinter = TCurrentPrinter::FromDefaults(RawQueue);
  EXPECT_EQ(wPrinter.Name(), RawQueue);
  // A queue without paper still yields a usable object with a name and a resolution. Callers have
  // to ask HasPaper before they read Paper(); PaperSizePt answers with an empty size.
  EXPECT_FALSE(wPrinter.HasPaper());
  EXPECT_EQ(wPrinter.ResolutionX(), 300);
  EXPECT_TRUE(wPrinter.PaperSizePt().isEmpty());
}

TEST_F(TPrintersTest, UnknownPrinterHasNoDefaults) {
  try {
    TCurrentPrinter::FromDefaults(QStringLiteral("NoSuchQueue"));
    FAIL() << "no exception";
  } catch (const TException& wError) {
    EXPECT_EQ(wError.Message(),
              QStringLiteral("Printer \"NoSuchQueue\" not found. The printer or class does not exist."));
  }
}

TEST_F(TPrintersTest, SettersChangePaperOrientationSourceAndResolution) {
  TCurrentPrinter wPrinter = TCurrentPrinter::FromDefaults(CardQueue);
  // The same paper is found under its short name and under its full media name, and Media holds
  // the full one either way.
  for (const QString& wName : {QStringLiteral("A4"), QStringLiteral("iso_a4_210x297mm")}) {
    // Back to the card on each pass, otherwise the A4 left by the first name would hide a second
    // name that changes nothing.
    ASSERT_TRUE(wPrinter.SetPaperSize(QSizeF(243, 153)));
    ASSERT_TRUE(wPrinter.SetPaper(wName)) << wName.toStdString();
    EXPECT_EQ(wPrinter.Paper()->Media, QStringLiteral("iso_a4_210x297mm"));
    EXPECT_EQ(wPrinter.Paper()->Width, 21000);
    EXPECT_EQ(wPrinter.Paper()->Left, 500);
  }
  EXPECT_FALSE(wPrinter.SetPaper(QStringLiteral("na_letter_8.5x11in")));
  EXPECT_EQ(wPrinter.Paper()->Width, 21000) << "a paper the printer lacks changes nothing";

  // Qt's dialog hands sizes in whole points: 243 x 153 is the card.
  ASSERT_TRUE(wPrinter.SetPaperSize(QSizeF(243, 153)));
  EXPECT_EQ(wPrinter.Paper()->Width, 8560);

  wPrinter.SetOrientation(TPrinterOrientation::Landscape);
  EXPECT_NEAR(wPrinter.PaperSizePt().width(), 54 * Pt, 0.01);
  EXPECT_NEAR(wPrinter.PaperSizePt().height(), 85.6 * Pt, 0.01);
  // Landscape swaps the sides of the portrait area, 987 x 614.
  EXPECT_EQ(wPrinter.PrintableAreaPx(), QSize(614, 987));

  wPrinter.SetResolution(600);
  // Worked out afresh from the millimetres, not by doubling the 300 dpi figures: 83.6 mm at 600
  // dpi is 1974.8 pixels and rounds to 1975, where twice 987 would be 1974.
  EXPECT_EQ(wPrinter.PrintableAreaPx(), QSize(1228, 1975));
  EXPECT_EQ(wPrinter.PrintingOffsetPx(), QPoint(24, 24));

  wPrinter.SetPaperSource(QStringLiteral("manual"));
  EXPECT_EQ(wPrinter.PaperSource(), QStringLiteral("manual"));
  // Pixel sizes are multiplied by the resolution, so zero is refused with an exception and not
  // stored.
  EXPECT_THROW(wPrinter.SetResolution(0), TException);
}

TEST_F(TPrintersTest, LengthsThatDoNotFitAnIntAreNoPixels) {
  constexpr int cMax = std::numeric_limits<int>::max();
  constexpr int cMin = std::numeric_limits<int>::min();
  struct TCase {
    double Value;
    std::optional<int> Rounded;
  };
  // The limits follow from rounding halves to even. The largest int is odd, so a half above it
  // goes up to 2147483648 and no longer fits; the smallest is even, so a half below it comes back
  // to it, and only 0.6 below goes past.
  const TCase wCases[] = {
      {0.5, 0},
      {1.5, 2},
      {-0.5, 0},
      {-2.5, -2},  // halves to even
      {cMax + 0.4, cMax},
      {cMax + 0.5, {}},
      {cMin - 0.5, cMin},
      {cMin - 0.6, {}},
      {1e300, {}},
      {-1e300, {}},
      {std::numeric_limits<double>::infinity(), {}},
      {std::nan(""), {}},
  };
  for (const TCase& wCase : wCases)
    EXPECT_EQ(RoundToInt(wCase.Value), wCase.Rounded) << wCase.Value;

  // A printer at the largest resolution: its paper and its 30 mm margins
  // (more than an inch) have no size in pixels.
  TCurrentPrinter wPrinter(QStringLiteral("X"),
                           TPrinterPaper{QStringLiteral("x"), 20000, 20000, 3000, 3000, 3000, 3000}, cMax, cMax);
  const QString wError = QStringLiteral("The paper of printer \"X\" is too large at %1 dpi.").arg(cMax);
  // The area and the offset are separate calculations, so each has to notice the overflow by
  // itself and raise the same message.
  for (const auto& wArea : {std::function<void()>([&] { wPrinter.PrintableAreaPx(); }),
                            std::function<void()>([&] { wPrinter.PrintingOffsetPx(); })}) {
    try {
      wArea();
      // ADD_FAILURE lets the loop go on to the second calculation, where FAIL would leave the
      // test.
      ADD_FAILURE() << "a size in pixels";
    } catch (const TException& wRaised) {
      EXPECT_EQ(wRaised.Message(), wError);
    }
  }
}

TEST_F(TPrintersTest, APaperSizeBeyondAnIntIsNoPaper) {
  TCurrentPrinter wPrinter = TCurrentPrinter::FromDefaults(CardQueue);
  // The last size is finite and would fit an int as points, but 7e7 points are about 2.47e9
  // hundredths of a millimetre, above the int limit of 2147483647. The check therefore has to
  // follow the conversion.
  for (const QSizeF& wSize : {QSizeF(1e300, 153), QSizeF(243, std::numeric_limits<double>::infinity()),
                              QSizeF(std::nan(""), 153), QSizeF(7e7, 153)}) {
    EXPECT_FALSE(wPrinter.SetPaperSize(wSize)) << wSize.width() << " x " << wSize.height();
    EXPECT_EQ(wPrinter.Paper()->Width, 8560) << "unchanged";
  }
}

TEST_F(TPrintersTest, LandscapeTurnsTheMarginsWithThePaper) {
  // Different margins on every side: landscape is the paper turned a quarter
  // anticlockwise, so the portrait left edge is now on top.
  TCurrentPrinter wPrinter(QStringLiteral("X"), TPrinterPaper{QStringLiteral("x"), 10000, 20000, 100, 200, 300, 400},
                           254, 254);
  // At 254 dpi a pixel is 0.1 mm, ten paper units, so the numbers can be read straight off: left
  // 100 gives 10, top 200 gives 20.
  EXPECT_EQ(wPrinter.PrintingOffsetPx(), QPoint(10, 20));
  // 10000 less left 100 and right 300 is 9600, and 20000 less top 200 and bottom 400 is 19400.
  EXPECT_EQ(wPrinter.PrintableAreaPx(), QSize(960, 1940));
  wPrinter.SetOrientation(TPrinterOrientation::Landscape);
  EXPECT_EQ(wPrinter.PrintingOffsetPx(), QPoint(40, 10));  // left = old bottom, top = old left
  EXPECT_EQ(wPrinter.PrintableAreaPx(), QSize(1940, 960));
}

TEST_F(TPrintersTest, PrinterIndexKeepsOrResetsTheSettings) {
  TPrinters::SetPrinterIndex(0);
  // Current() gives access to the shared settings themselves, so this change is still there on the
  // next call.
  TPrinters::Current().SetOrientation(TPrinterOrientation::Landscape);
  TPrinters::SetPrinterIndex(0);
  EXPECT_EQ(TPrinters::Current().Orientation(), TPrinterOrientation::Landscape) << "same index keeps the settings";

  TPrinters::SetPrinterIndex(1);
  EXPECT_EQ(TPrinters::Current().Name(), NoMarginQueue);
  TPrinters::SetPrinterIndex(0);
  EXPECT_EQ(TPrinters::Current().Name(), CardQueue);
  EXPECT_EQ(TPrinters::Current().Orientation(), TPrinterOrientation::Portrait) << "another index gives defaults";
  // With three queues the last valid index is 2.
  EXPECT_THROW(TPrinters::SetPrinterIndex(3), TException);
}

TEST_F(TPrintersTest, NoIndexMeansTheSystemDefaultPrinter) {
  try {
    TPrinters::Current();
    FAIL() << "a fresh scheduler has no default printer";
  } catch (const TException& wError) {
    EXPECT_EQ(wError.Message(), QStringLiteral("There is no default printer currently selected"));
  }
  qputenv("PRINTER", NoMarginQueue.toUtf8());
  // Chosen again after the variable is set, so that the default is looked up with it.
  TPrinters::SetPrinterIndex(-1);
  EXPECT_EQ(TPrinters::Current().Name(), NoMarginQueue);
  // The index reported is that of the default printer found, not the -1 that was set.
  EXPECT_EQ(TPrinters::PrinterIndex(), 1);
}

}  // namespace
