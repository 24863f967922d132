#include "platform/FolderLock.h"

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

qint64 ReadPid(int pFd) {
  char wBuffer[32] = {};
  const ssize_t wRead = ::pread(pFd, wBuffer, sizeof wBuffer - 1, 0);
  if (wRead <= 0)
    return 0;
  return QByteArray(wBuffer, wRead).trimmed().toLongLong();
}

constexpr int cBusyTries = 10;
constexpr useconds_t cBusyPauseUs = 20000;

}  // namespace

bool TFolderLock::TryLock(const QString& pLockFile) {
  Unlock();
  FOwnerPid = 0;
  const QByteArray wName = pLockFile.toLocal8Bit();
  // An existing lock file is opened without being changed, so that a
  // refused program leaves every file of the folder as it was.
  TFileHandle wFile(::open(wName.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!wFile.IsOpen() && errno == ENOENT) {
    wFile = TFileHandle(::open(wName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (wFile.IsOpen())
      ::fchmod(wFile.Fd(), mode_t(TFileSystem::ProgramFileModes().File));
  }
  if (!wFile.IsOpen())
    throw TException(
        QStringLiteral("Cannot open file \"%1\". %2").arg(pLockFile, QString::fromLocal8Bit(std::strerror(errno))));
  // A status query (Holder) holds a shared lock for an instant: a start
  // that meets one tries again shortly instead of refusing.
  int wBusy = 0;
  while (::flock(wFile.Fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR)
      continue;
    if (errno == EWOULDBLOCK && ++wBusy < cBusyTries) {
      ::usleep(cBusyPauseUs);
      continue;
    }
    if (errno == EWOULDBLOCK) {
      FOwnerPid = ReadPid(wFile.Fd());
      return false;
    }
    throw TException(
        QStringLiteral("Cannot lock file \"%1\". %2").arg(pLockFile, QString::fromLocal8Bit(std::strerror(errno))));
  }
  // Who holds it, for the message another start shows.
  const QByteArray wPid = QByteArray::number(qint64(::getpid())) + '\n';
  if (::ftruncate(wFile.Fd(), 0) == 0) {
    [[maybe_unused]] const ssize_t wWritten = ::pwrite(wFile.Fd(), wPid.constData(), size_t(wPid.size()), 0);
  }
  FFile = std::move(wFile);
  return true;
}

void TFolderLock::Unlock() {
  FFile.Close();
}

std::optional<qint64> TFolderLock::Holder(const QString& pLockFile) {
  const QByteArray wName = pLockFile.toLocal8Bit();
  // Read-only and never created: the folder stays as it was.
  TFileHandle wFile(::open(wName.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!wFile.IsOpen()) {
    if (errno == ENOENT)
      return std::nullopt;
    throw TException(
        QStringLiteral("Cannot open file \"%1\". %2").arg(pLockFile, QString::fromLocal8Bit(std::strerror(errno))));
  }
  // Shared, so that two queries at once do not take each other for a
  // program; a program's exclusive lock refuses it.
  while (::flock(wFile.Fd(), LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR)
      continue;
    if (errno == EWOULDBLOCK)
      return ReadPid(wFile.Fd());
    throw TException(
        QStringLiteral("Cannot lock file \"%1\". %2").arg(pLockFile, QString::fromLocal8Bit(std::strerror(errno))));
  }
  ::flock(wFile.Fd(), LOCK_UN);
  return std::nullopt;
}
