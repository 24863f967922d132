// The "Kártyák" page of the main window: the journal's cards of a day, live
// while a cycle runs, the decision from a row's menu, the day picker and a
// card's own log lines.
#include "tests/support/PrintTestSupport.h"  // runs under the private cupsd
#include "tests/ui/MainFixture.h"

#include "data/CardJournal.h"
#include "data/Monitor.h"
#include "platform/Database.h"
#include "platform/TextLines.h"
#include "tests/support/SimSupport.h"
#include "tools/print-service-sim/CardPdf.h"
#include "ui/CardList.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QMap>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

using namespace printtest;

namespace {

class CardListTest : public MainFixture {
protected:
  TCardJournal& Journal() {
    EXPECT_TRUE(FData->OpenJournal());
    return *FData->Journal();
  }

  // A card as a cycle leaves it when its job's end cannot be told.
  void PutUncertain(const QString& pId, int pJobId) {
    TCardJournal& wJournal = Journal();
    wJournal.BeginSubmit(pId, CardQueue, QStringLiteral("mark-") + pId, QStringLiteral("job-") + pId);
    wJournal.SetJob(pId, pJobId);
    wJournal.SetState(pId, TCardState::Submitted);
    wJournal.SetState(pId, TCardState::Uncertain, QStringLiteral("a nyomtatási rendszer nem ismeri a feladatot"));
  }

  // The card's last change put at noon of pDay (local).
  void MoveTo(const QString& pId, const QDate& pDay) {
    TDatabase wDb(TdtmData::JournalFileName(), false);
    TStatement wUpdate(wDb, "UPDATE cards SET changed_at = ?2 WHERE attachment_id = ?1");
    wUpdate.Bind(1, pId).Bind(2, QDateTime(pDay, QTime(12, 0)).toUTC().toString(Qt::ISODateWithMs)).Run();
  }

  // The main window with its "Kártyák" page shown.
  TCardListPage& OpenCards() {
    TfrmMain& wMain = OpenMain();
    EXPECT_EQ(wMain.tabNaplo->currentIndex(), 0) << "the log is the first page";
    wMain.tabNaplo->setCurrentWidget(wMain.fraKartyak);
    Idle();
    return *wMain.fraKartyak;
  }

  static QString Cell(const TCardListPage& pPage, int pRow, int pColumn) {
    return pPage.Model->index(pRow, pColumn).data().toString();
  }

  // The ids of the rows, top to bottom.
  static QStringList Ids(const TCardListPage& pPage) {
    QStringList wIds;
    for (int r = 0; r < pPage.Model->rowCount(); ++r)
      wIds << Cell(pPage, r, TCardListModel::ColumnId);
    return wIds;
  }

  static QPoint RowPoint(const TCardListPage& pPage, int pRow) {
    return pPage.grdKartyak->visualRect(pPage.Model->index(pRow, TCardListModel::ColumnId)).center();
  }

  // The dialog on the screen of the given kind; a closed one lingers until
  // the event loop deletes it.
  QDialog* ShownDialog(const QString& pName) const {
    for (QDialog* wDialog : FMain->findChildren<QDialog*>(pName))
      if (wDialog->isVisible())
        return wDialog;
    return nullptr;
  }
};

}  // namespace

