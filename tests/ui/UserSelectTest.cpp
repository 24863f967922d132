/*
 * Drives the dialog that moves users between the selectable and the monitored list, and checks the
 * tables, the settings file and the log afterwards. A test writes the settings, opens the main
 * window and hands RunDialog a body to run while the dialog is up. The grids show the two tables
 * of FData sorted and filtered, while the tables keep their own order: Shown reads the lines on
 * screen, Logins the records behind them. The list is saved after the dialog closes, so the file
 * is checked once RunDialog has returned, and FDialogRuns proves that the body ran.
 */
#include "tests/support/PrintTestSupport.h"  // runs under the private cupsd
#include "tests/ui/MainFixture.h"

#include "platform/Exceptions.h"
#include "ui/DbGrid.h"
#include "ui/UserSelect.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

QString CurrentUser(TMemTable& pTable) {
  // Reads from the table's current record, so it shows which record a click or a move has made
  // current.
  return pTable.Field(QStringLiteral("USERNAME"));
}

void ClickRow(TDbGrid* pGrid, int pRow, Qt::KeyboardModifiers pModifiers = {}) {
  // pRow is the line as shown, after sorting and filtering, not the table's record number. The
  // click lands in the middle of the full name, column 2, and goes to the viewport because
  // visualRect is in viewport coordinates.
  const QModelIndex wIndex = pGrid->model()->index(pRow, 2);
  QTest::mouseClick(pGrid->viewport(), Qt::LeftButton, pModifiers, pGrid->visualRect(wIndex).center());
}

// The grid's lines as shown: login names (column 1) or full names (column 2).
QStringList Shown(TDbGrid* pGrid, int pColumn = 1) {
  // Asks the grid's model and not the table, so names the filter hides are missing and the order
  // is the one on screen.
  QStringList wLines;
  for (int i = 0; i < pGrid->model()->rowCount(); ++i)
    wLines << pGrid->model()->index(i, pColumn).data().toString();
  return wLines;
}

// The login names of the table in its own order.
QStringList Logins(TMemTable& pTable) {
  QStringList wLogins;
  // TableRows gives each record as "login|full name"; the part before the first bar is the login
  // name.
  for (const QString& wRow : TableRows(pTable))
    wLogins << wRow.section(u'|', 0, 0);
  return wLogins;
}

using TUsers = QList<std::pair<QString, QString>>;  // login name, full name

// QJsonObject keeps its keys sorted, so full_name comes before username in this text, the reverse
// of what the program saves. Readers go by key, but the result cannot be compared with a saved
// list as text.
QByteArray UsersJson(const TUsers& pUsers) {
  QJsonArray wList;
  for (const auto& [wLogin, wFullName] : pUsers)
    wList.append(QJsonObject{{QStringLiteral("username"), wLogin}, {QStringLiteral("full_name"), wFullName}});
  return QJsonDocument(wList).toJson(QJsonDocument::Compact);
}

class UserSelectTest : public MainFixture {
protected:
  // Opens the selection dialog through the user button; pInside runs while
  // the dialog is shown, then the dialog is closed with "Kilépés".
  void RunDialog(const std::function<void(TfrmUserSelect&)>& pInside) {
    // Counts from zero for each run, so a test can tell a dialog that never opened from one left
    // over from an earlier run.
    FDialogRuns = 0;
    // The handler stays in FWatcher after this method has returned, so it holds its own copy of
    // pInside; a reference would be left pointing at the caller's temporary lambda.
    FWatcher.OnDialog = [&, pInside](QDialog* pDialog) {
      auto* wDialog = qobject_cast<TfrmUserSelect*>(pDialog);
      // A failure here leaves only the handler, not the test. The count then stays 0, which the
      // caller's check of FDialogRuns reports too.
      ASSERT_TRUE(wDialog);
      ++FDialogRuns;
      Idle();
      pInside(*wDialog);
      wDialog->btnKilepes->click();
    };
    // Returns only after the dialog has been closed again, so the caller may check the results
    // straight away.
    FMain->btnUsers->click();
  }
  int FDialogRuns = 0;

  // The service offers pUsers in that order; nobody is monitored yet.
  void ServeUsers(const TUsers& pUsers, const TUsers& pMonitored = {}) {
    // Without pMonitored this writes USERLIST=[], which loads as an open, empty table; a missing
    // key would leave the table closed. Given names are written in the caller's order, which need
    // not be alphabetical.
    WriteSettings("[MONITORED_USERS]\nUSERLIST=" + QString::fromUtf8(UsersJson(pMonitored)) + "\n");
    TSimReply wReply;
    wReply.Body = "{\"result\":" + UsersJson(pUsers) + "}";
    FSim.Script("/api/print-controller/get-users", wReply);
    OpenMain();
  }
};

}  // namespace

