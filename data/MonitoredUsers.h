#pragma once

class TIniFile;
class TMemTable;

// Fills the monitored-user table from [MONITORED_USERS] USERLIST of the
// settings file. A value that is no JSON array leaves the table untouched
// (a missing key leaves it closed); elements without a login name are
// skipped. Shared by the main window and the unattended station.
void LoadMonitoredUsers(const TIniFile& pIniFile, TMemTable& pTable);