// A real cycle against the service and the private cupsd: the rows of its
// two cards appear and follow each card to its report while the cycle
// runs (the first card is reported while the second is at the printer),
// with the holder's name, the printer and the job.
TEST_F(CardListTest, TheListFollowsTheCardsWhileACycleRuns) {
  WriteSettings(cWithPrinterAndUsers);
  FSim.Script("/api/print-controller/get-ehic",
              SimReply("{\"result\":[{\"document_attachment_id\":\"1001\"},{\"document_attachment_id\":\"1002\"}]}"));
  FSim.Script("/api/attachments/download/1001", SimReply(CardDownloadBody(QStringLiteral("1001"))));
  FSim.Script("/api/attachments/download/1002", SimReply(CardDownloadBody(QStringLiteral("1002"))));
  SetJobDelay(CardQueue, 1);
  TCardListPage& wPage = OpenCards();
  EXPECT_EQ(wPage.Model->rowCount(), 0);

  // What the list says of each card while the first cycle runs.
  int wFinished = 0;
  QObject::connect(FMain->Monitor, &TMonitor::CycleFinished, [&] { ++wFinished; });
  QMap<QString, QStringList> wSeen;
  QTimer wSampler;
  QObject::connect(&wSampler, &QTimer::timeout, [&] {
    if (wFinished > 0)
      return;
    for (const QString& wId : {QStringLiteral("1001"), QStringLiteral("1002")}) {
      const int wRow = wPage.Model->RowOf(wId);
      const QString wState = wRow < 0 ? QString() : Cell(wPage, wRow, TCardListModel::ColumnState);
      if (!wState.isEmpty() && (wSeen[wId].isEmpty() || wSeen[wId].last() != wState))
        wSeen[wId] << wState;
    }
  });
  wSampler.start(5);
  FMain->btnFigyeles->click();
  FMain->tmrMonitoring->setInterval(10);
  FMain->tmrMonitoring->start();
  ASSERT_TRUE(WaitFor([&] { return wFinished > 0; }, 30000));
  FMain->btnFigyeles->click();
  ASSERT_TRUE(WaitFor([&] { return !FMain->Monitor->InCycle(); }, 30000));
  Idle();
  QTest::qWait(200);

  const QStringList wFirst = wSeen.value(QStringLiteral("1001"));
  ASSERT_FALSE(wFirst.isEmpty());
  EXPECT_TRUE(wFirst.first() == u"várakozik" || wFirst.first() == u"nyomtatás alatt")
      << wFirst.join(u',').toStdString();
  EXPECT_EQ(wFirst.last(), QStringLiteral("megjelölve"))
      << "before the cycle ended: " << wFirst.join(u',').toStdString();
  EXPECT_TRUE(wSeen.value(QStringLiteral("1002")).contains(QStringLiteral("nyomtatás alatt")))
      << wSeen.value(QStringLiteral("1002")).join(u',').toStdString();

  ASSERT_EQ(Ids(wPage), (QStringList{QStringLiteral("1002"), QStringLiteral("1001")})) << "the last reported on top";
  for (int wRow = 0; wRow < 2; ++wRow) {
    const TCardEntry wCard = *Journal().Find(Cell(wPage, wRow, TCardListModel::ColumnId));
    EXPECT_EQ(Cell(wPage, wRow, TCardListModel::ColumnState), QStringLiteral("megjelölve"));
    EXPECT_EQ(Cell(wPage, wRow, TCardListModel::ColumnTime),
              TRegionalFormats::Current().FormatDateTime(wCard.ChangedAt.toLocalTime()));
    EXPECT_EQ(Cell(wPage, wRow, TCardListModel::ColumnUser), QStringLiteral("Kiss Anna")) << "anna alone is monitored";
    EXPECT_EQ(Cell(wPage, wRow, TCardListModel::ColumnPrinter), CardQueue);
    EXPECT_GT(wCard.JobId, 0);
    EXPECT_EQ(Cell(wPage, wRow, TCardListModel::ColumnJob), QString::number(wCard.JobId));
    EXPECT_EQ(Cell(wPage, wRow, TCardListModel::ColumnError), QString());
  }
  EXPECT_EQ(FSim.PrintedCount(QStringLiteral("1001")), 1);
  EXPECT_EQ(FSim.PrintedCount(QStringLiteral("1002")), 1);
}

