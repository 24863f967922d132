#pragma once

#include <QByteArray>
#include <QString>

// Whole-file reads and writes and the few folder operations the program
// needs. Failures raise TException with the texts the log shows.
class TFileSystem {
public:
  // "Cannot open file "<path>". <reason>" when it cannot be read.
  static QByteArray ReadAll(const QString& pPath);
  // Creates or truncates; "Cannot create file "<path>". <reason>" on failure.
  static void WriteAll(const QString& pPath, const QByteArray& pBytes);
  static void WriteAll(const QString& pPath, const QByteArray& pHead, const QByteArray& pBody);
  static bool FileExists(const QString& pPath);
  // A link to a folder counts as a folder.
  static bool DirectoryExists(const QString& pPath);
  // One level; false when it could not be created.
  static bool CreateDir(const QString& pPath);
  static bool DeleteFile(const QString& pPath);
};
