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
