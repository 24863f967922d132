/*
 * Exercises an in-memory table and the Qt model laid over it. A table must be opened before use;
 * records then go in by Append, SetField and Post, and Field and Delete work on the one current
 * record. The model is built on a closed table and follows it: its row count changes with the
 * table, and CurrentRowChanged reports where the current record is. The tables of TdtmData are
 * tested for the limits of their own fields.
 */
#include "data/dmData.h"
#include "platform/Exceptions.h"
#include "platform/MemTableModel.h"

#include <gtest/gtest.h>

namespace {

// USERNAME has an empty caption, which lets the model test see the field name used as heading
// instead.
TMemTable MakeTable(int pSize = 20) {
  return TMemTable("mdaTest", {{"USERNAME", pSize, {}}, {"FULLNAME", pSize, "Felhasználó név"}});
}

void AppendUser(TMemTable& pTable, const QString& pUser, const QString& pFull = {}) {
  pTable.Append();
  pTable.SetField("USERNAME", pUser);
  pTable.SetField("FULLNAME", pFull);
  pTable.Post();
}

// Walks the table itself, so the current record has moved when it returns; callers set a row or
// append before they rely on it again.
QStringList Users(TMemTable& pTable) {
  QStringList wUsers;
  for (pTable.First(); !pTable.Eof(); pTable.Next())
    wUsers << pTable.Field("USERNAME");
  return wUsers;
}

}  // namespace

TEST(MemTable, StartsClosedAndRefusesWorkWhileClosed) {
  TMemTable wTable = MakeTable();
  EXPECT_FALSE(wTable.Active());
  EXPECT_FALSE(wTable.HasCurrentRecord());
  EXPECT_THROW(wTable.Append(), TException);
  EXPECT_THROW(wTable.First(), TException);
  wTable.Open();
  EXPECT_TRUE(wTable.Active());
  wTable.First();
  EXPECT_TRUE(wTable.Eof()) << "an empty table is at its end at once";
  EXPECT_THROW(wTable.Delete(), TException);
}

TEST(MemTable, AppendPostDeleteAndTheCurrentRecord) {
  TMemTable wTable = MakeTable();
  wTable.Open();
  for (const char* wUser : {"anna", "bela", "cecil", "dora"})
    AppendUser(wTable, wUser);
  EXPECT_EQ(wTable.RecordCount(), 4);
  EXPECT_EQ(wTable.Field("USERNAME"), QStringLiteral("dora")) << "a posted record becomes current";
  EXPECT_EQ(Users(wTable), (QStringList{"anna", "bela", "cecil", "dora"}));

  // Row 1 is bela, and cecil moves up into it. Of anna, cecil and dora, row 2 is then dora; with
  // no record after it, cecil becomes current.
  wTable.SetCurrentRow(1);
  wTable.Delete();  // the following record becomes current
  EXPECT_EQ(wTable.Field("USERNAME"), QStringLiteral("cecil"));
  wTable.SetCurrentRow(2);
  wTable.Delete();  // the last one removed: the new last one becomes current
  EXPECT_EQ(wTable.Field("USERNAME"), QStringLiteral("cecil"));
  EXPECT_EQ(Users(wTable), (QStringList{"anna", "cecil"}));

  // RecId counts on from the highest number given so far
  AppendUser(wTable, "erno");
  // Four numbers were given and dora's 4 is gone again, yet erno gets 5: the numbers of deleted
  // records are not reused.
  EXPECT_EQ(wTable.RecIdAt(wTable.CurrentRow()), 5);

  // Starts on erno, the last of three; after each delete the new last record is current, so three
  // calls in a row empty the table.
  wTable.Delete();
  wTable.Delete();
  wTable.Delete();
  EXPECT_EQ(wTable.RecordCount(), 0);
  EXPECT_FALSE(wTable.HasCurrentRecord());

  AppendUser(wTable, "x");
  wTable.Close();
  EXPECT_EQ(wTable.RecordCount(), 0) << "close discards";
  wTable.Open();
  EXPECT_EQ(wTable.RecordCount(), 0);
}

