// The cards whose end the print scheduler could not tell, in the window: the
// button that counts them, the dialog in which the operator decides each,
// and what the decision does to the card.
#include "tests/support/PrintTestSupport.h"  // runs under the private cupsd
#include "tests/ui/MainFixture.h"

#include "data/CardJournal.h"
#include "data/Monitor.h"
#include "tests/support/SimSupport.h"
#include "ui/Actions.h"
#include "ui/Decisions.h"

#include <QAccessible>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>

using namespace printtest;

namespace {

QString DecidedPrinted(const QString& pId) {
  return QStringLiteral("A(z) %1 azonosítójú csatolmány a kezelő döntése szerint ki lett nyomtatva; megjelölésre vár")
      .arg(pId);
}

QString DecidedReprint(const QString& pId) {
  return QStringLiteral("A(z) %1 azonosítójú csatolmány a kezelő döntése szerint újra nyomtatandó").arg(pId);
}

class DecisionsTest : public MainFixture {
protected:
  TCardJournal& Journal() {
    EXPECT_TRUE(FData->OpenJournal());
    return *FData->Journal();
  }

  // A card as a cycle leaves it when its job's end cannot be told: sent to
  // the card printer as job pJobId, last seen printing, then uncertain.
  void PutUncertain(const QString& pId, int pJobId, const QString& pError = QString()) {
    TCardJournal& wJournal = Journal();
    wJournal.BeginSubmit(pId, CardQueue, QStringLiteral("mark-") + pId, QStringLiteral("job-") + pId);
    wJournal.SetJob(pId, pJobId);
    wJournal.SetState(pId, TCardState::Submitted);
    wJournal.NoteJob(pId, {pJobId, QStringLiteral("job-") + pId, 5, QStringLiteral("job-printing"), true});
    wJournal.SetState(pId, TCardState::Uncertain, pError);
  }

  TCardEntry Entry(const QString& pId) {
    const std::optional<TCardEntry> wEntry = Journal().Find(pId);
    EXPECT_TRUE(wEntry.has_value()) << pId.toStdString();
    return wEntry.value_or(TCardEntry());
  }

  // Monitoring on and off again: the journal is open and the button counted,
  // and no cycle comes while the test looks.
  void StartAndStop() {
    FMain->btnFigyeles->click();
    ASSERT_TRUE(FMain->actFigyeles->Checked());
    FMain->btnFigyeles->click();
    ASSERT_FALSE(FMain->actFigyeles->Checked());
    Idle();
  }

  // The decisions dialog through the window's button.
  TfrmDecisions* OpenDialog() {
    EXPECT_TRUE(FMain->btnDontes->isVisible());
    FMain->btnDontes->click();
    TfrmDecisions* wDialog = ShownDialog();
    EXPECT_TRUE(wDialog);
    if (wDialog) {
      QApplication::setActiveWindow(wDialog);
      Idle();
    }
    return wDialog;
  }

  // The dialog's rows, their cells joined by '|'.
  static QStringList Rows(const TfrmDecisions& pDialog) {
    QStringList wRows;
    for (int r = 0; r < pDialog.grdCards->rowCount(); ++r) {
      QStringList wCells;
      for (int c = 0; c < pDialog.grdCards->columnCount(); ++c)
        wCells << pDialog.grdCards->item(r, c)->text();
      wRows << wCells.join(u'|');
    }
    return wRows;
  }

  static void ClickRow(TfrmDecisions& pDialog, int pRow) {
    QTableWidget* wGrid = pDialog.grdCards;
    const QRect wCell = wGrid->visualRect(wGrid->model()->index(pRow, TfrmDecisions::ColumnId));
    QTest::mouseClick(wGrid->viewport(), Qt::LeftButton, {}, wCell.center());
  }

  // The dialog on the screen; a closed one lingers until the event loop
  // deletes it.
  TfrmDecisions* ShownDialog() const {
    for (TfrmDecisions* wDialog : FMain->findChildren<TfrmDecisions*>())
      if (wDialog->isVisible())
        return wDialog;
    return nullptr;
  }
  bool DialogClosed() const { return !ShownDialog(); }
};

}  // namespace

