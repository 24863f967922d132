// The printer choice against a scheduler that changes under the running
// program: stopped at start-up, a queue installed later, and the options
// of the setup dialog reaching the job.

#include "tests/support/PrintTestSupport.h"  // runs under the private cupsd
#include "tests/ui/MainFixture.h"
#include "tests/ui/PrinterDialogSupport.h"

#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace printtest;
using namespace printdialog;

namespace {

const QString cUnreachable =
    QStringLiteral("A(z) ZentavoCard nyomtató nem érhető el: a nyomtatási rendszer nem válaszol");

// Answers OK with a name of its own choosing.
class TPickingDialog : public TPrinterSetupDialog {
public:
  explicit TPickingDialog(QString pName) : FName(std::move(pName)) {}
  // Gives only a name and leaves TPrinters alone, so the program has to look the name up itself
  // and can be handed one that no queue bears.
  bool Execute(QWidget*) override {
    FPickedName = FName;
    return true;
  }

private:
  QString FName;
};

class PrinterSetupTest : public MainFixture {
protected:
  // Runs the setup dialog through the printer button; pInside picks and
  // sets what the test wants, then Enter chooses.
  void RunRealDialog(const std::function<void(TfrmPrinterChoice&)>& pInside) {
    EXPECT_TRUE(RunChoiceDialog(
        FWatcher, [this] { FMain->btnPrinterSelect->click(); }, pInside))
        << "the setup dialog did not come up";
  }

  // Counts the lines equal to pLine as a whole; one with more text around it does not count.
  int Count(const QStringList& pLines, const QString& pLine) const { return int(pLines.count(pLine)); }
};

}  // namespace

TEST_F(PrinterSetupTest, ARememberedPrinterIsKeptThroughAStartWithoutTheScheduler) {
  WriteSettings("[PRINTER]\nPRINTERNAME=ZentavoCard\n[MONITORED_USERS]\nUSERLIST=[{\"username\":\"anna\"}]\n");
  StopScheduler();
  TPrinters::Refresh();  // as a program started now reads it
  TfrmMain& wMain = OpenMain();
  // Retries every 50 ms give about six in the 300 ms wait below, enough for a message repeated at
  // each try to be counted more than once.
  wMain.tmrPrinter->setInterval(50);

  EXPECT_EQ(wMain.lblPrinterName->text(), QStringLiteral("ZentavoCard (nem elérhető)"));
  // The label and the file keep the name while PrinterName is empty. With the scheduler down
  // nothing shows that the queue is gone, so the name is not wiped as it is for a printer missing
  // from a list that could be read.
  EXPECT_TRUE(FData->PrinterName.isEmpty());
  EXPECT_FALSE(wMain.btnFigyeles->isEnabled()) << "an unreachable printer counts as none";
  EXPECT_TRUE(Ini().contains("[PRINTER]\nPRINTERNAME=ZentavoCard\n")) << Ini().toStdString();
  // tried again meanwhile, but said once
  QTest::qWait(300);
  EXPECT_EQ(Count(LogMessages(*FData), cUnreachable), 1);
  EXPECT_EQ(Count(ViewMessages(), cUnreachable), 1);

  StartScheduler();
  // The name has to come back by itself, without a click, and the timer stops once it has.
  ASSERT_TRUE(WaitFor([&] { return FData->PrinterName == CardQueue; }, 20000))
      << "not taken once the scheduler answers: " << wMain.lblPrinterName->text().toStdString();
  EXPECT_EQ(wMain.lblPrinterName->text(), CardQueue);
  EXPECT_FALSE(wMain.tmrPrinter->isActive());
  EXPECT_TRUE(Ini().contains("[PRINTER]\nPRINTERNAME=ZentavoCard\n"));
  Idle();
  EXPECT_TRUE(wMain.btnFigyeles->isEnabled());
  EXPECT_EQ(Count(LogMessages(*FData), cUnreachable), 1);
}

TEST_F(PrinterSetupTest, AQueueInstalledAfterStartUpIsChosenInTheDialog) {
  WriteSettings("[PRINTER]\nPRINTERNAME=ZentavoCard\n");
  TfrmMain& wMain = OpenMain();
  ASSERT_EQ(TPrinters::IndexOf("ZentavoLate", Qt::CaseSensitive), -1);
  // Installed after the window has opened, so the list read at the start lacks it. Pick() succeeds
  // only if the dialog shows the queues as they are now.
  InstallQueue("ZentavoLate");

  QString wAccept;
  RunRealDialog([&](TfrmPrinterChoice& pDialog) {
    wAccept = pDialog.btnKivalasztas->text();
    Pick(pDialog, "ZentavoLate");
  });
  EXPECT_EQ(wAccept, QStringLiteral("Kiválasztás")) << "it chooses; nothing is printed";
  EXPECT_EQ(FData->PrinterName, QStringLiteral("ZentavoLate"));
  EXPECT_EQ(wMain.lblPrinterName->text(), QStringLiteral("ZentavoLate"));
  EXPECT_EQ(TPrinters::Current().Name(), QStringLiteral("ZentavoLate"));
  EXPECT_TRUE(Ini().contains("[PRINTER]\nPRINTERNAME=ZentavoLate\n")) << Ini().toStdString();
  EXPECT_EQ(LogMessages(*FData).last(), QStringLiteral("Nyomtató beállítása: ZentavoLate"));
}

