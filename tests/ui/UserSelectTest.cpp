#include "tests/support/PrintTestSupport.h"  // runs under the private cupsd
#include "tests/ui/MainFixture.h"

#include "platform/Exceptions.h"
#include "ui/DbGrid.h"
#include "ui/UserSelect.h"

#include <QGroupBox>
#include <QPushButton>
#include <QToolButton>

namespace {

QString CurrentUser(TMemTable& pTable) {
  return pTable.Field(QStringLiteral("USERNAME"));
}

void ClickRow(TDbGrid* pGrid, int pRow) {
  const QModelIndex wIndex = pGrid->model()->index(pRow, 2);
  QTest::mouseClick(pGrid->viewport(), Qt::LeftButton, {}, pGrid->visualRect(wIndex).center());
}

class UserSelectTest : public MainFixture {
protected:
  // Opens the selection dialog through the user button; pInside runs while
  // the dialog is shown, then the dialog is closed with "Kilépés".
  void RunDialog(const std::function<void(TfrmUserSelect&)>& pInside) {
    FDialogRuns = 0;
    FWatcher.OnDialog = [&, pInside](QDialog* pDialog) {
      auto* wDialog = qobject_cast<TfrmUserSelect*>(pDialog);
      ASSERT_TRUE(wDialog);
      ++FDialogRuns;
      Idle();
      pInside(*wDialog);
      wDialog->btnKilepes->click();
    };
    FMain->btnUsers->click();
  }
  int FDialogRuns = 0;
};

}  // namespace

TEST_F(UserSelectTest, TheMonitoredListIsLoadedFromTheSettingsFile) {
  struct TCase {
    const char* Name;
    QString Value;
    bool Open;
    QStringList Rows;
  };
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
  for (const auto& [wUser, wFull] :
       {std::pair<QString, QString>{"q\"b\\", QStringLiteral("Ő \"ű\" \\ á é")}, {"anna", "Kiss Anna"}}) {
    wTable.Append();
    wTable.SetField("USERNAME", wUser);
    wTable.SetField("FULLNAME", wFull);
    wTable.Post();
  }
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
  wTable.Close();
  OpenMain();
  EXPECT_EQ(TableRows(wTable), wSaved);

  // an empty (open) table saves as [] and still logs
  wTable.Close();
  wTable.Open();
  FMain->SaveMonitoredUsersToIni();
  EXPECT_TRUE(Ini().contains("USERLIST=[]\n"));
  EXPECT_EQ(LogMessages(*FData).last(), QStringLiteral("Figyelt felhasználók mentése"));
}

TEST_F(UserSelectTest, ASaveThatCannotBeWrittenRaisesAndLogsNothing) {
  OpenMain();
  FData->mdaMonitoredUsers.Open();
  QFile::remove(FScratch.IniPath());
  QDir().mkdir(FScratch.IniPath());
  const qsizetype wLines = LogMessages(*FData).size();
  try {
    FMain->SaveMonitoredUsersToIni();
    ADD_FAILURE() << "no error";
  } catch (const TException& wError) {
    EXPECT_EQ(wError.Message(), "Unable to write to " + FScratch.IniPath());
  }
  EXPECT_EQ(LogMessages(*FData).size(), wLines);
  QDir().rmdir(FScratch.IniPath());
}

TEST_F(UserSelectTest, TheDialogMovesUsersAndTheListIsSavedAfterwards) {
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
    EXPECT_EQ(pDialog.grbButtonStrip->width(), 71);

    // the directory without the monitored anna (zoli is not the service's)
    EXPECT_EQ(TableRows(wUsers), (QStringList{QStringLiteral("bela|Nagy Béla"), QStringLiteral("cecil|Kovács Cecil"),
                                              QStringLiteral("dora|Szőke Dóra"), QStringLiteral("erno|Fűzi Ernő"),
                                              QStringLiteral("gyorgy|Tűzkő György")}));
    // add: the moved user is the target's last and current row; the source's next is current
    ClickRow(pDialog.grdUsers, 1);
    EXPECT_EQ(CurrentUser(wUsers), QStringLiteral("cecil"));
    pDialog.btnAdd->click();
    EXPECT_EQ(CurrentUser(wMonitored), QStringLiteral("cecil"));
    EXPECT_EQ(wMonitored.CurrentRow(), wMonitored.RecordCount() - 1);
    EXPECT_EQ(pDialog.grdMonitoredUsers->currentIndex().row(), 2);
    EXPECT_EQ(CurrentUser(wUsers), QStringLiteral("dora"));
    EXPECT_EQ(pDialog.grdUsers->currentIndex().row(), 1);

    // remove the long name: it comes back cut to 20 characters; at the end the previous row is current
    ClickRow(pDialog.grdMonitoredUsers, 1);
    pDialog.btnRemove->click();
    EXPECT_EQ(TableRows(wUsers).last(), QStringLiteral("zoli|Zöldhegyi-Kovácsné Z"));
    EXPECT_EQ(CurrentUser(wMonitored), QStringLiteral("cecil"));
    ClickRow(pDialog.grdMonitoredUsers, 1);
    pDialog.btnRemove->click();
    EXPECT_EQ(CurrentUser(wMonitored), QStringLiteral("anna")) << "the last row went: the previous one is current";

    // emptying a list disables the button that moves out of it
    pDialog.btnRemove->click();
    Idle();
    EXPECT_EQ(wMonitored.RecordCount(), 0);
    EXPECT_FALSE(pDialog.btnRemove->isEnabled());
    EXPECT_TRUE(pDialog.btnAdd->isEnabled());
    // back in: cecil, then zoli with the name as it is now, then anna
    EXPECT_EQ(TableRows(wUsers).mid(4),
              (QStringList{QStringLiteral("zoli|Zöldhegyi-Kovácsné Z"), QStringLiteral("cecil|Kovács Cecil"),
                           QStringLiteral("anna|Kiss Anna")}));
    ClickRow(pDialog.grdUsers, 5);
    pDialog.btnAdd->click();
    ClickRow(pDialog.grdUsers, 4);
    pDialog.btnAdd->click();
    EXPECT_EQ(CurrentUser(wUsers), QStringLiteral("anna"));
    pDialog.btnAdd->click();
  });
  EXPECT_EQ(FDialogRuns, 1);
  EXPECT_EQ(
      LogMessages(*FData).mid(wLogStart),
      (QStringList{QStringLiteral("A bejelentkezett felhasználó intézményéhez tartozó felhasználók lekérése"),
                   QStringLiteral("A felhasználók lekérése sikeres. (6 db)"),
                   QStringLiteral("Figyelt felhasználók beállítása"), QStringLiteral("Figyelt felhasználók mentése")}));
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
  EXPECT_FALSE(wMain.btnFigyeles->isEnabled()) << "nobody to monitor yet";
  TSimReply wOnlyAnna;
  wOnlyAnna.Body = "{\"result\":[{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"}]}";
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
  wDown.Status = 503;
  wDown.StatusText = "Service Unavailable";
  wDown.Body = "maintenance";
  FSim.Script("/api/print-controller/get-users", wDown);
  const QString wIniBefore = Ini();
  const qsizetype wLogStart = LogMessages(*FData).size();
  RunDialog([](TfrmUserSelect&) {});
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
  wMain.btnFigyeles->click();
  Idle();
  EXPECT_TRUE(wMain.btnUsers->isEnabled());
}