TEST_F(UserSelectTest, TheMonitoredListIsLoadedFromTheSettingsFile) {
  // Open tells an empty list from an unusable one: "[]" opens the table with no rows, while a
  // missing key, an object or broken JSON leaves it closed.
  struct TCase {
    const char* Name;
    QString Value;
    bool Open;
    QStringList Rows;
  };
  // Values that are not text are converted or dropped: the login name 12 becomes "12", and the
  // full name true becomes empty, giving "12|". The value of more than 2047 characters proves that
  // it is read whole, since a cut one would not be valid JSON; the table then keeps 100 of the
  // 2100 letters.
  const TCase wCases[] = {
      {"missing key", "", false, {}},
      {"empty list", "USERLIST=[]\n", true, {}},
      {"not an array", "USERLIST={\"username\":\"a\"}\n", false, {}},
      {"not JSON", "USERLIST=[{\"username\":\n", false, {}},
      {"elements without a login name are skipped",
       "USERLIST=[{\"username\":\"a\",\"full_name\":\"x\"},{\"full_name\":\"nobody\"},{\"username\":\"\"},7,"
       "{\"username\":\"b\"},{\"username\":12,\"full_name\":true}]\n",
       true,
       {"a|x", "b|", "12|"}},
      {"blanks around the list", "USERLIST=  [{\"username\":\"a\"}]  \n", true, {"a|"}},
      {"longer than 2047 characters: read whole",
       "USERLIST=[{\"username\":\"a\",\"full_name\":\"" + QString(2100, u'x') + "\"}]\n",
       true,
       {"a|" + QString(100, u'x')}},
  };
  for (const TCase& wCase : wCases) {
    // The list is loaded when the window opens, so each case needs a new window. The table
    // outlives the window and is closed by hand, or the rows of the case before could pass for
    // this one's.
    FMain.reset();
    FData->mdaMonitoredUsers.Close();
    WriteSettings("[MONITORED_USERS]\n" + wCase.Value);
    OpenMain();
    EXPECT_EQ(FData->mdaMonitoredUsers.Active(), wCase.Open) << wCase.Name;
    EXPECT_EQ(TableRows(FData->mdaMonitoredUsers), wCase.Rows) << wCase.Name;
  }
}

