#pragma once

#include "platform/MemTable.h"

#include <QString>

#include <vector>

// One user of the organisation as the service lists them.
struct TUserRow {
  QString UserName;  // the login name
  QString FullName;
};

// The two user tables: the monitored users (kept in the settings file, sent
// with every poll) and the selectable ones (the organisation's users that
// are not monitored yet, fetched anew for each run of the selection
// dialog). Both start closed.
class TUserTables {
public:
  TUserTables();

  // Fills the selectable table anew with the users that are not monitored
  // (same characters, case counts), in the order given. False when no user
  // came, or the table could not take them: the table is then closed.
  bool SetSelectable(const std::vector<TUserRow>& pUsers);

  TMemTable mdaMonitoredUsers;
  TMemTable mdaUsers;
};