// The button counts the uncertain cards that still wait for the operator:
// a printed card or one decided already (say from the station's command
// line) is not counted. It appears in the login box without moving anything.
// A card an earlier run left uncertain (a station's, or the window's
// before a crash) shows as soon as the window does, before monitoring.
TEST_F(DecisionsTest, CardsLeftWaitingByAnEarlierRunShowAtStartUp) {
  WriteSettings(cWithPrinterAndUsers);
  {
    TCardJournal wEarlier(FScratch.Path("Zentavo.db"), 0600);
    wEarlier.BeginSubmit(QStringLiteral("e1"), CardQueue, QStringLiteral("m"), QStringLiteral("job-e1"));
    wEarlier.SetJob(QStringLiteral("e1"), 7);
    wEarlier.SetState(QStringLiteral("e1"), TCardState::Uncertain);
  }
  TfrmMain& wMain = OpenMain();
  EXPECT_TRUE(wMain.btnDontes->isVisible());
  EXPECT_EQ(wMain.btnDontes->text(), QStringLiteral("Döntésre vár (1)"));
  EXPECT_FALSE(wMain.actFigyeles->Checked()) << "before monitoring";
}

TEST_F(DecisionsTest, TheButtonShowsOnlyWhileCardsWaitForADecision) {
  WriteSettings(cWithPrinterAndUsers);
  TfrmMain& wMain = OpenMain();
  EXPECT_EQ(wMain.btnDontes->parentWidget(), wMain.grbLoginUser);
  EXPECT_FALSE(wMain.btnDontes->isVisible()) << "the journal is not open yet";

  TCardJournal& wJournal = Journal();
  wJournal.BeginSubmit(QStringLiteral("p1"), CardQueue, QStringLiteral("m"));
  wJournal.SetState(QStringLiteral("p1"), TCardState::Printed);
  PutUncertain(QStringLiteral("d1"), 3);
  ASSERT_TRUE(wJournal.Decide(QStringLiteral("d1"), TCardDecision::Reprint));
  StartAndStop();
  EXPECT_FALSE(wMain.btnDontes->isVisible()) << "none waits";

  PutUncertain(QStringLiteral("u1"), 4);
  PutUncertain(QStringLiteral("u2"), 5);
  EXPECT_FALSE(wMain.btnDontes->isVisible()) << "counted when monitoring starts";
  wMain.btnFigyeles->click();
  EXPECT_TRUE(wMain.btnDontes->isVisible());
  EXPECT_EQ(wMain.btnDontes->text(), QStringLiteral("Döntésre vár (2)"));
  wMain.btnFigyeles->click();

  // Right in the box, inside it, clear of its caption; the rest stays put.
  const QRect wButton = wMain.btnDontes->geometry();
  EXPECT_EQ(wButton.right(), wMain.btnFigyeles->geometry().right()) << "in line with the buttons below";
  EXPECT_TRUE(wMain.grbLoginUser->rect().contains(wButton));
  EXPECT_GE(wButton.top(), 16);
  EXPECT_EQ(wMain.grbLoginUser->geometry(), QRect(0, 0, 400, 57));
  EXPECT_EQ(wMain.lblLoginUser->pos(), QPoint(16, 16));
  EXPECT_EQ(wMain.lblLoginOrg->pos(), QPoint(16, 32));
  EXPECT_EQ(wMain.grbUsers->geometry(), QRect(0, 63, 400, 186));
}

