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

void WriteUserRows(TJsonWriter& pWriter, const TMemTable& pTable) {
  int wUserName = -1, wFullName = -1;
  for (size_t i = 0; i < pTable.Fields().size(); ++i) {
    if (QString::compare(pTable.Fields()[i].Name, QStringLiteral("USERNAME"), Qt::CaseInsensitive) == 0)
      wUserName = int(i);
    else if (QString::compare(pTable.Fields()[i].Name, QStringLiteral("FULLNAME"), Qt::CaseInsensitive) == 0)
      wFullName = int(i);
  }
  pWriter.BeginArray();
  for (int wRow = 0; pTable.Active() && wRow < pTable.RecordCount(); ++wRow)
    pWriter.BeginObject()
        .Key(u"username")
        .String(wUserName >= 0 ? pTable.FieldAt(wRow, wUserName) : QString())
        .Key(u"full_name")
        .String(wFullName >= 0 ? pTable.FieldAt(wRow, wFullName) : QString())
        .EndObject();
  pWriter.EndArray();
}