TEST_F(UserSelectTest, SavedNamesLoadBackUnchanged) {
  OpenMain();
  TMemTable& wTable = FData->mdaMonitoredUsers;
  wTable.Open();
  // The first pair has quotes, backslashes and accented letters in both fields, the characters a
  // careless save or load would damage. The second shows that the record after it is still intact.
  for (const auto& [wUser, wFull] :
       {std::pair<QString, QString>{"q\"b\\", QStringLiteral("Ő \"ű\" \\ á é")}, {"anna", "Kiss Anna"}}) {
    wTable.Append();
    wTable.SetField("USERNAME", wUser);
    wTable.SetField("FULLNAME", wFull);
    wTable.Post();
  }
  // Moves away from the last record, which is current after the appends; otherwise the check below
  // that the save ends on the last one would hold without the save doing anything.
  wTable.First();
  FMain->SaveMonitoredUsersToIni();
  EXPECT_TRUE(
      Ini().contains(QStringLiteral("USERLIST=[{\"username\":\"q\\\"b\\\\\",\"full_name\":\"Ő \\\"ű\\\" \\\\ á é\"},"
                                    "{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"}]\n")))
      << Ini().toStdString();
  EXPECT_EQ(CurrentUser(wTable), QStringLiteral("anna")) << "the last record is current after a save";
  EXPECT_EQ(LogMessages(*FData).last(), QStringLiteral("Figyelt felhasználók mentése"));

  const QStringList wSaved = TableRows(wTable);
  FMain.reset();
  // Closed before the window opens again, so that the rows compared next come from the file and
  // not from memory.
  wTable.Close();
  OpenMain();
  EXPECT_EQ(TableRows(wTable), wSaved);

  // an empty (open) table saves as [] and still logs
  wTable.Close();
  // Reopened at once so that the table is open with no records, the state that has to be written
  // as [] rather than left out.
  wTable.Open();
  FMain->SaveMonitoredUsersToIni();
  EXPECT_TRUE(Ini().contains("USERLIST=[]\n"));
  EXPECT_EQ(LogMessages(*FData).last(), QStringLiteral("Figyelt felhasználók mentése"));
}

TEST_F(UserSelectTest, ASaveThatCannotBeWrittenRaisesAndLogsNothing) {
  OpenMain();
  FData->mdaMonitoredUsers.Open();
  QFile::remove(FScratch.IniPath());
  // A directory in the place of the settings file makes the write fail whatever rights the test
  // runs with, which a read-only file would not do.
  QDir().mkdir(FScratch.IniPath());
  const qsizetype wLines = LogMessages(*FData).size();
  try {
    FMain->SaveMonitoredUsersToIni();
    ADD_FAILURE() << "no error";
  } catch (const TException& wError) {
    EXPECT_EQ(wError.Message(), "Unable to write to " + FScratch.IniPath());
  }
  // The log must be as long as before the attempt: the message about saving may come only after a
  // write that worked.
  EXPECT_EQ(LogMessages(*FData).size(), wLines);
  QDir().rmdir(FScratch.IniPath());
}

TEST_F(UserSelectTest, TheDialogMovesUsersAndTheListIsSavedAfterwards) {
  // anna is monitored and also offered by the service; zoli is in the settings alone. So one name
  // has to be left out of the selectable list, and the other can get there only by being removed
  // in the dialog.
  WriteSettings(
      "[MONITORED_USERS]\nUSERLIST=[{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"},"
      "{\"username\":\"zoli\",\"full_name\":\"Zöldhegyi-Kovácsné Zoltán\"}]\n");
  OpenMain();
  TMemTable& wMonitored = FData->mdaMonitoredUsers;
  TMemTable& wUsers = FData->mdaUsers;
  const qsizetype wLogStart = LogMessages(*FData).size();

  RunDialog([&](TfrmUserSelect& pDialog) {
    EXPECT_EQ(pDialog.windowTitle(), QStringLiteral("Figyelt felhasználók kiválasztása"));
    EXPECT_EQ(pDialog.size(), QSize(790, 340));
    // The button box fills the bottom of the dialog: 281 + 59 = 340, and the lists above it end at
    // 281.
    EXPECT_EQ(pDialog.grbButton->geometry(), QRect(0, 281, 790, 59));
    EXPECT_EQ(pDialog.btnKilepes->geometry(), QRect(641, 16, 121, 25));
    EXPECT_EQ(pDialog.btnKilepes->text(), QStringLiteral("Kilépés"));
    EXPECT_EQ(pDialog.grbMonitoredusers->geometry(), QRect(0, 0, 425, 281));
    EXPECT_EQ(pDialog.grbMonitoredusers->title(), QStringLiteral("Figyelt felhasználók"));
    EXPECT_EQ(pDialog.grbUsers->title(), QStringLiteral("Választható felhasználók"));
    EXPECT_EQ(pDialog.btnAdd->geometry(), QRect(10, 56, 50, 50));
    EXPECT_EQ(pDialog.btnRemove->geometry(), QRect(10, 144, 50, 50));
    EXPECT_EQ(pDialog.btnAdd->toolTip(), QStringLiteral("Hozzáadás a figyelt felhasználókhoz"));
    EXPECT_EQ(pDialog.btnRemove->toolTip(), QStringLiteral("Törlés a figyelt felhasználók közül"));
    EXPECT_EQ(pDialog.grdUsers->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Felhasználó név"));
    for (TDbGrid* wGrid : {pDialog.grdUsers, pDialog.grdMonitoredUsers}) {
      EXPECT_EQ(wGrid->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Login név"));
      EXPECT_FALSE(wGrid->isColumnHidden(1)) << "namesakes told apart by their login names";
      // The login name is column 1 in the model but is shown just to the right of the full name,
      // column 2. Code that addresses cells by column number must not go by what is seen.
      EXPECT_EQ(wGrid->horizontalHeader()->visualIndex(1), wGrid->horizontalHeader()->visualIndex(2) + 1);
    }
    EXPECT_EQ(pDialog.grbButtonStrip->width(), 71);

    // the directory without the monitored anna (zoli is not the service's)
    EXPECT_EQ(TableRows(wUsers), (QStringList{QStringLiteral("bela|Nagy Béla"), QStringLiteral("cecil|Kovács Cecil"),
                                              QStringLiteral("dora|Szőke Dóra"), QStringLiteral("erno|Fűzi Ernő"),
                                              QStringLiteral("gyorgy|Tűzkő György")}));
    // the lists show the names in alphabetical order: Fűzi, Kovács, Nagy, Szőke, Tűzkő
    // add: the moved user is the target's last and current row; the source's next line is current
    ClickRow(pDialog.grdUsers, 1);
    EXPECT_EQ(CurrentUser(wUsers), QStringLiteral("cecil"));
    pDialog.btnAdd->click();
    EXPECT_EQ(CurrentUser(wMonitored), QStringLiteral("cecil"));
    EXPECT_EQ(wMonitored.CurrentRow(), wMonitored.RecordCount() - 1);
    EXPECT_EQ(pDialog.grdMonitoredUsers->currentIndex().row(), 1) << "Kiss, Kovács, Zöldhegyi";
    EXPECT_EQ(CurrentUser(wUsers), QStringLiteral("bela")) << "Nagy Béla took Kovács Cecil's line";
    EXPECT_EQ(pDialog.grdUsers->currentIndex().row(), 1);

    // remove the long name: it comes back cut to 20 characters; at the end the previous row is current
    ClickRow(pDialog.grdMonitoredUsers, 2);
    pDialog.btnRemove->click();
    EXPECT_EQ(TableRows(wUsers).last(), QStringLiteral("zoli|Zöldhegyi-Kovácsné Z"));
    EXPECT_EQ(CurrentUser(wMonitored), QStringLiteral("cecil"));
    ClickRow(pDialog.grdMonitoredUsers, 1);
    pDialog.btnRemove->click();
    EXPECT_EQ(CurrentUser(wMonitored), QStringLiteral("anna")) << "the last row went: the previous one is current";

    // emptying a list disables the button that moves out of it
    pDialog.btnRemove->click();
    // Lets pending events run before the buttons are looked at, so that their state has caught up
    // with the last move.
    Idle();
    EXPECT_EQ(wMonitored.RecordCount(), 0);
    EXPECT_FALSE(pDialog.btnRemove->isEnabled());
    EXPECT_TRUE(pDialog.btnAdd->isEnabled());
    // back in: cecil, then zoli with the name as it is now, then anna
    EXPECT_EQ(TableRows(wUsers).mid(4),
              (QStringList{QStringLiteral("zoli|Zöldhegyi-Kovácsné Z"), QStringLiteral("cecil|Kovács Cecil"),
                           QStringLiteral("anna|Kiss Anna")}));
    // shown as Fűzi, Kiss, Kovács, Nagy, Szőke, Tűzkő, Zöldhegyi
    ClickRow(pDialog.grdUsers, 2);
    pDialog.btnAdd->click();
    ClickRow(pDialog.grdUsers, 5);
    pDialog.btnAdd->click();
    ClickRow(pDialog.grdUsers, 1);
    EXPECT_EQ(CurrentUser(wUsers), QStringLiteral("anna"));
    pDialog.btnAdd->click();
  });
  EXPECT_EQ(FDialogRuns, 1);
  // The log counts what the service sent, 6 users, not the five offered after anna was left out.
  // One save is logged for the whole run, however many names were moved.
  EXPECT_EQ(
      LogMessages(*FData).mid(wLogStart),
      (QStringList{QStringLiteral("A bejelentkezett felhasználó intézményéhez tartozó felhasználók lekérése"),
                   QStringLiteral("A felhasználók lekérése sikeres. (6 db)"),
                   QStringLiteral("Figyelt felhasználók beállítása"), QStringLiteral("Figyelt felhasználók mentése")}));
  // The records stand in the order in which they were added, not in the alphabetical order of the
  // grid, and the file below follows them.
  EXPECT_EQ(TableRows(wMonitored),
            (QStringList{QStringLiteral("cecil|Kovács Cecil"), QStringLiteral("zoli|Zöldhegyi-Kovácsné Z"),
                         QStringLiteral("anna|Kiss Anna")}));
  EXPECT_TRUE(Ini().contains(QStringLiteral(
      "USERLIST=[{\"username\":\"cecil\",\"full_name\":\"Kovács Cecil\"},{\"username\":\"zoli\",\"full_name\":"
      "\"Zöldhegyi-Kovácsné Z\"},{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"}]")))
      << Ini().toStdString();
}

TEST_F(UserSelectTest, EmptyListsDisableTheMoveButtonsAndTheFilledListEnablesMonitoring) {
  WriteSettings("[PRINTER]\nPRINTERNAME=ZentavoCard\n[MONITORED_USERS]\nUSERLIST=[]\n");
  TfrmMain& wMain = OpenMain();
  ASSERT_EQ(FData->PrinterName, QStringLiteral("ZentavoCard"));
  // The printer is already chosen, so the empty list is the one thing that keeps monitoring
  // disabled here.
  EXPECT_FALSE(wMain.btnFigyeles->isEnabled()) << "nobody to monitor yet";
  TSimReply wOnlyAnna;
  wOnlyAnna.Body = "{\"result\":[{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"}]}";
  // With a single user on offer, one move empties the selectable list and fills the monitored one,
  // which turns both buttons round at once.
  FSim.Script("/api/print-controller/get-users", wOnlyAnna);
  RunDialog([&](TfrmUserSelect& pDialog) {
    EXPECT_TRUE(pDialog.btnAdd->isEnabled());
    EXPECT_FALSE(pDialog.btnRemove->isEnabled());
    pDialog.btnAdd->click();
    Idle();
    EXPECT_FALSE(pDialog.btnAdd->isEnabled());
    EXPECT_TRUE(pDialog.btnRemove->isEnabled());
  });
  EXPECT_EQ(TableRows(FData->mdaMonitoredUsers), QStringList{"anna|Kiss Anna"});
  Idle();
  EXPECT_TRUE(wMain.btnFigyeles->isEnabled()) << "the list the dialog left is the one monitoring follows";
}