TEST_F(DecisionsTest, TheOperatorDecidesEachCardInTheDialog) {
  WriteSettings(cWithPrinterAndUsers);
  TfrmMain& wMain = OpenMain();
  PutUncertain(QStringLiteral("c1"), 17, QStringLiteral("a nyomtatási rendszer újraindult"));
  PutUncertain(QStringLiteral("c2"), 18);
  StartAndStop();
  FSim.ClearRecording();
  ASSERT_EQ(wMain.btnDontes->text(), QStringLiteral("Döntésre vár (2)"));

  TfrmDecisions* wDialog = OpenDialog();
  ASSERT_TRUE(wDialog);
  EXPECT_EQ(wDialog->objectName(), QStringLiteral("frmDecisions"));
  EXPECT_EQ(wDialog->windowTitle(), QStringLiteral("Döntésre váró kártyák"));
  EXPECT_TRUE(wDialog->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), wDialog);
  QStringList wHeaders;
  for (int c = 0; c < wDialog->grdCards->columnCount(); ++c)
    wHeaders << wDialog->grdCards->horizontalHeaderItem(c)->text();
  EXPECT_EQ(wHeaders, (QStringList{QStringLiteral("Azonosító"), QStringLiteral("Mióta"), QStringLiteral("Nyomtató"),
                                   QStringLiteral("Feladat")}));
  // The time is the row's last change, in local time and the regional
  // formats (under the C locale, the Hungarian ones).
  const auto wWhen = [&](const QString& pId) {
    return TRegionalFormats::Current().FormatDateTime(Entry(pId).ChangedAt.toLocalTime());
  };
  EXPECT_TRUE(wWhen(QStringLiteral("c1")).contains(QRegularExpression(R"(^\d{4}\. \d\d\. \d\d\. \d+:\d\d:\d\d$)")))
      << wWhen(QStringLiteral("c1")).toStdString();
  EXPECT_EQ(Rows(*wDialog),
            (QStringList{
                QStringLiteral("c1|%1|ZentavoCard|17. feladat (ZentavoCard), nyomtatás közben, a nyomtatási rendszer "
                               "újraindult")
                    .arg(wWhen(QStringLiteral("c1"))),
                QStringLiteral("c2|%1|ZentavoCard|18. feladat (ZentavoCard), nyomtatás közben")
                    .arg(wWhen(QStringLiteral("c2")))}));

  // "Kinyomtatva": it came out. No cycle runs, so it is taken at once: the
  // card is printed, its report due at the next cycle.
  ClickRow(*wDialog, 0);
  ASSERT_EQ(wDialog->SelectedId(), QStringLiteral("c1"));
  wDialog->btnKinyomtatva->click();
  EXPECT_EQ(Entry(QStringLiteral("c1")).State, TCardState::Printed);
  EXPECT_EQ(Entry(QStringLiteral("c2")).State, TCardState::Uncertain);
  EXPECT_EQ(LogMessages(*FData).last(), DecidedPrinted(QStringLiteral("c1")));
  EXPECT_EQ(ViewMessages().last(), DecidedPrinted(QStringLiteral("c1")));
  EXPECT_EQ(Rows(*wDialog).size(), 1);
  EXPECT_TRUE(Rows(*wDialog).value(0).startsWith(QStringLiteral("c2|")));
  EXPECT_EQ(wDialog->SelectedId(), QStringLiteral("c2")) << "the card left is selected";
  EXPECT_TRUE(wDialog->isVisible());
  EXPECT_EQ(wMain.btnDontes->text(), QStringLiteral("Döntésre vár (1)"));

  // "Újranyomtatás": it did not. The card waits to be printed again, and
  // with none left the dialog and the button go.
  wDialog->btnUjranyomtatas->click();
  EXPECT_EQ(Entry(QStringLiteral("c2")).State, TCardState::Waiting);
  EXPECT_EQ(Entry(QStringLiteral("c2")).JobId, 0);
  EXPECT_EQ(LogMessages(*FData).last(), DecidedReprint(QStringLiteral("c2")));
  EXPECT_TRUE(WaitFor([&] { return DialogClosed(); }, 2000));
  EXPECT_FALSE(wMain.btnDontes->isVisible());
  EXPECT_EQ(FSim.Requests().size(), 0) << "a decision sends nothing by itself";
  EXPECT_EQ(CapturedCount(CardQueue), 0);
}

