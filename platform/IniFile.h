#pragma once

#include <QString>

// A settings file in the INI format, read and written like the Windows
// profile-string functions do it: every call goes to the file itself.
//
// - Section and key names match without regard to letter case.
// - A read gives the text after '=' with the blanks around it removed and
//   one pair of matching quotes around it removed, at most 2047 characters
//   (ReadWholeString: all of it); a missing file, section or key gives the
//   default.
// - A write replaces the key's line in place, or adds the key at the end of
//   its section, or adds the section at the end of the file, keeping every
//   other line; the file is created when missing and replaced whole
//   (TFileSystem::WriteAll), so a failed write leaves it as it was and
//   raises "Unable to write to <path>".
// - The file is UTF-8; a leading byte-order mark is accepted and kept.
class TIniFile {
public:
  static constexpr qsizetype MaxValueLength = 2047;

  explicit TIniFile(QString pFileName);

  const QString& FileName() const { return FFileName; }
  QString ReadString(const QString& pSection, const QString& pKey, const QString& pDefault) const;
  // Without the length limit, for a value the program writes as long as it
  // needs (the monitored-user list): cut, it would read as no value at all.
  QString ReadWholeString(const QString& pSection, const QString& pKey, const QString& pDefault) const;
  void WriteString(const QString& pSection, const QString& pKey, const QString& pValue);

private:
  QString Read(const QString& pSection, const QString& pKey, const QString& pDefault, qsizetype pMaxLength) const;
  QString FFileName;
};

// A number of seconds from the settings file; pDefault when the key is
// missing or holds no positive whole number.
int ReadSeconds(const TIniFile& pIni, const QString& pSection, const QString& pKey, int pDefault);
