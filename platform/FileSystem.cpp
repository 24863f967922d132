#include "platform/FileSystem.h"

#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

QString SystemErrorText(int pErrno) {
  return QString::fromLocal8Bit(strerror(pErrno));
}

// Closes a descriptor on every path.
class TFd {
public:
  explicit TFd(int pFd) : FFd(pFd) {}
  ~TFd() {
    if (FFd >= 0)
      ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  int Release() {
    int wFd = FFd;
    FFd = -1;
    return wFd;
  }

private:
  int FFd;
};

[[noreturn]] void RaiseCreate(const QString& pPath, int pErrno) {
  throw TException(QStringLiteral("Cannot create file \"%1\". %2").arg(pPath, SystemErrorText(pErrno)));
}

}  // namespace

QByteArray TFileSystem::ReadAll(const QString& pPath) {
  const QByteArray wName = pPath.toLocal8Bit();
  TFd wFd(::open(wName.constData(), O_RDONLY | O_CLOEXEC));
  struct stat wStat {};
  if (wFd.Get() < 0 || ::fstat(wFd.Get(), &wStat) != 0 || S_ISDIR(wStat.st_mode)) {
    const int wErr = wFd.Get() < 0 ? errno : (S_ISDIR(wStat.st_mode) ? EISDIR : errno);
    throw TException(QStringLiteral("Cannot open file \"%1\". %2").arg(pPath, SystemErrorText(wErr)));
  }
  QByteArray wBytes;
  wBytes.reserve(wStat.st_size > 0 ? wStat.st_size : 4096);
  char wBuffer[65536];
  for (;;) {
    const ssize_t wRead = ::read(wFd.Get(), wBuffer, sizeof wBuffer);
    if (wRead == 0)
      break;
    if (wRead < 0) {
      if (errno == EINTR)
        continue;
      throw TException(QStringLiteral("Cannot read file \"%1\". %2").arg(pPath, SystemErrorText(errno)));
    }
    wBytes.append(wBuffer, wRead);
  }
  return wBytes;
}

void TFileSystem::WriteAll(const QString& pPath, const QByteArray& pBytes) {
  WriteAll(pPath, QByteArray(), pBytes);
}

void TFileSystem::WriteAll(const QString& pPath, const QByteArray& pHead, const QByteArray& pBody) {
  const QByteArray wName = pPath.toLocal8Bit();
  TFd wFd(::open(wName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (wFd.Get() < 0)
    RaiseCreate(pPath, errno);
  iovec wParts[2] = {{const_cast<char*>(pHead.constData()), size_t(pHead.size())},
                     {const_cast<char*>(pBody.constData()), size_t(pBody.size())}};
  int wFirst = 0;
  while (wFirst < 2) {
    const ssize_t wWritten = ::writev(wFd.Get(), wParts + wFirst, 2 - wFirst);
    if (wWritten < 0) {
      if (errno == EINTR)
        continue;
      RaiseCreate(pPath, errno);
    }
    size_t wLeft = size_t(wWritten);
    while (wFirst < 2 && wLeft >= wParts[wFirst].iov_len) {
      wLeft -= wParts[wFirst].iov_len;
      ++wFirst;
    }
    if (wFirst < 2) {
      wParts[wFirst].iov_base = static_cast<char*>(wParts[wFirst].iov_base) + wLeft;
      wParts[wFirst].iov_len -= wLeft;
    }
  }
  if (::close(wFd.Release()) != 0)
    RaiseCreate(pPath, errno);
}

bool TFileSystem::FileExists(const QString& pPath) {
  struct stat wStat {};
  return ::stat(pPath.toLocal8Bit().constData(), &wStat) == 0 && !S_ISDIR(wStat.st_mode);
}

bool TFileSystem::DirectoryExists(const QString& pPath) {
  struct stat wStat {};
  return ::stat(pPath.toLocal8Bit().constData(), &wStat) == 0 && S_ISDIR(wStat.st_mode);
}

bool TFileSystem::CreateDir(const QString& pPath) {
  return ::mkdir(pPath.toLocal8Bit().constData(), 0777) == 0;
}

bool TFileSystem::DeleteFile(const QString& pPath) {
  return ::unlink(pPath.toLocal8Bit().constData()) == 0;
}
