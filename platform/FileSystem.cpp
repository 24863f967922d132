#include "platform/FileSystem.h"

#include "platform/AppPaths.h"
#include "platform/Exceptions.h"
#include "platform/FileHandle.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

QString SystemErrorText(int pErrno) {
  return QString::fromLocal8Bit(strerror(pErrno));
}

[[noreturn]] void RaiseCreate(const QString& pPath, int pErrno) {
  throw TException(QStringLiteral("Cannot create file \"%1\". %2").arg(pPath, SystemErrorText(pErrno)));
}

[[noreturn]] void RaiseWrite(const QString& pPath, int pErrno) {
  throw TException(QStringLiteral("Cannot write file \"%1\". %2").arg(pPath, SystemErrorText(pErrno)));
}

// Whatever part of an append got in goes again, so that a failed line
// leaves no half of itself for the next one to follow.
[[noreturn]] void CutBackAndRaise(const TFileHandle& pFile, const TFileStamp& pBefore, const QString& pPath,
                                  int pErrno) {
  [[maybe_unused]] const int wCut = ::ftruncate(pFile.Fd(), off_t(pBefore.Size));
  RaiseWrite(pPath, pErrno);
}

TFileStamp StampOf(const struct stat& pStat) {
  return {std::uint64_t(pStat.st_dev), std::uint64_t(pStat.st_ino), std::int64_t(pStat.st_size)};
}

// The owner is kept where the writer may (root), the group where the
// writer is one of its members; elsewhere the folder's rules decide.
void KeepOwner(int pFd, const struct stat& pOld) {
  if (::fchown(pFd, pOld.st_uid, pOld.st_gid) != 0) {
    [[maybe_unused]] const int wGroupOnly = ::fchown(pFd, uid_t(-1), pOld.st_gid);
  }
}

// A new file beside the one it is to replace; removed again unless kept.
class TTempFile {
public:
  explicit TTempFile(QByteArray pTemplate) : FPath(std::move(pTemplate)) { FFd = ::mkostemp(FPath.data(), O_CLOEXEC); }
  ~TTempFile() {
    if (FFd >= 0)
      ::close(FFd);
    if (!FKept && FCreated())
      ::unlink(FPath.constData());
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  int Fd() const { return FFd; }
  const QByteArray& Path() const { return FPath; }
  // False with errno set when the last bytes could not be written.
  bool Close() {
    const int wFd = FFd;
    FFd = -1;
    FClosed = true;
    return ::close(wFd) == 0;
  }
  void Keep() { FKept = true; }

private:
  bool FCreated() const { return FFd >= 0 || FClosed; }
  QByteArray FPath;
  int FFd = -1;
  bool FClosed = false;
  bool FKept = false;
};

}  // namespace

TFileModes TFileSystem::ProgramFileModes() {
  struct stat wFolder {};
  const bool wShared = ::stat(TAppPaths::ExeFolder().toLocal8Bit().constData(), &wFolder) == 0 &&
                       (wFolder.st_mode & S_ISGID) && (wFolder.st_mode & S_IWGRP);
  return wShared ? TFileModes{02770, 0660} : TFileModes{0700, 0600};
}

