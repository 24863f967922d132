#pragma once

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
