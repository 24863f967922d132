#pragma once

#include "platform/FileHandle.h"

#include <QString>

#include <optional>

// The program's claim on its folder: an exclusive lock on a lock file
// there, held for the object's life. One program at a time (the window or
// the station) may use the folder's settings, log and card journal.
class TFolderLock {
public:
  TFolderLock() = default;

  // Takes the lock on pLockFile, creating the file when missing. False
  // when another process holds it: OwnerPid() then names that process
  // when it wrote its number, and nothing was written. Raises TException
  // when the file cannot be opened at all.
  bool TryLock(const QString& pLockFile);
  bool Locked() const { return FFile.IsOpen(); }
  // The process that holds the lock another attempt ran into; 0 when unknown.
  qint64 OwnerPid() const { return FOwnerPid; }
  void Unlock();

  // Who holds the lock on pLockFile, asked without claiming it for more
  // than an instant and without creating or changing the file: nullopt
  // when nobody does, otherwise the holder's process (0 when unknown).
  // Raises TException when the file is there but cannot be asked.
  static std::optional<qint64> Holder(const QString& pLockFile);

private:
  TFileHandle FFile;
  qint64 FOwnerPid = 0;
};