TEST_F(UserSelectTest, ASaveFollowsEveryRunEvenWithoutAChange) {
  WriteSettings("[MONITORED_USERS]\nUSERLIST=[{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"}]\n");
  OpenMain();
  // Adds a blank after the equals sign, which does not change the list that is loaded. The saved
  // form has no blank there, so its return proves that the file was written again although nobody
  // was moved.
  WriteBytes(FScratch.IniPath(), ReadBytes(FScratch.IniPath()).replace("USERLIST=[", "USERLIST= ["));
  RunDialog([](TfrmUserSelect&) {});
  EXPECT_EQ(FDialogRuns, 1);
  EXPECT_TRUE(Ini().contains("USERLIST=[{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"}]\n")) << "rewritten";
  EXPECT_EQ(LogMessages(*FData).last(), QStringLiteral("Figyelt felhasználók mentése"));
}

TEST_F(UserSelectTest, AFailedFetchOpensNoDialogAndSavesNothing) {
  WriteSettings("[MONITORED_USERS]\nUSERLIST=[{\"username\":\"anna\"}]\n");
  OpenMain();
  TSimReply wDown;
  // The reply's body, not its status text, is what the log gives as the error: "maintenance".
  wDown.Status = 503;
  wDown.StatusText = "Service Unavailable";
  wDown.Body = "maintenance";
  FSim.Script("/api/print-controller/get-users", wDown);
  const QString wIniBefore = Ini();
  const qsizetype wLogStart = LogMessages(*FData).size();
  // The body is empty because it must not run; the call is there for the click on the user button.
  RunDialog([](TfrmUserSelect&) {});
  // Zero runs show that the fetch comes before the dialog, and that a failed one ends the matter
  // there.
  EXPECT_EQ(FDialogRuns, 0);
  EXPECT_EQ(Ini(), wIniBefore);
  EXPECT_EQ(LogMessages(*FData).mid(wLogStart),
            (QStringList{QStringLiteral("A bejelentkezett felhasználó intézményéhez tartozó felhasználók lekérése"),
                         QStringLiteral("Hibás lekérés! Hiba: maintenance"),
                         QStringLiteral("A felhasználók lekérése sikertelen")}));
}