TEST_F(PrinterSetupTest, ANameTheListDoesNotHoldChoosesNothingAndSaysWhy) {
  WriteSettings("[PRINTER]\nPRINTERNAME=ZentavoCard\n");
  TfrmMain& wMain = OpenMain();
  // The dialog answers OK, yet ZentavoGone is not an installed queue: the click must leave name,
  // label, current printer and file as they were and end the log with the reason.
  wMain.PrinterSetupDialog1 = std::make_unique<TPickingDialog>("ZentavoGone");
  const QString wIniBefore = Ini();
  wMain.btnPrinterSelect->click();
  EXPECT_EQ(FData->PrinterName, CardQueue);
  EXPECT_EQ(wMain.lblPrinterName->text(), CardQueue);
  EXPECT_EQ(TPrinters::Current().Name(), CardQueue) << "no other printer stands in";
  EXPECT_EQ(Ini(), wIniBefore);
  EXPECT_EQ(LogMessages(*FData).last(),
            QStringLiteral("Nyomtató beállítása sikertelen: a(z) ZentavoGone nyomtató nincs a telepített "
                           "nyomtatók között"));
}

TEST_F(PrinterSetupTest, TheDialogsDuplexChoiceReachesTheJob) {
  InstallQueue("ZentavoDuplex", cDuplexPpd);
  WriteSettings("");
  OpenMain();
  RunRealDialog([&](TfrmPrinterChoice& pDialog) {
    Pick(pDialog, "ZentavoDuplex");
    // A failed ASSERT here leaves only the lambda. Enter is still pressed afterwards, and the test
    // goes on to the check of the printer's name.
    ASSERT_TRUE(pDialog.cmbOldalak->isEnabled()) << "the queue offers no duplex";
    ChooseText(pDialog.cmbOldalak, QStringLiteral("Kétoldalas, hosszú él"));
  });
  ASSERT_EQ(FData->PrinterName, QStringLiteral("ZentavoDuplex"));

  // two cards of the session, both with the dialog's options
  const QString wCard = FScratch.Path("card.pdf");
  WriteTestPdf(wCard, {Page(242.65, 153.07)});
  ASSERT_TRUE(FData->DoPrint(wCard)) << LogMessages(*FData).join('\n').toStdString();
  WaitForCaptures("ZentavoDuplex", 1);
  // An empty answer from lpstat -o means no job is waiting or printing. The second print starts
  // after that, so it shows that the dialog's options outlast a finished job.
  ASSERT_TRUE(WaitFor(
      [] {
        return RunTool("lpstat", {"-o", "ZentavoDuplex"}).trimmed().isEmpty();
      },
      30000))
      << "the first job stays in the queue";
  ASSERT_TRUE(FData->DoPrint(wCard)) << LogMessages(*FData).join('\n').toStdString();
  // Waiting for 2 takes in the earlier capture as well, so both jobs are checked for the long
  // edge.
  for (const QString& wJob : WaitForCaptures("ZentavoDuplex", 2)) {
    const QStringList wOptions = CapturedOptions(wJob).split(u' ');
    EXPECT_TRUE(wOptions.contains("sides=two-sided-long-edge")) << wOptions.join(' ').toStdString();
    EXPECT_TRUE(wOptions.contains("copies=1")) << "the station's own options stay";
  }
}

// The printer choice is the program's own, but Qt's own widgets still speak
// to the operator: the message boxes' buttons and the context menus of the
// text fields.
TEST_F(PrinterSetupTest, QtsOwnDialogsSpeakHungarian) {
  WriteSettings("[PRINTER]\nPRINTERNAME=ZentavoCard\n");
  TfrmMain& wMain = OpenMain();
  wMain.mmoNaplo->selectAll();
  // The caller owns the menu that createStandardContextMenu() makes.
  const std::unique_ptr<QMenu> wMenu(wMain.mmoNaplo->createStandardContextMenu());
  QStringList wTexts;
  // Strips the mnemonic mark and the shortcut behind the tab: "&Copy\tCtrl+C" becomes "Copy". Left
  // in, they would keep an English text from equalling the plain words looked for below, and it
  // would go unnoticed.
  for (const QAction* wAction : wMenu->actions())
    if (!wAction->isSeparator())
      wTexts << wAction->text().remove(u'&').section(u'\t', 0, 0);
  // An empty list would pass the loop below without anything being checked.
  ASSERT_FALSE(wTexts.isEmpty());
  for (const char* wEnglish : {"Copy", "Select All", "Undo", "Paste"})
    EXPECT_FALSE(wTexts.contains(QString::fromLatin1(wEnglish)))
        << wEnglish << " in " << wTexts.join('|').toStdString();
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Mégse"));
}
