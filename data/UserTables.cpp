#include "data/UserTables.h"

TUserTables::TUserTables()
    // The login name is the user's identifier in the poll: kept whole, or
    // the service would be asked for a user that does not exist. The full
    // name is only shown and keeps its cut.
    : mdaMonitoredUsers(QStringLiteral("mdaMonitoredUsers"),
                        {{QStringLiteral("USERNAME"), TFieldDef::Whole, QStringLiteral("Login név")},
                         {QStringLiteral("FULLNAME"), 100, QStringLiteral("Felhasználó név")}}),
      mdaUsers(QStringLiteral("mdaUsers"),
               {{QStringLiteral("USERNAME"), TFieldDef::Whole, {}}, {QStringLiteral("FULLNAME"), 20, {}}}) {}

bool TUserTables::SetSelectable(const std::vector<TUserRow>& pUsers) {
  try {
    mdaUsers.Close();
    for (const TUserRow& wUser : pUsers) {
      if (!mdaUsers.Active())
        mdaUsers.Open();
      mdaUsers.Append();
      mdaUsers.SetField(QStringLiteral("USERNAME"), wUser.UserName);
      mdaUsers.SetField(QStringLiteral("FULLNAME"), wUser.FullName);
      mdaUsers.Post();
    }
    if (!mdaUsers.Active())
      return false;
    mdaUsers.First();
    while (!mdaUsers.Eof()) {
      bool wMonitorozva = false;
      if (!mdaMonitoredUsers.Active())
        mdaMonitoredUsers.Open();
      const QString wUserName = mdaUsers.Field(QStringLiteral("USERNAME"));
      for (mdaMonitoredUsers.First(); !mdaMonitoredUsers.Eof(); mdaMonitoredUsers.Next()) {
        if (mdaMonitoredUsers.Field(QStringLiteral("USERNAME")) == wUserName) {
          wMonitorozva = true;
          break;
        }
      }
      if (wMonitorozva)
        mdaUsers.Delete();
      else
        mdaUsers.Next();
    }
    return true;
  } catch (const std::exception&) {
    mdaUsers.Close();
    return false;
  }
}