TEST_F(UserSelectTest, TheUserButtonIsDisabledWhileMonitoring) {
  WriteSettings("[PRINTER]\nPRINTERNAME=ZentavoCard\n[MONITORED_USERS]\nUSERLIST=[{\"username\":\"anna\"}]\n");
  TfrmMain& wMain = OpenMain();
  EXPECT_TRUE(wMain.btnUsers->isEnabled());
  wMain.btnFigyeles->click();
  Idle();
  EXPECT_FALSE(wMain.btnUsers->isEnabled());
  // The same button starts and stops monitoring, so the second click has to give the user button
  // back.
  wMain.btnFigyeles->click();
  Idle();
  EXPECT_TRUE(wMain.btnUsers->isEnabled());
}

TEST_F(UserSelectTest, TheDialogOpensAtTheFirstNamesAndGrowsWithItsWindow) {
  ServeUsers({{"zoli", "Zöld Zoltán"}, {"bea", "Bakó Bea"}}, {{"zsuzsa", "Zsoldos Zsuzsa"}, {"adam", "Antal Ádám"}});
  RunDialog([&](TfrmUserSelect& pDialog) {
    EXPECT_EQ(pDialog.size(), QSize(790, 340));
    EXPECT_EQ(pDialog.grdMonitoredUsers->currentIndex().row(), 0);
    EXPECT_EQ(pDialog.grdUsers->currentIndex().row(), 0);
    // The settings name zsuzsa first, but Antal comes before Zsoldos: the table's current record
    // follows the first line shown, not the first record.
    EXPECT_EQ(CurrentUser(FData->mdaMonitoredUsers), QStringLiteral("adam"));
    EXPECT_EQ(CurrentUser(FData->mdaUsers), QStringLiteral("bea"));

    const int wMonitoredWidth = pDialog.grdMonitoredUsers->width();
    const int wUsersWidth = pDialog.grdUsers->width();
    const int wHeight = pDialog.grdUsers->height();
    // The dialog grows by 310 in width and 260 in height. The two lists share the width equally,
    // 155 each, and take all of the height, while the button box stays 59 high and moves down to
    // 600 - 59 = 541.
    pDialog.resize(1100, 600);
    Idle();
    EXPECT_EQ(pDialog.size(), QSize(1100, 600)) << "not a fixed size";
    EXPECT_EQ(pDialog.grbButton->geometry(), QRect(0, 541, 1100, 59));
    // The button moves by the full 310, from 641 to 951, and keeps its size.
    EXPECT_EQ(pDialog.btnKilepes->geometry(), QRect(951, 16, 121, 25)) << "stays at the right edge";
    EXPECT_EQ(pDialog.grbMonitoredusers->width() + pDialog.grbUsers->width(), 1100);
    EXPECT_EQ(pDialog.grdMonitoredUsers->width(), wMonitoredWidth + 155);
    EXPECT_EQ(pDialog.grdUsers->width(), wUsersWidth + 155);
    EXPECT_EQ(pDialog.grdUsers->height(), wHeight + 260);
  });
  EXPECT_EQ(FDialogRuns, 1);
}

