#pragma once

#include <QString>

#include <utility>
#include <vector>

class TIniFile;
class TJsonWriter;
class TMemTable;

// Fills the monitored-user table from [MONITORED_USERS] USERLIST of the
// settings file, read whole whatever its length. A value that is no JSON
// array leaves the table untouched (a missing key leaves it closed);
// elements without a login name are skipped. Shared by the main window and
// the unattended station.
void LoadMonitoredUsers(const TIniFile& pIniFile, TMemTable& pTable);

// Writes the table's records, first to last, as an array of
// {"username":…,"full_name":…} objects: the settings file's list and the
// poll's request body alike. Leaves the last record current.
void WriteUsers(TJsonWriter& pWriter, TMemTable& pTable);
// The same array, read row by row without moving the table's cursor: for
// the monitoring cycle, which reads the table on its own thread while the
// window shows it (a moving cursor tells the window's grid, from the
// thread that moves it).
void WriteUserRows(TJsonWriter& pWriter, const TMemTable& pTable);
// The table's rows as (user name, full name), read the same way.
std::vector<std::pair<QString, QString>> UserRows(const TMemTable& pTable);
