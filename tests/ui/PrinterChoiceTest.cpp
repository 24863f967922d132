/*
 * Checks how the printer in use is settled, first from the name in the settings file when the main
 * window opens, then through the printer button. The settings are written before OpenMain() reads
 * them, and the middle tests then put a fake in place of the window's setup dialog, so that a
 * click gets its answer without a window to drive. The fake and the program meet in the TPrinters
 * state and in the picked name; the outcome is read from the label, FData, the settings file and
 * the log. The last test goes through the real dialog.
 */
#include "tests/support/PrintTestSupport.h"  // runs under the private cupsd
#include "tests/ui/MainFixture.h"
#include "tests/ui/PrinterDialogSupport.h"

#include <QLabel>
#include <QPushButton>

using namespace printtest;

namespace {

// Stands in for the print setup dialog: answers OK with a chosen printer
// (and paper), or Cancel.
class TFakeSetupDialog : public TPrinterSetupDialog {
public:
  // The preselected index is noted before anything is changed. The printer is switched before its
  // paper and orientation are set, because Current() means the printer just selected; the other
  // way round they would land on the previous one.
  bool Execute(QWidget*) override {
    ++Runs;
    PreselectedIndex = TPrinters::PrinterIndex();
    if (Printer.isEmpty())
      return false;
    FPickedName = Printer;
    TPrinters::SetPrinterIndex(TPrinters::IndexOf(Printer, Qt::CaseSensitive));
    if (!Media.isEmpty())
      TPrinters::Current().SetPaper(Media);
    TPrinters::Current().SetOrientation(Orientation);
    return true;
  }
  QString Printer;  // empty: Cancel
  QString Media;
  TPrinterOrientation Orientation = TPrinterOrientation::Portrait;
  int Runs = 0;
  // -2 is neither an index nor the -1 that IndexOf gives for an unknown name, so a dialog that
  // never ran cannot pass for one with nothing selected.
  int PreselectedIndex = -2;
};

class PrinterChoiceTest : public MainFixture {
protected:
  // The window owns the fake. The returned pointer is for setting its answers and reading what it
  // noted, and it dies with the window or when the dialog is replaced. Call this after OpenMain().
  TFakeSetupDialog* UseFakeDialog(TfrmMain& pMain) {
    auto wFake = std::make_unique<TFakeSetupDialog>();
    TFakeSetupDialog* wResult = wFake.get();
    pMain.PrinterSetupDialog1 = std::move(wFake);
    return wResult;
  }
};

}  // namespace

TEST_F(PrinterChoiceTest, TheRememberedNameDecidesAtStartUp) {
  struct TCase {
    const char* Name;
    QString Ini;
    QString Label;
    QString PrinterName;
    QString IniAfter;
  };
  // In the third case "zentavocard" finds the queue ZentavoCard: the label and PrinterName take
  // the queue's spelling, while the file keeps its own. A name that matches no queue is not kept:
  // the label says none is chosen and the key is emptied.
  const TCase wCases[] = {
      {"no section", "", "Nincs nyomtató kiválasztva", "", "[PRINTER]\nPRINTERNAME=\n"},
      {"exact", "[PRINTER]\nPRINTERNAME=ZentavoCard\n", "ZentavoCard", "ZentavoCard",
       "[PRINTER]\nPRINTERNAME=ZentavoCard\n"},
      {"case only", "[PRINTER]\nPRINTERNAME=zentavocard\n", "ZentavoCard", "ZentavoCard",
       "[PRINTER]\nPRINTERNAME=zentavocard\n"},
      {"removed", "[PRINTER]\nPRINTERNAME=OldCardPrinter\n", "Nincs nyomtató kiválasztva", "",
       "[PRINTER]\nPRINTERNAME=\n"},
  };
  for (const TCase& wCase : wCases) {
    FMain.reset();
    WriteSettings(wCase.Ini);
    TfrmMain& wMain = OpenMain();
    EXPECT_EQ(wMain.lblPrinterName->text(), wCase.Label) << wCase.Name;
    EXPECT_EQ(FData->PrinterName, wCase.PrinterName) << wCase.Name;
    EXPECT_TRUE(Ini().endsWith(wCase.IniAfter)) << wCase.Name << ": " << Ini().toStdString();
  }
  // nothing is logged by the choice itself
  EXPECT_FALSE(LogMessages(*FData).join('\n').contains(QStringLiteral("Nyomtató beállítása")));
}