TEST_F(UserSelectTest, AFilterNarrowsItsListCaseAndAccentsAside) {
  ServeUsers({{"nagyb", "NAGY Béla"},
              {"kcecilia", "Kovács Cecília"},
              {"szoke", "Szőke Dóra"},
              {"cecil.k", "Kovács Cecil"},
              {"fuzi", "Fűzi Ernő"},
              {"ovari", "Óvári Ödön"}},
             {{"zoli", "Zöldhegyi Zoltán"}, {"anna", "Kiss Anna"}});
  struct TCase {
    QString Filter;
    QStringList Shown;
  };
  // The filter is split at blanks, and every word has to occur in the full name or the login name,
  // in any order. So "kcecilia kovacs" finds one user through both names, "kovacs cec" finds Cecil
  // and Cecília, and "kovacs xyz" finds nobody because one word fails. Blanks at the end or
  // doubled between words do not count.
  const TCase wCases[] = {
      {"", {"fuzi", "cecil.k", "kcecilia", "nagyb", "ovari", "szoke"}},
      {"kovacs cec", {"cecil.k", "kcecilia"}},
      {QStringLiteral("KOVÁCS CECÍLIA"), {"kcecilia"}},
      {QStringLiteral("cecília  kovács "), {"kcecilia"}},
      {"szoke", {"szoke"}},
      {QStringLiteral("SZŐKE dóra"), {"szoke"}},
      {"fuzi erno", {"fuzi"}},
      {"nagy b", {"nagyb"}},
      {"odon OVARI", {"ovari"}},
      {"cecil.k", {"cecil.k"}},
      {"kcecilia kovacs", {"kcecilia"}},
      {"kovacs xyz", {}},
      {"xyz", {}},
  };
  RunDialog([&](TfrmUserSelect& pDialog) {
    EXPECT_EQ(pDialog.edtUsersFilter->placeholderText(), QStringLiteral("Szűrés…"));
    EXPECT_FALSE(pDialog.edtUsersFilter->accessibleName().isEmpty());
    EXPECT_FALSE(pDialog.edtMonitoredFilter->accessibleName().isEmpty());
    EXPECT_LT(pDialog.edtUsersFilter->geometry().bottom(), pDialog.grdUsers->geometry().top()) << "above its list";
    for (const TCase& wCase : wCases) {
      // TypeText adds to what is in the field, so the filter of the case before has to go first.
      pDialog.edtUsersFilter->clear();
      pDialog.edtUsersFilter->setFocus();
      TypeText(pDialog.edtUsersFilter, wCase.Filter);
      EXPECT_EQ(pDialog.edtUsersFilter->text(), wCase.Filter);
      EXPECT_EQ(Shown(pDialog.grdUsers), wCase.Shown) << wCase.Filter.toStdString();
      EXPECT_EQ(Shown(pDialog.grdMonitoredUsers), (QStringList{"anna", "zoli"})) << "the other list is not filtered";
    }
    pDialog.edtMonitoredFilter->setFocus();
    TypeText(pDialog.edtMonitoredFilter, QStringLiteral("ZÖLD"));
    EXPECT_EQ(Shown(pDialog.grdMonitoredUsers), QStringList{"zoli"});
    // the tables keep their order: the monitored list is saved in it
    EXPECT_EQ(Logins(FData->mdaUsers), (QStringList{"nagyb", "kcecilia", "szoke", "cecil.k", "fuzi", "ovari"}));
    // Neither the sorting nor the filter still set on the monitored list, which shows zoli alone,
    // may take records out of the table.
    EXPECT_EQ(Logins(FData->mdaMonitoredUsers), (QStringList{"zoli", "anna"}));
  });
  EXPECT_EQ(FDialogRuns, 1);
}

TEST_F(UserSelectTest, NamesAreShownInTheHungarianAlphabet) {
  // Ends the test at once where the alphabet is not available; comparing the order would then say
  // nothing about the dialog.
  ASSERT_TRUE(TNameFilterModel::HasHungarianAlphabet()) << "Qt's collation here is not ICU's";
  // cs after c, dz and dzs after d, gy after g, ly, ny, sz, ty, zs likewise;
  // ö after o and ő beside it (after it at equal letters); ü and ű so too
  const QStringList wAlphabetical = {
      QStringLiteral("Cuka Ádám"),   QStringLiteral("Csala Béla"),  QStringLiteral("Dövényi Ede"),
      QStringLiteral("Dzurik Anna"), QStringLiteral("Dzsida Jenő"), QStringLiteral("Gulyás Ida"),
      QStringLiteral("Gyenes Pál"),  QStringLiteral("Lukács Géza"), QStringLiteral("Lyka Károly"),
      QStringLiteral("Nagy Béla"),   QStringLiteral("Nyitrai Éva"), QStringLiteral("Orosz Ákos"),
      QStringLiteral("Ökrös Béla"),  QStringLiteral("Öri Ádám"),    QStringLiteral("Őri Ádám"),
      QStringLiteral("Sütő Ilona"),  QStringLiteral("Szabó Anna"),  QStringLiteral("Tóth Ilona"),
      QStringLiteral("Tyukodi Ede"), QStringLiteral("Uzonyi Ákos"), QStringLiteral("Ürmös Ádám"),
      QStringLiteral("Űrmös Ádám"),  QStringLiteral("Zuber Tamás"), QStringLiteral("Zsigmond Ede")};
  TUsers wServed;
  for (int i = 0; i < wAlphabetical.size(); ++i) {
    // served in a shuffled order: every 7th name of 24
    const int wIndex = (i * 7) % int(wAlphabetical.size());
    // 7 and 24 have no common factor, so the steps 0, 7, 14, 21, 4 and so on reach each name
    // exactly once. The login name carries the alphabetical place, which makes a wrong order easy
    // to read.
    wServed.append({QStringLiteral("u%1").arg(wIndex), wAlphabetical[wIndex]});
  }
  ServeUsers(wServed);
  RunDialog([&](TfrmUserSelect& pDialog) {
    EXPECT_EQ(Shown(pDialog.grdUsers, 2), wAlphabetical);
    QStringList wServedLogins;
    for (const auto& wUser : wServed)
      wServedLogins << wUser.first;
    EXPECT_EQ(Logins(FData->mdaUsers), wServedLogins) << "the table keeps the service's order";
  });
  EXPECT_EQ(FDialogRuns, 1);
}