TEST(MemTable, FieldsAreCutAndHeldInTheCodePage) {
  TMemTable wTable = MakeTable(20);
  wTable.Open();
  // "Kovácsné Szőke " takes 15 characters, so the cut at 20 falls after Erzsé. Below, Ñ is outside
  // the code page and becomes a question mark, while ú, ő and ű survive.
  AppendUser(wTable, "a", QStringLiteral("Kovácsné Szőke Erzsébet Margit"));  // 30 characters
  EXPECT_EQ(wTable.Field("FULLNAME"), QStringLiteral("Kovácsné Szőke Erzsé"));
  AppendUser(wTable, QStringLiteral("Ñandú"), QStringLiteral("ő ű"));
  EXPECT_EQ(wTable.Field("USERNAME"), QStringLiteral("?andú"));
  EXPECT_EQ(wTable.Field("FULLNAME"), QStringLiteral("ő ű"));

  TdtmData wData;
  wData.mdaMonitoredUsers.Open();
  AppendUser(wData.mdaMonitoredUsers, "a", QStringLiteral("Kovácsné Szőke Erzsébet Margit"));
  EXPECT_EQ(wData.mdaMonitoredUsers.Field("FULLNAME"), QStringLiteral("Kovácsné Szőke Erzsébet Margit"));
  AppendUser(wData.mdaMonitoredUsers, QString(150, u'x'), QString(150, u'y'));
  EXPECT_EQ(wData.mdaMonitoredUsers.Field("FULLNAME").size(), 100);
  EXPECT_EQ(wData.mdaUsers.Fields()[1].Size, 20);
  // A login name is an identifier: whole in both tables, in any script.
  EXPECT_EQ(wData.mdaMonitoredUsers.Field("USERNAME"), QString(150, u'x'));
  wData.mdaUsers.Open();
  // 28 characters, partly Cyrillic: neither the cut nor the code page touches the login name.
  // Column 0 of FieldAt is the first field, unlike the model's column 0, which is RecId.
  AppendUser(wData.mdaUsers, QStringLiteral("Ñandú-Жуков-abcdefghijklmnop"), QStringLiteral("Ñandú"));
  EXPECT_EQ(wData.mdaUsers.Field("USERNAME"), QStringLiteral("Ñandú-Жуков-abcdefghijklmnop"));
  EXPECT_EQ(wData.mdaUsers.FieldAt(0, 0), QStringLiteral("Ñandú-Жуков-abcdefghijklmnop"));
  EXPECT_EQ(wData.mdaUsers.Field("FULLNAME"), QStringLiteral("?andú"));
}

TEST(MemTableModel, FollowsTheTable) {
  TMemTable wTable = MakeTable();
  TMemTableModel wModel(wTable);
  EXPECT_EQ(wModel.rowCount(), 0);
  EXPECT_EQ(wModel.columnCount(), 3);
  EXPECT_EQ(wModel.headerData(0, Qt::Horizontal).toString(), QStringLiteral("RecId"));
  EXPECT_EQ(wModel.headerData(1, Qt::Horizontal).toString(), QStringLiteral("USERNAME"));
  EXPECT_EQ(wModel.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Felhasználó név"));

  QList<int> wCurrent;
  QObject::connect(&wModel, &TMemTableModel::CurrentRowChanged, [&](int pRow) { wCurrent << pRow; });
  wTable.Open();
  AppendUser(wTable, "anna", "Kiss Anna");
  AppendUser(wTable, "bela", QStringLiteral("Nagy Béla"));
  ASSERT_EQ(wModel.rowCount(), 2);
  EXPECT_EQ(wModel.data(wModel.index(1, 2)).toString(), QStringLiteral("Nagy Béla"));
  EXPECT_EQ(wModel.data(wModel.index(0, 0)).toInt(), 1);
  EXPECT_FALSE(wModel.flags(wModel.index(0, 2)) & Qt::ItemIsEditable);
  EXPECT_EQ(wCurrent.back(), 1);

  wModel.SetCurrentRow(0);
  EXPECT_EQ(wTable.Field("USERNAME"), QStringLiteral("anna"));
  wTable.Delete();
  EXPECT_EQ(wModel.rowCount(), 1);
  // bela slides from row 1 to row 0 and is current there.
  EXPECT_EQ(wCurrent.back(), 0);
  wTable.Close();
  EXPECT_EQ(wModel.rowCount(), 0);
}