// Every control can be named by a screen reader and reached with the
// keyboard; Enter or Space on a decision button decides, and nothing else
// does.
TEST_F(DecisionsTest, TheDialogWorksFromTheKeyboard) {
  WriteSettings(cWithPrinterAndUsers);
  TfrmMain& wMain = OpenMain();
  PutUncertain(QStringLiteral("k1"), 21);
  PutUncertain(QStringLiteral("k2"), 22);
  StartAndStop();

  TfrmDecisions* wDialog = OpenDialog();
  ASSERT_TRUE(wDialog);
  for (QWidget* wControl : wDialog->findChildren<QWidget*>()) {
    if (wControl->focusPolicy() == Qt::NoFocus || !wControl->isVisible())
      continue;
    QAccessibleInterface* wAccessible = QAccessible::queryAccessibleInterface(wControl);
    ASSERT_TRUE(wAccessible);
    EXPECT_FALSE(wAccessible->text(QAccessible::Name).isEmpty()) << wControl->objectName().toStdString();
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(wDialog->grdCards)->text(QAccessible::Name),
            QStringLiteral("Döntésre váró kártyák"));

  // The list first, then the buttons, and round again.
  EXPECT_EQ(QApplication::focusWidget(), wDialog->grdCards);
  const QList<QWidget*> wOrder{wDialog->btnKinyomtatva, wDialog->btnUjranyomtatas, wDialog->btnBezaras,
                               wDialog->grdCards};
  for (QWidget* wNext : wOrder) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), wNext) << wNext->objectName().toStdString();
  }

  // Down to the second card, Tab Tab to "Újranyomtatás", Space.
  QTest::keyClick(wDialog->grdCards, Qt::Key_Down);
  ASSERT_EQ(wDialog->SelectedId(), QStringLiteral("k2"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), wDialog->btnUjranyomtatas);
  QTest::keyClick(wDialog->btnUjranyomtatas, Qt::Key_Space);
  EXPECT_EQ(Entry(QStringLiteral("k2")).State, TCardState::Waiting);
  EXPECT_EQ(Entry(QStringLiteral("k1")).State, TCardState::Uncertain);

  // Shift+Tab back to "Kinyomtatva", Enter.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  ASSERT_EQ(QApplication::focusWidget(), wDialog->btnKinyomtatva);
  ASSERT_EQ(wDialog->SelectedId(), QStringLiteral("k1"));
  QTest::keyClick(wDialog->btnKinyomtatva, Qt::Key_Return);
  EXPECT_EQ(Entry(QStringLiteral("k1")).State, TCardState::Printed);
  EXPECT_TRUE(WaitFor([&] { return DialogClosed(); }, 2000));
  EXPECT_FALSE(wMain.btnDontes->isVisible());
}

// Closing the dialog decides nothing, however it is closed; the cards wait
// and the button still counts them.
TEST_F(DecisionsTest, ClosingTheDialogDecidesNothing) {
  WriteSettings(cWithPrinterAndUsers);
  TfrmMain& wMain = OpenMain();
  PutUncertain(QStringLiteral("n1"), 31);
  PutUncertain(QStringLiteral("n2"), 32);
  StartAndStop();
  struct TCase {
    const char* Name;
    std::function<void(TfrmDecisions&)> Close;
  };
  const TCase wCases[] = {
      {"Enter in the list", [](TfrmDecisions& pDialog) { QTest::keyClick(pDialog.grdCards, Qt::Key_Return); }},
      {"Escape", [](TfrmDecisions& pDialog) { QTest::keyClick(pDialog.grdCards, Qt::Key_Escape); }},
      {"Bezárás", [](TfrmDecisions& pDialog) { pDialog.btnBezaras->click(); }},
  };
  for (const TCase& wCase : wCases) {
    TfrmDecisions* wDialog = OpenDialog();
    ASSERT_TRUE(wDialog) << wCase.Name;
    EXPECT_EQ(wDialog->btnBezaras->text(), QStringLiteral("Bezárás"));
    wCase.Close(*wDialog);
    EXPECT_TRUE(WaitFor([&] { return DialogClosed(); }, 2000)) << wCase.Name;
    for (const char* wId : {"n1", "n2"}) {
      EXPECT_EQ(Entry(wId).State, TCardState::Uncertain) << wCase.Name << ' ' << wId;
      EXPECT_EQ(Entry(wId).Decision, TCardDecision::None) << wCase.Name << ' ' << wId;
    }
    EXPECT_EQ(wMain.btnDontes->text(), QStringLiteral("Döntésre vár (2)")) << wCase.Name;
    EXPECT_TRUE(wMain.btnDontes->isVisible()) << wCase.Name;
  }
}

