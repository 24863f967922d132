// The monitored-user list read from the settings file.

#include "data/MonitoredUsers.h"
#include "data/dmData.h"
#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct TLoadCase {
  const char* Name;
  std::optional<QByteArray> UserList;  // the USERLIST line's value; none: no key
  bool Active;                         // the table after the load
  QStringList Rows;                    // "USERNAME|FULLNAME"
};

TEST(MonitoredUsersTest, LoadFromTheSettingsFile) {
  const TLoadCase wCases[] = {
      {"no key leaves the table closed", std::nullopt, false, {}},
      {"an empty array opens it empty", "[]", true, {}},
      {"not an array leaves it closed", "{\"username\":\"anna\"}", false, {}},
      {"not JSON leaves it closed", "[{\"username\":\"anna\"}", false, {}},
      {"users in order, accents kept",
       "[{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"},{\"username\":\"bela\",\"full_name\":\"Nagy B\xC3\xA9la\"}]",
       true,
       {"anna|Kiss Anna", QStringLiteral("bela|Nagy Béla")}},
      {"elements without a login name are skipped; a missing full name is empty",
       "[{\"full_name\":\"X\"},{\"username\":\"\"},7,{\"username\":\"cecil\"}]",
       true,
       {"cecil|"}},
      {"a number is read as its text", "[{\"username\":1234,\"full_name\":true}]", true, {"1234|"}},
      {"first of two same-named members counts", "[{\"username\":\"a\",\"username\":\"b\"}]", true, {"a|"}},
      {"escaped quote and backslash", R"([{"username":"q\"b\\s","full_name":"x"}])", true, {"q\"b\\s|x"}},
      {"the login name whole, the full name cut to 100 characters",
       "[{\"username\":\"" + QByteArray(120, 'n') + "\",\"full_name\":\"" + QByteArray(120, 'f') + "\"}]",
       true,
       {QString(120, u'n') + u'|' + QString(100, u'f')}},
  };
  for (const TLoadCase& wCase : wCases) {
    SCOPED_TRACE(wCase.Name);
    TScratchExe wExe;
    QByteArray wIni = "[PRINTER]\nPRINTERNAME=x\n";
    if (wCase.UserList)
      wIni += "[MONITORED_USERS]\nUSERLIST=" + *wCase.UserList + "\n";
    WriteBytes(wExe.IniPath(), wIni);
    TdtmData wData;
    LoadMonitoredUsers(TIniFile(wExe.IniPath()), wData.mdaMonitoredUsers);
    EXPECT_EQ(wData.mdaMonitoredUsers.Active(), wCase.Active);
    EXPECT_EQ(TableRows(wData.mdaMonitoredUsers), wCase.Rows);
  }
}

TEST(MonitoredUsersTest, ANewListReplacesTheTableAndABadOneLeavesIt) {
  TScratchExe wExe;
  TdtmData wData;
  WriteBytes(wExe.IniPath(), "[MONITORED_USERS]\nUSERLIST=[{\"username\":\"anna\"}]\n");
  LoadMonitoredUsers(TIniFile(wExe.IniPath()), wData.mdaMonitoredUsers);
  LoadMonitoredUsers(TIniFile(wExe.IniPath()), wData.mdaMonitoredUsers);
  EXPECT_EQ(TableRows(wData.mdaMonitoredUsers), QStringList{"anna|"});
  WriteBytes(wExe.IniPath(), "[MONITORED_USERS]\nUSERLIST=[{\"username\":\"anna\"\n");
  LoadMonitoredUsers(TIniFile(wExe.IniPath()), wData.mdaMonitoredUsers);
  EXPECT_EQ(TableRows(wData.mdaMonitoredUsers), QStringList{"anna|"});
}

}  // namespace