TEST_F(PrinterChoiceTest, ConfirmingTheDialogChoosesAndLogs) {
  WriteSettings("[PRINTER]\nPRINTERNAME=zentavocard\n");
  TfrmMain& wMain = OpenMain();
  TFakeSetupDialog* wDialog = UseFakeDialog(wMain);

  // confirmed without a change: the same printer, the key rewritten, one line
  wDialog->Printer = CardQueue;
  wMain.btnPrinterSelect->click();
  EXPECT_EQ(wDialog->PreselectedIndex, TPrinters::IndexOf(CardQueue, Qt::CaseSensitive)) << "preselected";
  EXPECT_EQ(FData->PrinterName, CardQueue);
  EXPECT_TRUE(Ini().endsWith("[PRINTER]\nPRINTERNAME=ZentavoCard\n"));
  EXPECT_EQ(ViewMessages().last(), QStringLiteral("Nyomtató beállítása: ZentavoCard"));
  EXPECT_EQ(LogMessages(*FData).last(), QStringLiteral("Nyomtató beállítása: ZentavoCard"));

  // another printer with another paper: printing uses what the dialog set
  wDialog->Printer = NoMarginQueue;
  wDialog->Media = QStringLiteral("A4");
  wMain.btnPrinterSelect->click();
  EXPECT_EQ(wMain.lblPrinterName->text(), NoMarginQueue);
  EXPECT_EQ(FData->PrinterName, NoMarginQueue);
  EXPECT_EQ(TPrinters::Current().Name(), NoMarginQueue);
  EXPECT_NEAR(TPrinters::Current().PaperSizePt().width(), 595.28, 0.1);

  // cancelled: nothing changes, nothing logged
  const QString wIniBefore = Ini();
  const qsizetype wLines = LogMessages(*FData).size();
  wDialog->Printer.clear();
  wMain.btnPrinterSelect->click();
  // Two runs confirmed and one cancelled: the third shows that the click did reach the dialog, and
  // that the unchanged state comes from Cancel.
  EXPECT_EQ(wDialog->Runs, 3);
  EXPECT_EQ(FData->PrinterName, NoMarginQueue);
  EXPECT_EQ(Ini(), wIniBefore);
  EXPECT_EQ(LogMessages(*FData).size(), wLines);
}

TEST_F(PrinterChoiceTest, TheChosenPaperReachesThePrinter) {
  WriteSettings("[PRINTER]\nPRINTERNAME=ZentavoCardNoMargin\n[MONITORED_USERS]\nUSERLIST=[{\"username\":\"anna\"}]\n");
  TfrmMain& wMain = OpenMain();
  TFakeSetupDialog* wDialog = UseFakeDialog(wMain);
  wDialog->Printer = NoMarginQueue;
  wDialog->Media = QStringLiteral("A4");
  wMain.btnPrinterSelect->click();
  FData->DoMonitoring();  // anna's demo card 1001
  const QStringList wJobs = WaitForCaptures(NoMarginQueue, 1);
  const std::vector<QRectF> wBoxes = PdfMediaBoxes(wJobs[0]);
  ASSERT_EQ(wBoxes.size(), 1u);
  EXPECT_NEAR(wBoxes[0].width(), 595.28, 0.1) << "the card is placed on the A4 sheet chosen in the dialog";
}

TEST_F(PrinterChoiceTest, ASettingsFileThatCannotBeWrittenReachesTheErrorReport) {
  WriteSettings("[PRINTER]\nPRINTERNAME=ZentavoCard\n");
  TfrmMain& wMain = OpenMain();
  TFakeSetupDialog* wDialog = UseFakeDialog(wMain);
  wDialog->Printer = NoMarginQueue;
  // a folder in place of the settings file
  QFile::remove(FScratch.IniPath());
  QDir().mkdir(FScratch.IniPath());
  FBoxes.Expect();
  // A mouse event passes through the application's event handling, where click() would run the
  // button's handlers straight from the test.
  QTest::mouseClick(wMain.btnPrinterSelect, Qt::LeftButton);
  EXPECT_EQ(FBoxes.Boxes, QStringList{"Zentavo|Unable to write to " + FScratch.IniPath()});
  EXPECT_EQ(FData->PrinterName, NoMarginQueue) << "what was set before the write stays";
  EXPECT_FALSE(LogMessages(*FData).last().startsWith(QStringLiteral("Nyomtató beállítása"))) << "the line is skipped";
  QDir().rmdir(FScratch.IniPath());
}

TEST_F(PrinterChoiceTest, TheRealDialogOpensWithThePrinterAndCancels) {
  WriteSettings("[PRINTER]\nPRINTERNAME=ZentavoCard\n");
  TfrmMain& wMain = OpenMain();
  QString wShown;
  const QString wIniBefore = Ini();
  EXPECT_TRUE(printdialog::RunChoiceDialog(
      FWatcher, [&] { wMain.btnPrinterSelect->click(); },
      [&](TfrmPrinterChoice& pDialog) {
        wShown = pDialog.PickedName();
        printdialog::Pick(pDialog, NoMarginQueue);
      },
      printdialog::TClose::Escape));
  EXPECT_EQ(wShown, CardQueue);
  EXPECT_EQ(FData->PrinterName, CardQueue);
  EXPECT_EQ(Ini(), wIniBefore);
}
