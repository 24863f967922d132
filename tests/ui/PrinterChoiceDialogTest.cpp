// The printer choice dialog itself: the queues as the scheduler describes
// them, the card's settings and the driver's own options, all of it in
// Hungarian, and what a choice made there does to the next job.

#include "tests/support/PrintTestSupport.h"  // runs under the private cupsd
#include "tests/ui/MainFixture.h"
#include "tests/ui/PrinterDialogSupport.h"

#include <QAbstractSpinBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>

using namespace printtest;
using namespace printdialog;

namespace {

// A queue in every respect the operator should see: a location, a stopped
// state with the reason, and the system's default.
const QString cLocatedQueue = QStringLiteral("ZentavoHely");
const QString cLocation = QStringLiteral("Ügyfélszolgálat, 2. ablak");
const QString cStopReason = QStringLiteral("Kifogyott a szalag");
const QString cFeatureQueue = QStringLiteral("ZentavoExtra");  // duplex and a ribbon

struct TRow {
  QStringList Texts;
  bool Bold = false;
};

// Reads the list into a map keyed by the queue name kept under Qt::UserRole in column 0. The shown
// text would not do as a key: the default queue reads "ZentavoHely (alapértelmezett)" there, while
// its key stays "ZentavoHely".
std::map<QString, TRow> Rows(const TfrmPrinterChoice& pDialog) {
  std::map<QString, TRow> wRows;
  for (int i = 0; i < pDialog.grdNyomtatok->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* wItem = pDialog.grdNyomtatok->topLevelItem(i);
    // operator[] makes the row on first use. A queue listed twice would add its texts to the same
    // row, eight instead of four, and so fail the comparison in the test.
    TRow& wRow = wRows[wItem->data(0, Qt::UserRole).toString()];
    for (int c = 0; c < pDialog.grdNyomtatok->columnCount(); ++c)
      wRow.Texts << wItem->text(c);
    wRow.Bold = wItem->font(0).bold();
  }
  return wRows;
}

// Every text the dialog shows on its current page: title, labels, buttons,
// group titles, tab titles, combo items, column headers, and the names a
// screen reader says.
QStringList VisibleTexts(const TfrmPrinterChoice& pDialog) {
  QStringList wTexts{pDialog.windowTitle()};
  for (QWidget* wWidget : pDialog.findChildren<QWidget*>()) {
    // isVisibleTo() asks whether the widget would show along with the dialog, so pages behind the
    // current tab are left out. A caller that wants all the texts has to make each page current
    // and call again.
    if (!wWidget->isVisibleTo(&pDialog))
      continue;
    wTexts << wWidget->accessibleName() << wWidget->toolTip();
    // A widget gives its texts through the first type that fits. Of the tree, the column headers
    // are taken but not the rows: models such as "Zentavo Test Card Printer" are the scheduler's
    // words, and the search for English ones would trip over them.
    if (auto* wLabel = qobject_cast<QLabel*>(wWidget))
      wTexts << wLabel->text();
    else if (auto* wButton = qobject_cast<QAbstractButton*>(wWidget))
      wTexts << wButton->text();
    else if (auto* wGroup = qobject_cast<QGroupBox*>(wWidget))
      wTexts << wGroup->title();
    else if (auto* wCombo = qobject_cast<QComboBox*>(wWidget))
      wTexts << Items(wCombo);
    else if (auto* wTabs = qobject_cast<QTabWidget*>(wWidget))
      for (int i = 0; i < wTabs->count(); ++i)
        wTexts << wTabs->tabText(i);
    else if (auto* wTree = qobject_cast<QTreeWidget*>(wWidget))
      for (int i = 0; i < wTree->columnCount(); ++i)
        wTexts << wTree->headerItem()->text(i);
  }
  wTexts.removeAll(QString());
  return wTexts;
}

class PrinterChoiceDialogTest : public MainFixture {
protected:
  // Only the first test installs cLocatedQueue, so after the others there is no such queue to
  // delete. Whatever RunTool throws is dropped, so that it cannot fail a test that has passed.
  void TearDown() override {
    MainFixture::TearDown();
    // Other tests share the scheduler: the default and the location go with the queue.
    try {
      RunTool("lpadmin", {"-x", cLocatedQueue});
    } catch (...) {
    }
  }