// A card waiting for the operator stands out, and its menu carries the two
// decisions; either is taken at once outside a cycle, as in the decisions
// dialog, and the window's count follows.
TEST_F(CardListTest, ADecisionFromARowsMenuIsTakenAsTheDialogTakesIt) {
  struct TCase {
    const char* Action;
    const char* Id;
    TCardState After;
    const char* Line;
  };
  const TCase wCases[] = {
      {"Kinyomtatva", "u2", TCardState::Printed,
       "A(z) %1 azonosítójú csatolmány a kezelő döntése szerint ki lett nyomtatva; megjelölésre vár"},
      {"Újranyomtatás", "u1", TCardState::Waiting,
       "A(z) %1 azonosítójú csatolmány a kezelő döntése szerint újra nyomtatandó"},
  };
  WriteSettings(cWithPrinterAndUsers);
  // A few milliseconds apart: the list's order is the order of the changes.
  PutUncertain(QStringLiteral("u1"), 11);
  QTest::qWait(5);
  PutUncertain(QStringLiteral("u2"), 12);
  QTest::qWait(5);
  Journal().BeginSubmit(QStringLiteral("p1"), CardQueue, QStringLiteral("m"));
  Journal().SetState(QStringLiteral("p1"), TCardState::Printed);
  TCardListPage& wPage = OpenCards();
  ASSERT_EQ(FMain->btnDontes->text(), QStringLiteral("Döntésre vár (2)"));
  ASSERT_EQ(Ids(wPage), (QStringList{QStringLiteral("p1"), QStringLiteral("u2"), QStringLiteral("u1")}));

  // The printed card has neither the look nor a menu.
  const auto wStandsOut = [&](int pRow) {
    const QModelIndex wIndex = wPage.Model->index(pRow, TCardListModel::ColumnState);
    return wIndex.data(Qt::FontRole).value<QFont>().bold() && wIndex.data(Qt::BackgroundRole).isValid();
  };
  EXPECT_FALSE(wStandsOut(0));
  QContextMenuEvent wOnPrinted(QContextMenuEvent::Mouse, RowPoint(wPage, 0),
                               wPage.grdKartyak->viewport()->mapToGlobal(RowPoint(wPage, 0)));
  QApplication::sendEvent(wPage.grdKartyak->viewport(), &wOnPrinted);
  EXPECT_FALSE(wPage.mnuKartya) << "no decision for a printed card";

  int wCount = 2;
  for (const TCase& wCase : wCases) {
    const QString wId = QString::fromLatin1(wCase.Id);
    const int wRow = wPage.Model->RowOf(wId);
    ASSERT_GE(wRow, 0) << wCase.Action;
    EXPECT_TRUE(wStandsOut(wRow)) << wCase.Action;
    EXPECT_EQ(Cell(wPage, wRow, TCardListModel::ColumnState), QStringLiteral("döntésre vár"));

    QContextMenuEvent wEvent(QContextMenuEvent::Mouse, RowPoint(wPage, wRow),
                             wPage.grdKartyak->viewport()->mapToGlobal(RowPoint(wPage, wRow)));
    QApplication::sendEvent(wPage.grdKartyak->viewport(), &wEvent);
    ASSERT_TRUE(WaitFor([&] { return wPage.mnuKartya && wPage.mnuKartya->isVisible(); }, 2000)) << wCase.Action;
    QStringList wTexts;
    QAction* wChosen = nullptr;
    for (QAction* wAction : wPage.mnuKartya->actions()) {
      wTexts << wAction->text();
      if (wAction->text() == QString::fromUtf8(wCase.Action))
        wChosen = wAction;
    }
    EXPECT_EQ(wTexts, (QStringList{QStringLiteral("Kinyomtatva"), QStringLiteral("Újranyomtatás")}));
    ASSERT_TRUE(wChosen);
    QTest::mouseClick(wPage.mnuKartya, Qt::LeftButton, {}, wPage.mnuKartya->actionGeometry(wChosen).center());
    ASSERT_TRUE(WaitFor([&] { return !wPage.mnuKartya || !wPage.mnuKartya->isVisible(); }, 2000));

    // Taken at once: the card moved on in the journal, the log says whose
    // word it was, the row lost its look and the button counts one less.
    EXPECT_EQ(Journal().Find(wId)->State, wCase.After) << wCase.Action;
    EXPECT_EQ(LogMessages(*FData).last(), QString::fromUtf8(wCase.Line).arg(wId));
    const int wNow = wPage.Model->RowOf(wId);
    ASSERT_GE(wNow, 0) << wCase.Action;
    EXPECT_EQ(wNow, 0) << "changed last, so at the top";
    EXPECT_FALSE(wStandsOut(wNow)) << wCase.Action;
    EXPECT_NE(Cell(wPage, wNow, TCardListModel::ColumnState), QStringLiteral("döntésre vár")) << wCase.Action;
    --wCount;
    if (wCount > 0)
      EXPECT_EQ(FMain->btnDontes->text(), QStringLiteral("Döntésre vár (%1)").arg(wCount));
    else
      EXPECT_FALSE(FMain->btnDontes->isVisible());
  }
}

