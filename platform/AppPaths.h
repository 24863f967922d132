#pragma once

#include <QString>

// Where the program's files live: beside the executable.
class TAppPaths {
public:
  // Full path of the running executable (from /proc/self/exe).
  static QString ExePath();
  // The executable's folder with a trailing '/'.
  static QString ExeFolder();
  // The executable's path with its extension replaced by ".INI".
  static QString IniFileName();
  // The lock file that keeps a second program out of the folder.
  static QString LockFileName();
  // Tests run "as" an executable in a scratch folder; empty restores the real one.
  static void SetExePath(const QString& pPath);
};

// The path with the extension of its last component replaced (or added).
QString ChangeFileExt(const QString& pPath, const QString& pExtension);
