#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// Modes of what the program creates beside itself (the settings file,
// log/ and temp/ with their files): card documents are personal data and
// the day's log names people, so nobody but the program's user and group
// reads them.
struct TFileModes {
  unsigned Folder;
  unsigned File;
};

// Which file a path named when the program last wrote it, and how long
// it left it: a file removed, replaced or written by someone else since
// no longer matches.
struct TFileStamp {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  friend bool operator==(const TFileStamp&, const TFileStamp&) = default;
};

// Whole-file reads and writes and the few folder operations the program
// needs. Failures raise TException with the texts the log shows.
class TFileSystem {
public:
  // For the program's folder: its group's too (folders 02770, files 0660)
  // when that folder is setgid and group-writable, as an installation
  // shared by a group is; otherwise its user's only (0700, 0600).
  static TFileModes ProgramFileModes();

  // "Cannot open file "<path>". <reason>" when it cannot be read.
  static QByteArray ReadAll(const QString& pPath);
  // Replaces the file whole, so that a crash, a kill or a full disk leaves
  // either the old file or the new one: the bytes go to a temporary file in
  // the same folder, which is synced and renamed over the old one. A file
  // that exists keeps its mode (a link: the file it names is replaced); a
  // new one gets ProgramFileModes().File. The folder must be writable, and
  // a file that exists too. On failure the old file is untouched and
  // "Cannot create file "<path>". <reason>" is raised. Gives the stamp of
  // the file written.
  static TFileStamp WriteAll(const QString& pPath, const QByteArray& pBytes);
  static TFileStamp WriteAll(const QString& pPath, const QByteArray& pHead, const QByteArray& pBody);
  // Adds pBytes at the end of the file and syncs them (fdatasync), when
  // the file is still the one pLast describes: a regular file with that
  // device, inode and size. Gives the file's new stamp; nothing when the
  // file is missing, cannot be opened for writing or is not that one (then
  // nothing is written, and the caller writes the file whole). Empty bytes
  // only check the file. When the bytes cannot be written or synced, the
  // file is cut back to its size before them and "Cannot write file
  // "<path>". <reason>" is raised; the cut may not have lasted, so the
  // caller should write the file whole next time.
  static std::optional<TFileStamp> AppendIfUnchanged(const QString& pPath, const TFileStamp& pLast,
                                                     const QByteArray& pBytes);
  static bool FileExists(const QString& pPath);
  // A link to a folder counts as a folder.
  static bool DirectoryExists(const QString& pPath);
  // One level, with ProgramFileModes().Folder; false when it could not be created.
  static bool CreateDir(const QString& pPath);
  static bool DeleteFile(const QString& pPath);
};
