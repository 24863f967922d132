// The monitored users as the operator set them up: a list longer than a
// profile string and login names longer than the selectable table's full
// names, through load, selection, poll and save.

#include "tests/support/PrintTestSupport.h"  // runs under the private cupsd
#include "tests/ui/MainFixture.h"

#include "tools/print-service-sim/CardPdf.h"
#include "ui/UserSelect.h"

#include <QPushButton>
#include <QToolButton>

namespace {

// Collects the login names, column 0, in the table's own order. A closed table gives an empty list
// instead of being read.
QStringList Users(TMemTable& pTable) {
  QStringList wUsers;
  if (pTable.Active())
    for (int i = 0; i < pTable.RecordCount(); ++i)
      wUsers << pTable.FieldAt(i, 0);
  return wUsers;
}

int RowOf(TMemTable& pTable, const QString& pUser) {
  // Gives the table's row number, or -1 when the user is not in it; the tests use -1 to prove
  // absence.
  return int(Users(pTable).indexOf(pUser));
}

class UserListWholeTest : public MainFixture {
protected:
  // The poll's body as the service received it.
  QByteArray PollBody() const {
    // Later requests overwrite earlier ones, so this is the body of the last poll, or empty if
    // there was none.
    QByteArray wBody;
    for (const TSimRequest& wRequest : FSim.Requests())
      if (wRequest.Path() == "/api/print-controller/get-ehic")
        wBody = wRequest.Body;
    return wBody;
  }

  void AddCard(const QString& pId, const QString& pOwner) {
    FSim.AddCard({pId, false, pOwner, "ehic_" + pId + ".pdf", MakeCardPdf({pOwner, pOwner, pId, "O"})});
  }
};

}  // namespace

TEST_F(UserListWholeTest, AListLongerThanAProfileStringIsLoadedPolledAndSavedBackUnchanged) {
  const QString wList = FortyUsersList();
  // Guards the test itself: a shorter list would fit into a profile string and prove nothing.
  ASSERT_GT(wList.size(), 2500);
  AddCard("4040", "felhasznalo.40");  // the last user, far beyond the 2047th character
  WriteSettings("[MONITORED_USERS]\nUSERLIST=" + wList + "\n");

  TfrmMain& wMain = OpenMain();
  ASSERT_EQ(FData->mdaMonitoredUsers.RecordCount(), 40);
  // Rows count from 0, so row 39 is the fortieth and last user; column 1 holds the full name.
  EXPECT_EQ(FData->mdaMonitoredUsers.FieldAt(39, 1), QStringLiteral("Kovácsné Szőke Erzsébet 40"));

  FData->DoMonitoring();
  // The list is expected in the body character for character, so a lost user, a changed order or a
  // different notation would all show.
  EXPECT_EQ(PollBody(), "{\"monitoredUsers\":" + wList.toUtf8() + "}");
  EXPECT_TRUE(LogMessages(*FData).contains(QStringLiteral("Sikeres lekérés. Nyomtatandó adat 1 db.")));

  const QString wIniBefore = Ini();
  wMain.SaveMonitoredUsersToIni();
  // Compares the whole file, so the save may not disturb anything around the list either.
  EXPECT_EQ(Ini(), wIniBefore) << "saved back as it was";
}

TEST_F(UserListWholeTest, ALongLoginNameIsMovedOutAndBackAndPolledWhole) {
  const QString wLong = QStringLiteral("kovacsne.szoke.erzsebet25");
  ASSERT_EQ(wLong.size(), 25);
  FSim.AddUser({wLong, QStringLiteral("Kovácsné Szőke Erzsébet"), {}});
  AddCard("2525", wLong);
  WriteSettings("[MONITORED_USERS]\nUSERLIST=[{\"username\":\"" + wLong +
                "\",\"full_name\":\"Kovácsné Szőke Erzsébet\"}]\n");
  OpenMain();

  TMemTable& wMonitored = FData->mdaMonitoredUsers;
  TMemTable& wUsers = FData->mdaUsers;
  bool wShown = false;
  FWatcher.OnDialog = [&](QDialog* pDialog) {
    auto* wDialog = qobject_cast<TfrmUserSelect*>(pDialog);
    ASSERT_TRUE(wDialog);
    // Set inside the handler and asserted after the click; without it, a dialog that never opened
    // would skip all these checks unnoticed.
    wShown = true;
    Idle();
    EXPECT_EQ(RowOf(wUsers, wLong), -1) << "monitored already: not offered again";
    // out ...
    wMonitored.SetCurrentRow(RowOf(wMonitored, wLong));
    wDialog->btnRemove->click();
    EXPECT_EQ(Users(wUsers).last(), wLong);
    // ... and back
    wUsers.SetCurrentRow(RowOf(wUsers, wLong));
    wDialog->btnAdd->click();
    EXPECT_EQ(Users(wMonitored), QStringList{wLong});
    wDialog->btnKilepes->click();
  };
  FMain->btnUsers->click();
  ASSERT_TRUE(wShown);
  // The trip through the selectable table cuts the full name from 23 characters to 20, "Kovácsné
  // Szőke Erzsé", while the login name keeps all 25.
  EXPECT_TRUE(Ini().contains("USERLIST=[{\"username\":\"" + wLong + "\",\"full_name\":\"Kovácsné Szőke Erzsé\"}]\n"))
      << Ini().toStdString();

  FData->DoMonitoring();
  // The literal is split after \xA1 because the next letter, c, is a hexadecimal digit and would
  // be taken into the escape.
  EXPECT_EQ(PollBody(), "{\"monitoredUsers\":[{\"username\":\"" + wLong.toUtf8() +
                            "\",\"full_name\":\"Kov\xC3\xA1"
                            "csn\xC3\xA9 Sz\xC5\x91ke Erzs\xC3\xA9\"}]}");
  EXPECT_TRUE(LogMessages(*FData).contains(QStringLiteral("Sikeres lekérés. Nyomtatandó adat 1 db.")))
      << "the user's card is listed";
}