  // Clicks the main window's own printer button, so OpenMain() has to come first. pInside runs
  // while the dialog is up, and the click returns after it has closed, so a test can check the
  // outcome straight after this call. The dialog reference must not be kept beyond pInside.
  bool RunDialog(const std::function<void(TfrmPrinterChoice&)>& pInside, TClose pClose = TClose::Enter) {
    return RunChoiceDialog(
        FWatcher, [this] { FMain->btnPrinterSelect->click(); }, pInside, pClose);
  }

  // The dialog's properties page, made current.
  static QWidget* PropertiesPage(TfrmPrinterChoice& pDialog) {
    pDialog.pgcBeallitasok->setCurrentWidget(pDialog.scrTulajdonsagok);
    return pDialog.scrTulajdonsagok->widget();
  }
};

}  // namespace

TEST_F(PrinterChoiceDialogTest, TheQueuesAreListedWithStateLocationAndModelTheDefaultMarked) {
  // The queue has to exist before the other tools can name it. -L gives the location, -d makes it
  // the system's default, and cupsdisable -r stops it with the reason the list shows after
  // "Leállítva: ".
  InstallQueue(cLocatedQueue);
  RunTool("lpadmin", {"-p", cLocatedQueue, "-L", cLocation});
  RunTool("lpadmin", {"-d", cLocatedQueue});
  RunTool("cupsdisable", {"-r", cStopReason, cLocatedQueue});
  // a card that takes its time on the printer
  SetJobDelay(NoMarginQueue, 60);
  const QString wCard = FScratch.Path("card.pdf");
  WriteTestPdf(wCard, {Page(242.65, 153.07)});
  RunTool("lp", {"-d", NoMarginQueue, wCard});
  // Handing in the job does not mean it has started. The dialog is opened only once the scheduler
  // reports the queue as printing, or its state could still read as idle.
  ASSERT_TRUE(WaitFor([] { return RunTool("lpstat", {"-p", NoMarginQueue}).contains("now printing"); }, 20000));

  WriteSettings("[PRINTER]\nPRINTERNAME=ZentavoCard\n");
  OpenMain();
  std::map<QString, TRow> wRows;
  QStringList wHeaders;
  QString wCurrent;
  ASSERT_TRUE(RunDialog(
      [&](TfrmPrinterChoice& pDialog) {
        wRows = Rows(pDialog);
        for (int i = 0; i < pDialog.grdNyomtatok->columnCount(); ++i)
          wHeaders << pDialog.grdNyomtatok->headerItem()->text(i);
        wCurrent = pDialog.PickedName();
      },
      TClose::Escape));

  EXPECT_EQ(wHeaders, QStringList({"Nyomtató", "Állapot", "Hely", "Típus"}));
  EXPECT_EQ(wCurrent, CardQueue) << "the current printer is preselected, not the default";
  const QString cModel = QStringLiteral("Zentavo Test Card Printer");
  struct TCase {
    QString Queue;
    QStringList Texts;
    bool Bold;
  };
  const TCase wCases[] = {
      {CardQueue, {"ZentavoCard", "Kész", "", cModel}, false},
      {cLocatedQueue,
       {"ZentavoHely (alapértelmezett)", QStringLiteral("Leállítva: ") + cStopReason, cLocation, cModel},
       true},
      {RawQueue, {"ZentavoRaw", "Kész", "", "Local Raw Printer"}, false},
  };
  for (const TCase& wCase : wCases) {
    // Asked with count() before operator[] is used, which would add an empty row for a missing
    // queue and so also spoil the count of four rows at the end.
    ASSERT_TRUE(wRows.count(wCase.Queue)) << wCase.Queue.toStdString() << " is not listed";
    EXPECT_EQ(wRows[wCase.Queue].Texts, wCase.Texts) << wRows[wCase.Queue].Texts.join('|').toStdString();
    EXPECT_EQ(wRows[wCase.Queue].Bold, wCase.Bold) << wCase.Queue.toStdString();
  }
  ASSERT_TRUE(wRows.count(NoMarginQueue));
  EXPECT_TRUE(wRows[NoMarginQueue].Texts.value(1).startsWith(QStringLiteral("Nyomtat")))
      << wRows[NoMarginQueue].Texts.join('|').toStdString();
  EXPECT_EQ(wRows.size(), 4u);
  RunTool("cancel", {"-a", NoMarginQueue});
}