TEST_F(UserSelectTest, TheMoveButtonsMoveEverySelectedName) {
  // The numbers in the login names follow the alphabet of the full names, so u1 to u6 is the order
  // shown, while the service's order is deliberately another.
  ServeUsers({{"u3", "Csonka Cecil"},
              {"u1", "Ács Anna"},
              {"u5", "Szabó Sára"},
              {"u2", "Bodnár Béla"},
              {"u4", "Kiss Kata"},
              {"u6", "Zsoldos Zoé"}});
  TMemTable& wMonitored = FData->mdaMonitoredUsers;
  TMemTable& wUsers = FData->mdaUsers;
  RunDialog([&](TfrmUserSelect& pDialog) {
    ASSERT_EQ(Shown(pDialog.grdUsers), (QStringList{"u1", "u2", "u3", "u4", "u5", "u6"}));
    // Ctrl adds lines one by one; they go over in the order shown
    ClickRow(pDialog.grdUsers, 0);
    ClickRow(pDialog.grdUsers, 2, Qt::ControlModifier);
    ClickRow(pDialog.grdUsers, 4, Qt::ControlModifier);
    Idle();
    pDialog.btnAdd->click();
    // The service sent u3 before u1, so this order can come only from the lines on screen. The
    // users left behind keep the service's order.
    EXPECT_EQ(Logins(wMonitored), (QStringList{"u1", "u3", "u5"}));
    EXPECT_EQ(Logins(wUsers), (QStringList{"u2", "u4", "u6"}));
    EXPECT_EQ(CurrentUser(wUsers), QStringLiteral("u2")) << "the line that took the first one's place";

    // Shift takes the lines between
    ClickRow(pDialog.grdUsers, 0);
    // Three lines are left, u2, u4 and u6, so the range from 0 to 2 empties the list; the moved
    // names are appended after the earlier ones.
    ClickRow(pDialog.grdUsers, 2, Qt::ShiftModifier);
    Idle();
    pDialog.btnAdd->click();
    EXPECT_EQ(Logins(wMonitored), (QStringList{"u1", "u3", "u5", "u2", "u4", "u6"}));
    EXPECT_EQ(Logins(wUsers), QStringList{});

    // a Ctrl click on a selected line leaves it out
    ASSERT_EQ(Shown(pDialog.grdMonitoredUsers), (QStringList{"u1", "u2", "u3", "u4", "u5", "u6"}));
    ClickRow(pDialog.grdMonitoredUsers, 1);
    ClickRow(pDialog.grdMonitoredUsers, 3, Qt::ControlModifier);
    ClickRow(pDialog.grdMonitoredUsers, 1, Qt::ControlModifier);
    ClickRow(pDialog.grdMonitoredUsers, 5, Qt::ControlModifier);
    Idle();
    pDialog.btnRemove->click();
    EXPECT_EQ(Logins(wMonitored), (QStringList{"u1", "u3", "u5", "u2"}));
    EXPECT_EQ(Logins(wUsers), (QStringList{"u4", "u6"}));

    // only the lines the filter shows go
    pDialog.edtMonitoredFilter->setFocus();
    TypeText(pDialog.edtMonitoredFilter, QStringLiteral("n"));  // Ács Anna, Bodnár Béla, Csonka Cecil
    ASSERT_EQ(Shown(pDialog.grdMonitoredUsers), (QStringList{"u1", "u2", "u3"}));
    ClickRow(pDialog.grdMonitoredUsers, 0);
    ClickRow(pDialog.grdMonitoredUsers, 2, Qt::ShiftModifier);
    // Typed after the n, so the filter becomes "na". It hides Csonka Cecil, who was selected a
    // moment ago, and the remove button must leave u3 where it is.
    TypeText(pDialog.edtMonitoredFilter, QStringLiteral("a"));  // "na": Ács Anna, Bodnár Béla
    Idle();
    pDialog.btnRemove->click();
    EXPECT_EQ(Logins(wMonitored), (QStringList{"u3", "u5"}));
    // Removed names go to the end of the selectable table, after u4 and u6 from the move before.
    EXPECT_EQ(Logins(wUsers), (QStringList{"u4", "u6", "u1", "u2"}));
  });
  EXPECT_EQ(FDialogRuns, 1);
  EXPECT_TRUE(Ini().contains(QStringLiteral(
      "USERLIST=[{\"username\":\"u3\",\"full_name\":\"Csonka Cecil\"},{\"username\":\"u5\",\"full_name\":"
      "\"Szabó Sára\"}]\n")))
      << Ini().toStdString();
}

TEST_F(UserSelectTest, ADoubleClickOrEnterMovesTheCurrentName) {
  ServeUsers({{"u3", "Csonka Cecil"}, {"u1", "Ács Anna"}, {"u2", "Bodnár Béla"}});
  TMemTable& wMonitored = FData->mdaMonitoredUsers;
  TMemTable& wUsers = FData->mdaUsers;
  RunDialog([&](TfrmUserSelect& pDialog) {
    TDbGrid* wGrid = pDialog.grdUsers;
    // The point is worked out once, before the clicks. After the move another name takes this
    // line, so a repeated lookup would no longer mean Bodnár Béla.
    const QPoint wBodnar = wGrid->visualRect(wGrid->model()->index(1, 2)).center();
    QTest::mouseClick(wGrid->viewport(), Qt::LeftButton, {}, wBodnar);  // the first click of the two
    QTest::mouseDClick(wGrid->viewport(), Qt::LeftButton, {}, wBodnar);
    // One name has moved, though Csonka Cecil slid under the pointer as soon as it went.
    EXPECT_EQ(Logins(wMonitored), QStringList{"u2"});
    EXPECT_EQ(Logins(wUsers), (QStringList{"u3", "u1"}));

    ClickRow(wGrid, 1);
    ClickRow(wGrid, 0, Qt::ControlModifier);  // the current line is Ács Anna; both are selected
    QTest::keyClick(wGrid, Qt::Key_Return);
    // Unlike the move button, which takes the whole selection, Enter leaves Csonka Cecil in place
    // although that line is selected as well.
    EXPECT_EQ(Logins(wMonitored), (QStringList{"u2", "u1"})) << "Enter moves the current name only";
    EXPECT_EQ(Logins(wUsers), QStringList{"u3"});

    ClickRow(pDialog.grdMonitoredUsers, 1);  // Bodnár Béla
    // Qt::Key_Enter is the key on the number pad and Qt::Key_Return the main one used above, so
    // both are covered, one in each list.
    QTest::keyClick(pDialog.grdMonitoredUsers, Qt::Key_Enter);
    EXPECT_EQ(Logins(wMonitored), QStringList{"u1"});
    EXPECT_EQ(Logins(wUsers), (QStringList{"u3", "u2"}));
    // In a QDialog, Enter normally presses the default button; the grid has to keep the key for
    // itself.
    EXPECT_TRUE(pDialog.isVisible()) << "Enter does not close the dialog";
  });
  EXPECT_EQ(FDialogRuns, 1);
}