// A decision made in the dialog during a cycle is only recorded: the card
// stays uncertain, but the operator is done with it and the row says so.
TEST_F(CardListTest, ARowLeavesTheWaitingLookOnceDecidedElsewhere) {
  WriteSettings(cWithPrinterAndUsers);
  PutUncertain(QStringLiteral("d1"), 21);
  // A card changed after it: the decided card's own time is not the latest.
  QTest::qWait(20);
  Journal().BeginSubmit(QStringLiteral("p1"), CardQueue, QStringLiteral("m"));
  TCardListPage& wPage = OpenCards();
  ASSERT_EQ(Ids(wPage), (QStringList{QStringLiteral("p1"), QStringLiteral("d1")}));
  EXPECT_TRUE(TCardListModel::AwaitsDecision(wPage.Model->Entry(1)));
  // As the station's command line or a cycle's dialog leaves it.
  ASSERT_TRUE(FData->ViewJournal()->Decide(QStringLiteral("d1"), TCardDecision::Reprint));
  wPage.CardsChanged();
  EXPECT_TRUE(WaitFor([&] { return !TCardListModel::AwaitsDecision(wPage.Model->Entry(1)); }, 2000));
  EXPECT_FALSE(wPage.Model->index(1, 0).data(Qt::FontRole).value<QFont>().bold());
}

// Today first, with today's cards; an earlier day of the journal shows its
// own cards only; a card whose last change moved to today leaves that day.
TEST_F(CardListTest, TheDayPickerShowsTheCardsOfTheChosenDay) {
  WriteSettings(cWithPrinterAndUsers);
  const QDate wToday = QDate::currentDate();
  const QDate wEarlier = wToday.addDays(-3);
  TCardJournal& wJournal = Journal();
  for (const char* wId : {"t1", "t2", "e1", "e2"}) {
    wJournal.BeginSubmit(QString::fromLatin1(wId), CardQueue, QStringLiteral("m"));
    wJournal.SetState(QString::fromLatin1(wId), TCardState::Printed);
    wJournal.SetState(QString::fromLatin1(wId), TCardState::Reported);
    QTest::qWait(5);  // the list's order is the order of the changes
  }
  MoveTo(QStringLiteral("e1"), wEarlier);
  MoveTo(QStringLiteral("e2"), wEarlier);
  TCardListPage& wPage = OpenCards();

  ASSERT_EQ(wPage.cmbKartyaNap->count(), 2);
  EXPECT_EQ(wPage.cmbKartyaNap->currentIndex(), 0);
  EXPECT_EQ(wPage.cmbKartyaNap->itemData(0).toDate(), wToday);
  EXPECT_EQ(wPage.cmbKartyaNap->itemData(1).toDate(), wEarlier);
  EXPECT_TRUE(wPage.cmbKartyaNap->itemText(1).startsWith(wEarlier.toString(QStringLiteral("yyyy. MM. dd."))))
      << wPage.cmbKartyaNap->itemText(1).toStdString();
  EXPECT_EQ(Ids(wPage), (QStringList{QStringLiteral("t2"), QStringLiteral("t1")})) << "newest first";

  wPage.cmbKartyaNap->setCurrentIndex(1);
  Q_EMIT wPage.cmbKartyaNap->activated(1);
  EXPECT_EQ(Ids(wPage), (QStringList{QStringLiteral("e2"), QStringLiteral("e1")}));

  // e1 is printed again today: it leaves the earlier day, and today has it.
  wJournal.BeginSubmit(QStringLiteral("e1"), CardQueue, QStringLiteral("m2"));
  wPage.RefreshCards();
  EXPECT_EQ(Ids(wPage), QStringList{QStringLiteral("e2")});
  wPage.cmbKartyaNap->setCurrentIndex(0);
  Q_EMIT wPage.cmbKartyaNap->activated(0);
  EXPECT_EQ(Ids(wPage), (QStringList{QStringLiteral("e1"), QStringLiteral("t2"), QStringLiteral("t1")}));
  EXPECT_EQ(Cell(wPage, 0, TCardListModel::ColumnState), QStringLiteral("nyomtatás alatt"));
}

