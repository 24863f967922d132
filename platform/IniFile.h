#pragma once

#include <QString>

// A settings file in the INI format, read and written like the Windows
// profile-string functions do it: every call goes to the file itself.
//
// - Section and key names match without regard to letter case.
// - A read gives the text after '=' with the blanks around it removed and
//   one pair of matching quotes around it removed, at most 2047 characters;
//   a missing file, section or key gives the default.
// - A write replaces the key's line in place, or adds the key at the end of
//   its section, or adds the section at the end of the file, keeping every
//   other line; the file is created when missing. A failed write raises
//   "Unable to write to <path>".
// - The file is UTF-8; a leading byte-order mark is accepted and kept.
class TIniFile {
public:
  static constexpr qsizetype MaxValueLength = 2047;

  explicit TIniFile(QString pFileName);

  const QString& FileName() const { return FFileName; }
  QString ReadString(const QString& pSection, const QString& pKey, const QString& pDefault) const;
  void WriteString(const QString& pSection, const QString& pKey, const QString& pValue);

private:
  QString FFileName;
};
