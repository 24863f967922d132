/*
 * Moves the monitored-user list between JSON and an in-memory table. Loading parses the settings
 * value and appends a record per usable element. Writing goes two ways to the same JSON shape: one
 * walks the table's cursor, the other takes a list of pairs built by row and column index. The
 * index path looks its columns up once per call, so column order in the table does not matter.
 */
#include "data/MonitoredUsers.h"

#include "platform/IniFile.h"
#include "platform/Json.h"
#include "platform/MemTable.h"

void LoadMonitoredUsers(const TIniFile& pIniFile, TMemTable& pTable) {
  const QString wText =
      pIniFile.ReadWholeString(QStringLiteral("MONITORED_USERS"), QStringLiteral("USERLIST"), QString());
  const auto wJSON = TJsonDocument::Parse(wText);
  if (!wJSON || !wJSON->Root().IsArray())
    return;
  // Reached only with a parsed array in hand, so a bad value returns before the table is closed.
  // An empty array still reopens it and appends nothing.
  pTable.Close();
  pTable.Open();
  const TJsonValue wUsers = wJSON->Root();
  for (qsizetype i = 0; i < wUsers.Count(); ++i) {
    const TJsonValue wUser = wUsers.Item(i);
    QString wUserName, wFullName;
    if (const auto wValue = wUser.Find("username"))
      wUserName = wValue->Text();
    if (const auto wValue = wUser.Find("full_name"))
      wFullName = wValue->Text();
    // Tested before Append, so a skipped element leaves no half-filled record.
    if (wUserName.isEmpty())
      continue;
    pTable.Append();
    pTable.SetField(QStringLiteral("USERNAME"), wUserName);
    pTable.SetField(QStringLiteral("FULLNAME"), wFullName);
    pTable.Post();
  }
}

void WriteUsers(TJsonWriter& pWriter, TMemTable& pTable) {
  pWriter.BeginArray();
  for (pTable.First(); !pTable.Eof(); pTable.Next())
    pWriter.BeginObject()
        .Key(u"username")
        .String(pTable.Field(QStringLiteral("USERNAME")))
        .Key(u"full_name")
        .String(pTable.Field(QStringLiteral("FULLNAME")))
        .EndObject();
  pWriter.EndArray();
}

namespace {

// The columns of USERNAME and FULLNAME (-1 where the table has none).
std::pair<int, int> UserColumns(const TMemTable& pTable) {
  int wUserName = -1, wFullName = -1;
  // Names match in any case; columns FULLNAME, UserName give {1, 0}.
  for (size_t i = 0; i < pTable.Fields().size(); ++i) {
    if (QString::compare(pTable.Fields()[i].Name, QStringLiteral("USERNAME"), Qt::CaseInsensitive) == 0)
      wUserName = int(i);
    else if (QString::compare(pTable.Fields()[i].Name, QStringLiteral("FULLNAME"), Qt::CaseInsensitive) == 0)
      wFullName = int(i);
  }
  return {wUserName, wFullName};
}

}  // namespace

void WriteUserRows(TJsonWriter& pWriter, const TMemTable& pTable) {
  pWriter.BeginArray();
  for (const auto& [wUserName, wFullName] : UserRows(pTable))
    pWriter.BeginObject().Key(u"username").String(wUserName).Key(u"full_name").String(wFullName).EndObject();
  pWriter.EndArray();
}

std::vector<std::pair<QString, QString>> UserRows(const TMemTable& pTable) {
  const auto [wUserName, wFullName] = UserColumns(pTable);
  std::vector<std::pair<QString, QString>> wRows;
  // A closed table gives no rows, and so an empty array in WriteUserRows. A missing column gives
  // empty strings, keeping one pair per record.
  for (int wRow = 0; pTable.Active() && wRow < pTable.RecordCount(); ++wRow)
    wRows.emplace_back(wUserName >= 0 ? pTable.FieldAt(wRow, wUserName) : QString(),
                       wFullName >= 0 ? pTable.FieldAt(wRow, wFullName) : QString());
  return wRows;
}