TEST_F(PrinterChoiceDialogTest, NoEnglishWordAndNoCopyCountOnAnyPage) {
  InstallQueue(cFeatureQueue, cDuplexPpd + cRibbonPpd);
  WriteSettings("[PRINTER]\nPRINTERNAME=ZentavoCard\n");
  OpenMain();
  // Whole words in either case, so "Copies" is caught but "Copier" is not. With Unicode properties
  // on, an accented letter counts as part of a word; without them \b would see a word's edge
  // beside each "ó" or "á", and a piece of a Hungarian word could pass for an English one. The
  // driver's English texts, such as "Ribbon and Overlay", hold none of these words.
  static const QRegularExpression cEnglish(
      QStringLiteral("\\b(Pages?|Cop(y|ies)|Double|Sided|Duplex|Advanced|Print(er|ing)?|Options?|Properties|"
                     "Cancel|OK|Paper|Orientation|Portrait|Landscape|Collate|Range|Location|Status|State|Type|"
                     "General|Default|Ready|Idle|Stopped|Processing|Long|Short|Edge|Binding|Select|Close|Apply)\\b"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  QStringList wAll;
  ASSERT_TRUE(RunDialog(
      [&](TfrmPrinterChoice& pDialog) {
        // Looked for in the whole dialog, hidden pages included. It is asked again after each
        // queue's walk, because the properties page depends on the picked queue.
        EXPECT_TRUE(pDialog.findChildren<QAbstractSpinBox*>().isEmpty()) << "a count to set";
        for (const QString& wQueue : {CardQueue, cFeatureQueue, RawQueue}) {
          Pick(pDialog, wQueue);
          for (int i = 0; i < pDialog.pgcBeallitasok->count(); ++i) {
            pDialog.pgcBeallitasok->setCurrentIndex(i);
            for (const QString& wText : VisibleTexts(pDialog)) {
              EXPECT_FALSE(cEnglish.match(wText).hasMatch()) << wQueue.toStdString() << ": " << wText.toStdString();
              wAll << wText;
            }
          }
          EXPECT_TRUE(pDialog.findChildren<QAbstractSpinBox*>().isEmpty()) << wQueue.toStdString();
        }
      },
      TClose::Escape));
  // the walk saw both pages and the two-sided choices
  for (const char* wSeen : {"Nyomtató választás", "Kártya", "Tulajdonságok", "Kiválasztás", "Mégse", "Álló", "Fekvő",
                            "Egyoldalas", "Kétoldalas, hosszú él", "Kétoldalas, rövid él", "Ribbon and Overlay"})
    EXPECT_TRUE(wAll.contains(QString::fromUtf8(wSeen))) << wSeen;
}

TEST_F(PrinterChoiceDialogTest, TheCardGroupOffersTheQueuesOwnPapersAndSides) {
  InstallQueue(cFeatureQueue, cDuplexPpd);
  WriteSettings("[PRINTER]\nPRINTERNAME=ZentavoCard\n");
  OpenMain();
  struct TCase {
    QString Queue;
    QStringList Papers;
    QString Paper;
    QStringList Sides;
    bool TwoSided;
  };
  // A queue without a duplex option still has one entry, "Egyoldalas", in a disabled box; with
  // cDuplexPpd there are three and the box is enabled. The raw queue has no papers, so its paper
  // box is empty and disabled too.
  const TCase wCases[] = {
      {CardQueue, {"CR80 Card", "A4"}, "CR80 Card", {"Egyoldalas"}, false},
      {cFeatureQueue,
       {"CR80 Card", "A4"},
       "CR80 Card",
       {"Egyoldalas", "Kétoldalas, hosszú él", "Kétoldalas, rövid él"},
       true},
      {RawQueue, {}, "", {"Egyoldalas"}, false},
  };
  ASSERT_TRUE(RunDialog(
      [&](TfrmPrinterChoice& pDialog) {
        // One dialog goes through all the queues, so the boxes have to be filled afresh at each
        // pick. Entries left from ZentavoExtra would show up under ZentavoRaw, which expects no
        // papers and a single side.
        for (const TCase& wCase : wCases) {
          Pick(pDialog, wCase.Queue);
          const std::string wName = wCase.Queue.toStdString();
          QStringList wPapers = Items(pDialog.cmbPapir);
          wPapers.sort();
          QStringList wExpected = wCase.Papers;
          wExpected.sort();
          EXPECT_EQ(wPapers, wExpected) << wName;
          EXPECT_EQ(pDialog.cmbPapir->currentText(), wCase.Paper) << wName;
          EXPECT_EQ(pDialog.cmbPapir->isEnabled(), !wCase.Papers.isEmpty()) << wName;
          EXPECT_EQ(Items(pDialog.cmbOldalak), wCase.Sides) << wName;
          // One-sided even where duplex is offered, because cDuplexPpd names None as its default.
          EXPECT_EQ(pDialog.cmbOldalak->currentText(), QStringLiteral("Egyoldalas")) << wName;
          EXPECT_EQ(pDialog.cmbOldalak->isEnabled(), wCase.TwoSided) << wName;
          EXPECT_EQ(Items(pDialog.cmbTajolas), QStringList({"Álló", "Fekvő"})) << wName;
        }
      },
      TClose::Escape));
}

TEST_F(PrinterChoiceDialogTest, ThePropertiesPageShowsTheDriversOwnOptionTexts) {
  InstallQueue(cFeatureQueue, cDuplexPpd + cRibbonPpd);
  WriteSettings("[PRINTER]\nPRINTERNAME=ZentavoCard\n");
  OpenMain();
  // group title -> "option text: choice texts"
  using TPage = std::map<QString, QStringList>;
  std::map<QString, TPage> wPages;
  ASSERT_TRUE(RunDialog(
      [&](TfrmPrinterChoice& pDialog) {
        for (const QString& wQueue : {CardQueue, cFeatureQueue, RawQueue}) {
          Pick(pDialog, wQueue);
          TPage& wPage = wPages[wQueue];
          for (const QGroupBox* wGroup : PropertiesPage(pDialog)->findChildren<QGroupBox*>())
            for (const QComboBox* wBox : wGroup->findChildren<QComboBox*>())
              wPage[wGroup->title()] << wBox->accessibleName() + ": " + Items(wBox).join(", ");
          if (wPage.empty())
            wPage[QString()] << PropertiesPage(pDialog)->findChild<QLabel*>()->text();
        }
      },
      TClose::Escape));
  const QStringList cCardOptions = {"Media Source: Automatic, Manual Feed", "Resolution: 300 DPI, 600 DPI"};
  EXPECT_EQ(wPages[CardQueue], TPage({{"Általános", cCardOptions}}));
  // ZRibbon stands between *OpenGroup and *CloseGroup in cRibbonPpd, so it comes under that
  // group's title with the driver's own wording. Duplex was installed too but must not appear
  // here.
  EXPECT_EQ(wPages[cFeatureQueue],
            TPage({{"Általános", cCardOptions}, {"Ribbon and Overlay", {"Ribbon: Colour YMCKO, Monochrome K"}}}))
      << "the paper size and the two sides have their own controls";
  EXPECT_EQ(wPages[RawQueue], TPage({{"", {"A nyomtató meghajtója nem kínál további beállítást."}}}));
}

TEST_F(PrinterChoiceDialogTest, AChoiceOnThePropertiesPageTravelsWithTheJob) {
  InstallQueue(cFeatureQueue, cDuplexPpd + cRibbonPpd);
  WriteSettings("");
  OpenMain();
  ASSERT_TRUE(RunDialog([&](TfrmPrinterChoice& pDialog) {
    Pick(pDialog, cFeatureQueue);
    ChooseText(pDialog.cmbPapir, "A4");
    ChooseText(pDialog.cmbTajolas, "Fekvő");
    ChooseText(pDialog.cmbOldalak, "Kétoldalas, rövid él");
    QWidget* wPage = PropertiesPage(pDialog);
    // The boxes are named "cmb" followed by the option's keyword in the PPD. A name that finds
    // nothing gives a null pointer, which ChooseText reports as a failure instead of following it.
    ChooseText(wPage->findChild<QComboBox*>("cmbZRibbon"), "Monochrome K");
    ChooseText(wPage->findChild<QComboBox*>("cmbInputSlot"), "Manual Feed");
    ChooseText(wPage->findChild<QComboBox*>("cmbResolution"), "600 DPI");
  }));
  ASSERT_EQ(FData->PrinterName, cFeatureQueue);
  const TCurrentPrinter& wPrinter = TPrinters::Current();
  EXPECT_EQ(wPrinter.Name(), cFeatureQueue);
  EXPECT_EQ(wPrinter.ResolutionX(), 600);
  EXPECT_EQ(wPrinter.PaperSource(), QStringLiteral("manual"));
  EXPECT_EQ(wPrinter.Orientation(), TPrinterOrientation::Landscape);
  // A4 is 210 by 297 mm, or 595.28 by 841.89 points. Landscape swaps the two, so the short edge is
  // now the height.
  EXPECT_NEAR(wPrinter.PaperSizePt().height(), 595.28, 0.1) << "A4, turned";

  const QString wCard = FScratch.Path("card.pdf");
  WriteTestPdf(wCard, {Page(242.65, 153.07)});
  ASSERT_TRUE(FData->DoPrint(wCard)) << LogMessages(*FData).join('\n').toStdString();
  const QStringList wJobs = WaitForCaptures(cFeatureQueue, 1);
  // Split at the spaces so that an option has to match as a whole: looked for in the joined text,
  // "copies=1" would also be found in "copies=10".
  const QStringList wOptions = CapturedOptions(wJobs[0]).split(u' ');
  // Each choice has to arrive in the terms of the job: "Monochrome K" as the PPD's choice K, and
  // landscape as 4, the IPP value for it. Manual feed appears twice, as the driver's InputSlot and
  // as media-source.
  for (const char* wExpected : {"ZRibbon=K", "InputSlot=Manual", "Resolution=600dpi", "sides=two-sided-short-edge",
                                "media-source=manual", "orientation-requested=4", "copies=1"})
    EXPECT_TRUE(wOptions.contains(QString::fromLatin1(wExpected)))
        << wExpected << " not in " << wOptions.join(' ').toStdString();

  // opened again, the dialog shows what is in force
  QStringList wShown;
  ASSERT_TRUE(RunDialog(
      [&](TfrmPrinterChoice& pDialog) {
        QWidget* wPage = PropertiesPage(pDialog);
        wShown << pDialog.PickedName() << pDialog.cmbPapir->currentText() << pDialog.cmbTajolas->currentText()
               << pDialog.cmbOldalak->currentText() << wPage->findChild<QComboBox*>("cmbZRibbon")->currentText()
               << wPage->findChild<QComboBox*>("cmbInputSlot")->currentText()
               << wPage->findChild<QComboBox*>("cmbResolution")->currentText();
      },
      TClose::Escape));
  EXPECT_EQ(wShown, QStringList({cFeatureQueue, "A4", "Fekvő", "Kétoldalas, rövid él", "Monochrome K", "Manual Feed",
                                 "600 DPI"}));
}

TEST_F(PrinterChoiceDialogTest, CancelChangesNothing) {
  WriteSettings("[PRINTER]\nPRINTERNAME=ZentavoCard\n");
  TfrmMain& wMain = OpenMain();
  const QString wIniBefore = Ini();
  const qsizetype wLines = LogMessages(*FData).size();
  // A copy, not a reference: a reference to the current printer could follow a change made by the
  // dialog, and the comparisons below would then set the new state against itself.
  const TCurrentPrinter wBefore = TPrinters::Current();
  ASSERT_TRUE(RunDialog(
      [&](TfrmPrinterChoice& pDialog) {
        // Settings are changed on the remembered printer first and another queue is picked last,
        // so Escape has two kinds of change to drop: edits to the current printer and the move to
        // another.
        ChooseText(pDialog.cmbPapir, "A4");
        ChooseText(pDialog.cmbTajolas, "Fekvő");
        ChooseText(PropertiesPage(pDialog)->findChild<QComboBox*>("cmbResolution"), "600 DPI");
        Pick(pDialog, NoMarginQueue);
      },
      TClose::Escape));
  EXPECT_EQ(FData->PrinterName, CardQueue);
  EXPECT_EQ(wMain.lblPrinterName->text(), CardQueue);
  EXPECT_EQ(Ini(), wIniBefore);
  EXPECT_EQ(LogMessages(*FData).size(), wLines);
  const TCurrentPrinter& wAfter = TPrinters::Current();
  EXPECT_EQ(wAfter.Name(), CardQueue);
  EXPECT_EQ(wAfter.Paper()->Media, wBefore.Paper()->Media);
  EXPECT_EQ(wAfter.Orientation(), wBefore.Orientation());
  EXPECT_EQ(wAfter.ResolutionX(), wBefore.ResolutionX());
  EXPECT_EQ(wAfter.JobOptions(), wBefore.JobOptions());
}

TEST_F(PrinterChoiceDialogTest, TheKeyboardReachesEveryControlByItsName) {
  InstallQueue(cFeatureQueue, cDuplexPpd + cRibbonPpd);
  WriteSettings("");
  OpenMain();
  QStringList wOrder;
  QStringList wNameless;
  ASSERT_TRUE(RunDialog([&](TfrmPrinterChoice& pDialog) {
    EXPECT_EQ(QApplication::focusWidget(), pDialog.grdNyomtatok) << "the list has the focus first";
    Pick(pDialog, cFeatureQueue);  // one with every control enabled
    for (int i = 0; i < pDialog.pgcBeallitasok->count(); ++i) {
      pDialog.pgcBeallitasok->setCurrentIndex(i);
      for (QWidget* wWidget : pDialog.findChildren<QWidget*>())
        if (wWidget->isVisibleTo(&pDialog) && (wWidget->focusPolicy() & Qt::TabFocus) &&
            wWidget->accessibleName().isEmpty())
          wNameless << wWidget->metaObject()->className() + QStringLiteral(" ") + wWidget->objectName();
    }
    pDialog.pgcBeallitasok->setCurrentIndex(0);
    pDialog.grdNyomtatok->setFocus();
    // The name is read before Tab is pressed, so the list comes first and the sixth name is
    // btnMegse. The tab bar gets no stop in between.
    for (int i = 0; i < 6; ++i) {
      wOrder << QApplication::focusWidget()->objectName();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    pDialog.grdNyomtatok->setFocus();  // Enter there chooses
  }));
  EXPECT_TRUE(wNameless.isEmpty()) << wNameless.join(", ").toStdString();
  EXPECT_EQ(wOrder,
            QStringList({"grdNyomtatok", "cmbPapir", "cmbTajolas", "cmbOldalak", "btnKivalasztas", "btnMegse"}));
  EXPECT_EQ(FData->PrinterName, cFeatureQueue) << "Enter in the list chose the printer";
  EXPECT_EQ(LogMessages(*FData).last(), QStringLiteral("Nyomtató beállítása: ZentavoExtra"));
}

TEST_F(PrinterChoiceDialogTest, WithoutTheSchedulerTheDialogSaysSoAndChoosesNothing) {
  WriteSettings("[PRINTER]\nPRINTERNAME=ZentavoCard\n");
  OpenMain();
  const QString wIniBefore = Ini();
  const qsizetype wLines = LogMessages(*FData).size();
  // Stopped only after the window is open, so the printer in use was found while the scheduler
  // still answered; losing it must not take that choice away.
  StopScheduler();
  QString wSaid;
  // The start values differ from the expected 0 and false, so the checks below hold only if the
  // dialog was really read.
  int wRows = -1;
  bool wCanChoose = true;
  ASSERT_TRUE(RunDialog(
      [&](TfrmPrinterChoice& pDialog) {
        wSaid = pDialog.lblHiba->isVisibleTo(&pDialog) ? pDialog.lblHiba->text() : QString();
        wRows = pDialog.grdNyomtatok->topLevelItemCount();
        wCanChoose = pDialog.btnKivalasztas->isEnabled();
      },
      TClose::Escape));
  StartScheduler();
  EXPECT_EQ(wSaid, QStringLiteral("A nyomtatók nem olvashatók: a nyomtatási rendszer nem válaszol."));
  EXPECT_EQ(wRows, 0);
  EXPECT_FALSE(wCanChoose);
  EXPECT_EQ(FData->PrinterName, CardQueue);
  EXPECT_EQ(Ini(), wIniBefore);
  EXPECT_EQ(LogMessages(*FData).size(), wLines);
}