TEST_F(UserSelectTest, AMoveButtonIsEnabledWhileItsListHasASelection) {
  ServeUsers({{"u1", "Ács Anna"}, {"u2", "Bodnár Béla"}}, {{"u3", "Csonka Cecil"}});
  RunDialog([&](TfrmUserSelect& pDialog) {
    struct TStep {
      const char* Name;
      std::function<void()> Do;
      bool Add;
      bool Remove;
    };
    // The steps build on each other, each starting from the selection the one before it left. That
    // is why the remove button is still disabled in the last step, which touches only the other
    // list.
    const TStep wSteps[] = {
        {"opened at the first lines", [] {}, true, true},
        {"the selected line left out", [&] { ClickRow(pDialog.grdUsers, 0, Qt::ControlModifier); }, false, true},
        {"a line picked", [&] { ClickRow(pDialog.grdUsers, 1); }, true, true},
        {"the monitored line left out", [&] { ClickRow(pDialog.grdMonitoredUsers, 0, Qt::ControlModifier); }, true,
         false},
        {"a filter that shows nobody",
         [&] {
           pDialog.edtUsersFilter->setFocus();
           TypeText(pDialog.edtUsersFilter, QStringLiteral("xyz"));
         },
         false, false},
    };
    for (const TStep& wStep : wSteps) {
      wStep.Do();
      Idle();
      EXPECT_EQ(pDialog.btnAdd->isEnabled(), wStep.Add) << wStep.Name;
      EXPECT_EQ(pDialog.btnRemove->isEnabled(), wStep.Remove) << wStep.Name;
    }
  });
  EXPECT_EQ(FDialogRuns, 1);
}

namespace {

// The newcomer demo's organisation: the six users and 794 more.
class DemoDirectoryDialogTest : public UserSelectTest {
protected:
  // Replaces the fixture's usual content without calling the base version, so the users come from
  // TDemoData.
  void FillService() override {
    TDemoData::Load(FSim);
    TDemoData::LoadDirectory(FSim);
  }
};

}  // namespace

TEST_F(DemoDirectoryDialogTest, EightHundredNamesAreListedWholeAndOneIsFoundByTheFilter) {
  WriteSettings(cWithPrinterAndUsers);  // anna monitored
  OpenMain();
  RunDialog([&](TfrmUserSelect& pDialog) {
    // One fewer than the directory, because anna is monitored already and is not offered again.
    // Grid and table agree, so no line is held back from the display.
    EXPECT_EQ(pDialog.grdUsers->model()->rowCount(), TDemoData::DirectorySize - 1);
    EXPECT_EQ(FData->mdaUsers.RecordCount(), TDemoData::DirectorySize - 1);

    pDialog.edtUsersFilter->setFocus();
    TypeText(pDialog.edtUsersFilter, QStringLiteral("Kovács Cecília"));
    EXPECT_EQ(Shown(pDialog.grdUsers), QStringList{"kovacs.cecilia"});
    EXPECT_EQ(Shown(pDialog.grdUsers, 2), QStringList{QStringLiteral("Kovács Cecília")});

    // The namesakes, told apart by their logins; the second one is monitored.
    pDialog.edtUsersFilter->clear();
    // Typed without accents or capitals and still finds both users named Nagy István.
    TypeText(pDialog.edtUsersFilter, QStringLiteral("nagy istvan"));
    ASSERT_EQ(Shown(pDialog.grdUsers), (QStringList{"nagy.istvan", "nagy.istvan2"}));
    // The two lines look alike in the name column, so the moved login name is what proves that the
    // clicked one went and not its namesake.
    ClickRow(pDialog.grdUsers, 1);
    pDialog.btnAdd->click();
    EXPECT_EQ(Logins(FData->mdaMonitoredUsers), (QStringList{"anna", "nagy.istvan2"}));
  });
  EXPECT_EQ(FDialogRuns, 1);
  EXPECT_TRUE(Ini().contains(QStringLiteral("{\"username\":\"nagy.istvan2\",\"full_name\":\"Nagy István\"}")))
      << Ini().toStdString();
}