// On today at midnight, the list goes on to the new day: its cards, and
// the day before among the days to choose.
TEST_F(CardListTest, OnTodayTheListGoesOnAtMidnight) {
  WriteSettings(cWithPrinterAndUsers);
  Journal().BeginSubmit(QStringLiteral("c1"), CardQueue, QStringLiteral("m"));
  const QDate wToday = QDate::currentDate();
  TTestClock wClock(QDateTime(wToday, QTime(23, 59, 59)));
  TCardListPage& wPage = OpenCards();
  ASSERT_EQ(Ids(wPage), QStringList{QStringLiteral("c1")});

  wClock.Set(QDateTime(wToday.addDays(1), QTime(0, 0, 1)));
  wPage.RefreshCards();
  EXPECT_EQ(wPage.Model->Day(), wToday.addDays(1));
  EXPECT_EQ(wPage.Model->rowCount(), 0);
  ASSERT_EQ(wPage.cmbKartyaNap->count(), 2);
  EXPECT_EQ(wPage.cmbKartyaNap->currentData().toDate(), wToday.addDays(1));
  EXPECT_TRUE(wPage.cmbKartyaNap->currentText().endsWith(QStringLiteral(" (ma)")));
  EXPECT_EQ(wPage.cmbKartyaNap->itemData(1).toDate(), wToday);

  // Not when another day is chosen: it stays.
  wPage.cmbKartyaNap->setCurrentIndex(1);
  Q_EMIT wPage.cmbKartyaNap->activated(1);
  wClock.Set(QDateTime(wToday.addDays(2), QTime(0, 0, 1)));
  wPage.RefreshCards();
  EXPECT_EQ(wPage.Model->Day(), wToday);
  EXPECT_EQ(Ids(wPage), QStringList{QStringLiteral("c1")});
}

// A day bigger than a page: the first page shows at once, the rest comes
// as the view scrolls down, newest first, each card once, also the one
// that changed while it was not read yet (it is at the top, and no later
// page brings it again).
TEST_F(CardListTest, ABigDayComesAPageAtATimeAndEachCardOnce) {
  WriteSettings(cWithPrinterAndUsers);
  const int cCards = TCardListModel::PageRows * 2 + 34;
  if (QTime::currentTime().msecsSinceStartOfDay() < (cCards + 120) * 1000)
    GTEST_SKIP() << "the day began too short a time ago for its cards";
  Journal();
  {
    TDatabase wDb(TdtmData::JournalFileName(), false);
    TTransaction wTransaction(wDb);
    TStatement wInsert(wDb,
                       "INSERT INTO cards (attachment_id, state, first_seen_at, changed_at)"
                       " VALUES (?1, 'reported', ?2, ?2)");
    // A second apart, the last a minute ago; two by two at one moment.
    const QDateTime wFirst = QDateTime::currentDateTimeUtc().addSecs(-60 - cCards);
    for (int i = 0; i < cCards; ++i) {
      wInsert.Reset();
      wInsert.Bind(1, QStringLiteral("c%1").arg(i, 5, 10, QLatin1Char('0')))
          .Bind(2, wFirst.addSecs(i / 2 * 2).toString(Qt::ISODateWithMs))
          .Run();
    }
    wTransaction.Commit();
  }
  TCardListPage& wPage = OpenCards();
  ASSERT_EQ(wPage.Model->rowCount(), TCardListModel::PageRows);
  EXPECT_TRUE(wPage.Model->canFetchMore(QModelIndex()));

  // The oldest card, on no page read yet, is printed again.
  Journal().BeginSubmit(QStringLiteral("c00000"), CardQueue, QStringLiteral("m"));
  wPage.RefreshCards();
  EXPECT_EQ(Cell(wPage, 0, TCardListModel::ColumnId), QStringLiteral("c00000"));
  EXPECT_EQ(wPage.Model->rowCount(), TCardListModel::PageRows + 1);

  for (int i = 0; i < 10 && wPage.Model->canFetchMore(QModelIndex()); ++i) {
    wPage.grdKartyak->scrollToBottom();
    Idle();
  }
  EXPECT_FALSE(wPage.Model->canFetchMore(QModelIndex()));
  QStringList wExpected{QStringLiteral("c00000")};
  for (int i = cCards - 1; i > 0; --i)
    wExpected << QStringLiteral("c%1").arg(i, 5, 10, QLatin1Char('0'));
  EXPECT_EQ(Ids(wPage), wExpected);
}