// The whole road with real cycles: the card's first cycle leaves it to the
// operator, who decides "Kinyomtatva" while the next cycle waits for the
// service. That cycle only records the decision; the one after takes it and
// reports the card, which is never downloaded nor printed again.
TEST_F(DecisionsTest, ACardDecidedPrintedDuringACycleIsReportedAtTheNextWithoutASecondPrint) {
  WriteSettings(cWithPrinterAndUsers);
  TfrmMain& wMain = OpenMain();
  FSim.ClearRecording();
  const QByteArray cListed = "{\"result\":[{\"document_attachment_id\":\"1001\"}]}";
  FSim.Script("/api/print-controller/get-ehic", SimReply(cListed));
  TSimReply wSlow = SimReply(cListed);
  wSlow.DelayMs = 1500;
  FSim.Script("/api/print-controller/get-ehic", wSlow);
  int wFinished = 0;
  QObject::connect(wMain.Monitor, &TMonitor::CycleFinished, [&] { ++wFinished; });
  const auto wPolls = [&] {
    int wCount = 0;
    for (const TSimRequest& wRequest : FSim.Requests())
      if (wRequest.Path().endsWith("/get-ehic"))
        ++wCount;
    return wCount;
  };

  wMain.btnFigyeles->click();
  EXPECT_FALSE(wMain.btnDontes->isVisible());
  // Left by an earlier run: the demo service's card 1001, sent, its end unknown.
  PutUncertain(QStringLiteral("1001"), 41);
  wMain.tmrMonitoring->setInterval(200);
  wMain.tmrMonitoring->start();

  ASSERT_TRUE(WaitFor([&] { return wFinished >= 1; }, 30000));
  EXPECT_TRUE(wMain.btnDontes->isVisible()) << "counted again after the cycle";
  EXPECT_EQ(wMain.btnDontes->text(), QStringLiteral("Döntésre vár (1)"));

  struct TSeen {
    bool InCycle = false;
    bool DialogOpened = false;
    TCardState State = TCardState::Waiting;
    TCardDecision Decision = TCardDecision::None;
    bool Logged = true;
    bool ButtonShown = true;
    qsizetype LogLines = 0;
  } wSeen;
  TWhen wDecide([&] { return wPolls() == 2 && FData->InCycle(); },
                [&] {
                  wSeen.InCycle = FData->InCycle();
                  wMain.btnDontes->click();
                  TfrmDecisions* wDialog = ShownDialog();
                  wSeen.DialogOpened = wDialog && wDialog->isVisible() && wDialog->SelectedId() == u"1001";
                  if (!wSeen.DialogOpened)
                    return;
                  wDialog->btnKinyomtatva->click();
                  const TCardEntry wCard = Entry(QStringLiteral("1001"));
                  wSeen.State = wCard.State;
                  wSeen.Decision = wCard.Decision;
                  wSeen.Logged = LogMessages(*FData).contains(DecidedPrinted(QStringLiteral("1001")));
                  wSeen.ButtonShown = wMain.btnDontes->isVisible();
                  wSeen.LogLines = LogMessages(*FData).size();
                });
  ASSERT_TRUE(WaitFor([&] { return FSim.IsPrinted(QStringLiteral("1001")) && !FData->InCycle(); }, 60000));
  wMain.btnFigyeles->click();
  ASSERT_TRUE(WaitFor([&] { return !wMain.Monitor->InCycle(); }, 30000));

  ASSERT_TRUE(wDecide.Done());
  EXPECT_TRUE(wSeen.InCycle);
  ASSERT_TRUE(wSeen.DialogOpened);
  EXPECT_EQ(wSeen.State, TCardState::Uncertain) << "recorded only while the cycle runs";
  EXPECT_EQ(wSeen.Decision, TCardDecision::Printed);
  EXPECT_FALSE(wSeen.Logged);
  EXPECT_FALSE(wSeen.ButtonShown) << "nothing waits for the operator any more";

  // The next cycle takes the decision first, then the poll lists the card:
  // its report goes.
  const QStringList wLines = LogMessages(*FData);
  const qsizetype wDecided = wLines.indexOf(DecidedPrinted(QStringLiteral("1001")));
  ASSERT_GE(wDecided, wSeen.LogLines);
  EXPECT_EQ(
      wLines.mid(wDecided, 5),
      (QStringList{DecidedPrinted(QStringLiteral("1001")), QStringLiteral("Sikeres lekérés. Nyomtatandó adat 1 db."),
                   QStringLiteral("A 1001 azonosítójú csatolmány már ki lett nyomtatva, a megjelölés újra indul"),
                   QStringLiteral("Nyomtatottként megjelölés indítása"),
                   QStringLiteral("A 1001 azonosítójú csatolmány nyomtatottként megjelölve")}));
  EXPECT_GE(wFinished, 3);
  EXPECT_EQ(Entry(QStringLiteral("1001")).State, TCardState::Reported);
  EXPECT_EQ(FSim.PrintedCount(QStringLiteral("1001")), 1);
  int wDownloads = 0;
  for (const TSimRequest& wRequest : FSim.Requests())
    if (wRequest.Path().contains("/download/"))
      ++wDownloads;
  EXPECT_EQ(wDownloads, 0);
  EXPECT_EQ(CapturedCount(CardQueue), 0) << "nothing reached the printer";
  EXPECT_FALSE(wMain.btnDontes->isVisible());
}