QByteArray TFileSystem::ReadAll(const QString& pPath) {
  const QByteArray wName = pPath.toLocal8Bit();
  TFileHandle wFd(::open(wName.constData(), O_RDONLY | O_CLOEXEC));
  struct stat wStat {};
  if (!wFd.IsOpen() || ::fstat(wFd.Fd(), &wStat) != 0 || S_ISDIR(wStat.st_mode)) {
    const int wErr = !wFd.IsOpen() ? errno : (S_ISDIR(wStat.st_mode) ? EISDIR : errno);
    throw TException(QStringLiteral("Cannot open file \"%1\". %2").arg(pPath, SystemErrorText(wErr)));
  }
  QByteArray wBytes;
  wBytes.reserve(wStat.st_size > 0 ? wStat.st_size : 4096);
  char wBuffer[65536];
  for (;;) {
    const ssize_t wRead = ::read(wFd.Fd(), wBuffer, sizeof wBuffer);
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

TFileStamp TFileSystem::WriteAll(const QString& pPath, const QByteArray& pBytes) {
  return WriteAll(pPath, QByteArray(), pBytes);
}

TFileStamp TFileSystem::WriteAll(const QString& pPath, const QByteArray& pHead, const QByteArray& pBody) {
  QByteArray wTarget = pPath.toLocal8Bit();
  struct stat wOld {};
  const bool wExists = ::stat(wTarget.constData(), &wOld) == 0;
  if (wExists && S_ISDIR(wOld.st_mode))
    RaiseCreate(pPath, EISDIR);
  // The folder's permission would let a rename replace a file whose own
  // permission forbids writing it: that file stays as it is.
  if (wExists && ::faccessat(AT_FDCWD, wTarget.constData(), W_OK, AT_EACCESS) != 0)
    RaiseCreate(pPath, errno);
  if (wExists) {
    // A link stays a link: the file it names is the one replaced.
    if (char* wReal = ::realpath(wTarget.constData(), nullptr)) {
      wTarget = wReal;
      ::free(wReal);
    }
  }

  const qsizetype wSlash = wTarget.lastIndexOf('/');
  const QByteArray wFolder = wSlash < 0 ? QByteArray(".") : wSlash == 0 ? QByteArray("/") : wTarget.left(wSlash);
  TTempFile wTemp(wFolder + "/." + wTarget.mid(wSlash + 1) + ".XXXXXX");
  if (wTemp.Fd() < 0)
    RaiseCreate(pPath, errno);
  if (wExists)
    KeepOwner(wTemp.Fd(), wOld);
  const mode_t wMode = wExists ? (wOld.st_mode & 07777) : mode_t(ProgramFileModes().File);
  if (::fchmod(wTemp.Fd(), wMode) != 0)
    RaiseCreate(pPath, errno);

  iovec wParts[2] = {{const_cast<char*>(pHead.constData()), size_t(pHead.size())},
                     {const_cast<char*>(pBody.constData()), size_t(pBody.size())}};
  int wFirst = 0;
  while (wFirst < 2) {
    const ssize_t wWritten = ::writev(wTemp.Fd(), wParts + wFirst, 2 - wFirst);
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
  // The new file's own stamp: the path may name another file by the time
  // it is looked at again.
  struct stat wNew {};
  if (::fsync(wTemp.Fd()) != 0 || ::fstat(wTemp.Fd(), &wNew) != 0 || !wTemp.Close())
    RaiseCreate(pPath, errno);
  if (::rename(wTemp.Path().constData(), wTarget.constData()) != 0)
    RaiseCreate(pPath, errno);
  wTemp.Keep();
  // The rename itself lasts once the folder is synced; the file is whole either way.
  TFileHandle wDir(::open(wFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (wDir.IsOpen())
    ::fsync(wDir.Fd());
  return StampOf(wNew);
}

std::optional<TFileStamp> TFileSystem::AppendIfUnchanged(const QString& pPath, const TFileStamp& pLast,
                                                         const QByteArray& pBytes) {
  // Not created here: a missing file is written whole, with its modes. A
  // FIFO put in the file's place must not hold the program up.
  TFileHandle wFile(::open(pPath.toLocal8Bit().constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat wStat {};
  if (!wFile.IsOpen() || ::fstat(wFile.Fd(), &wStat) != 0 || !S_ISREG(wStat.st_mode) || StampOf(wStat) != pLast)
    return std::nullopt;
  if (pBytes.isEmpty())
    return pLast;

  const char* wNext = pBytes.constData();
  size_t wLeft = size_t(pBytes.size());
  while (wLeft > 0) {
    const ssize_t wWritten = ::write(wFile.Fd(), wNext, wLeft);
    if (wWritten < 0 && errno == EINTR)
      continue;
    if (wWritten <= 0)
      CutBackAndRaise(wFile, pLast, pPath, wWritten < 0 ? errno : EIO);
    wNext += wWritten;
    wLeft -= size_t(wWritten);
  }
  if (::fdatasync(wFile.Fd()) != 0)
    CutBackAndRaise(wFile, pLast, pPath, errno);
  TFileStamp wStamp = pLast;
  wStamp.Size += pBytes.size();
  return wStamp;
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
  const QByteArray wName = pPath.toLocal8Bit();
  if (::mkdir(wName.constData(), 0700) != 0)
    return false;
  // Exactly these modes, whatever the umask takes away.
  ::chmod(wName.constData(), mode_t(ProgramFileModes().Folder));
  return true;
}

bool TFileSystem::DeleteFile(const QString& pPath) {
  return ::unlink(pPath.toLocal8Bit().constData()) == 0;
}