// The words of each state as the list says them.
TEST(CardListWords, EachJournalStateHasItsWords) {
  struct TCase {
    TCardState State;
    const char* Error;
    const char* Words;
  };
  const TCase wCases[] = {
      {TCardState::Waiting, "", "várakozik"},
      {TCardState::Waiting, "a nyomtató törölte a feladatot", "nem sikerült"},
      {TCardState::Submitting, "", "nyomtatás alatt"},
      {TCardState::Submitted, "", "nyomtatás alatt"},
      {TCardState::Printed, "", "kinyomtatva"},
      {TCardState::Reported, "", "megjelölve"},
      {TCardState::Uncertain, "a nyomtatási rendszer nem ismeri a feladatot", "döntésre vár"},
      {TCardState::Closed, "report refused", "nem sikerült"},
  };
  for (const TCase& wCase : wCases) {
    TCardEntry wEntry;
    wEntry.State = wCase.State;
    wEntry.LastError = QString::fromUtf8(wCase.Error);
    EXPECT_EQ(TCardListModel::StateText(wEntry), QString::fromUtf8(wCase.Words))
        << TCardJournal::StateName(wCase.State).toStdString() << " / " << wCase.Error;
  }
}

// A double click shows the card's own lines of the day's log, stamps and
// all, and none of another card whose id merely contains it.
TEST_F(CardListTest, ADoubleClickShowsTheCardsOwnLogLines) {
  WriteSettings(cWithPrinterAndUsers);
  TCardJournal& wJournal = Journal();
  wJournal.BeginSubmit(QStringLiteral("1001"), CardQueue, QStringLiteral("m"));
  for (const QString& wLine : {QStringLiteral("Nyomtatandó fájl letöltése (1001)"), QStringLiteral("Fájl mentve"),
                               QStringLiteral("Nyomtatandó fájl letöltése (10011)"),
                               QStringLiteral("A 1001 azonosítójú csatolmány ki lett nyomtatva"),
                               QStringLiteral("A 11001 azonosítójú csatolmány ki lett nyomtatva")})
    FData->AddDataLog(wLine);
  TCardListPage& wPage = OpenCards();
  ASSERT_EQ(Ids(wPage), QStringList{QStringLiteral("1001")});

  TTextLines wFile;
  wFile.LoadFromFile(FData->LogFileName());
  QStringList wExpected;
  for (const QString& wLine : wFile.Lines())
    if (wLine.endsWith(QStringLiteral("(1001)")) ||
        wLine.endsWith(QStringLiteral(" 1001 azonosítójú csatolmány ki lett nyomtatva")))
      wExpected << wLine;
  ASSERT_EQ(wExpected.size(), 2);

  // A double click is a press, a release, and a second press that is the double click.
  QTest::mouseClick(wPage.grdKartyak->viewport(), Qt::LeftButton, {}, RowPoint(wPage, 0));
  QTest::mouseDClick(wPage.grdKartyak->viewport(), Qt::LeftButton, {}, RowPoint(wPage, 0));
  ASSERT_TRUE(WaitFor([&] { return ShownDialog(QStringLiteral("frmKartyaNaplo")); }, 2000));
  QDialog* wDialog = ShownDialog(QStringLiteral("frmKartyaNaplo"));
  EXPECT_EQ(wDialog->windowTitle(), QStringLiteral("Kártya naplója: 1001"));
  auto* wText = wDialog->findChild<QPlainTextEdit*>(QStringLiteral("mmoKartyaNaplo"));
  ASSERT_TRUE(wText);
  EXPECT_TRUE(wText->isReadOnly());
  EXPECT_EQ(wText->toPlainText().split(u'\n'), wExpected);
  wDialog->reject();
}
