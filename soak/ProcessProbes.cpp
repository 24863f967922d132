/*
 * Reads the process's memory figures and open descriptors at the moment of the call and keeps
 * nothing between calls. For descriptors, the link target under /proc gives the name, and a socket
 * is then asked for its two ends, which replace that name and supply the ports.
 */
#include "soak/ProcessProbes.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <cstring>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZENTAVO_HAS_ASAN 1
#endif
#endif
#ifndef ZENTAVO_HAS_ASAN
// GCC announces the sanitizer with __SANITIZE_ADDRESS__ instead, so the conditions below test
// both.
#define ZENTAVO_HAS_ASAN 0
#endif
#if defined(__SANITIZE_ADDRESS__) || ZENTAVO_HAS_ASAN
#include <sanitizer/allocator_interface.h>
#endif

long ResidentKb() {
  QFile wFile(QStringLiteral("/proc/self/statm"));
  if (!wFile.open(QIODevice::ReadOnly))
    return -1;
  const QList<QByteArray> wFields = wFile.readAll().split(' ');
  // The second field counts resident pages: 2500 pages of 4096 bytes give 10000 kB.
  return wFields.size() > 1 ? wFields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// Bytes the allocator has handed out and not got back: unlike the resident
// size it moves with every leaked byte and not with the heap's pages.
qint64 HeapBytes() {
#if defined(__SANITIZE_ADDRESS__) || ZENTAVO_HAS_ASAN
  return qint64(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 wInfo = mallinfo2();
  // Blocks mapped on their own are not part of uordblks, so hblkhd adds them.
  return qint64(wInfo.uordblks + wInfo.hblkhd);
#endif
}

namespace {

// Sets pPort only for IPv4; for other families the caller's value stays.
QString SocketEnd(const sockaddr_storage& pAddress, socklen_t pSize, int& pPort) {
  if (pAddress.ss_family == AF_INET) {
    const auto& wIn = reinterpret_cast<const sockaddr_in&>(pAddress);
    char wText[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &wIn.sin_addr, wText, sizeof wText);
    pPort = ntohs(wIn.sin_port);
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(wText)).arg(pPort);
  }
  if (pAddress.ss_family == AF_UNIX) {
    const auto& wUn = reinterpret_cast<const sockaddr_un&>(pAddress);
    // An unnamed socket's address ends before sun_path, which gives length 0 and "(unix)". The
    // length also bounds strnlen, as the path need not end in a null.
    const size_t wLength = pSize > offsetof(sockaddr_un, sun_path) ? pSize - offsetof(sockaddr_un, sun_path) : 0;
    const QString wPath = QString::fromLocal8Bit(wUn.sun_path, qsizetype(strnlen(wUn.sun_path, wLength)));
    return wPath.isEmpty() ? QStringLiteral("(unix)") : wPath;
  }
  return QStringLiteral("(family %1)").arg(pAddress.ss_family);
}

}  // namespace

// Every descriptor this process has open. This process holds both ends of
// its connections to the in-process simulator.
std::vector<TOpenFd> OpenFds() {
  std::vector<TOpenFd> wFds;
  const QByteArray wDir = "/proc/self/fd/";
  // Sockets and pipes are not regular files, so they are listed only with QDir::System.
  for (const QString& wEntry : QDir(QString::fromLatin1(wDir)).entryList(QDir::Files | QDir::System)) {
    TOpenFd wFd;
    wFd.Fd = wEntry.toInt();
    char wTarget[512];
    const ssize_t wSize = ::readlink((wDir + wEntry.toLatin1()).constData(), wTarget, sizeof wTarget - 1);
    // readlink adds no terminating null, so the name is built from the returned size.
    wFd.Name = wSize > 0 ? QString::fromLocal8Bit(wTarget, wSize) : QStringLiteral("?");
    if (wFd.Name.startsWith(QStringLiteral("socket:"))) {
      sockaddr_storage wOwn{}, wPeer{};
      socklen_t wOwnSize = sizeof wOwn, wPeerSize = sizeof wPeer;
      const bool wHasOwn = ::getsockname(wFd.Fd, reinterpret_cast<sockaddr*>(&wOwn), &wOwnSize) == 0;
      wFd.Tcp = wHasOwn && wOwn.ss_family == AF_INET;
      // Fails for a listening socket or one whose peer is gone, leaving PeerPort at 0.
      const bool wHasPeer = ::getpeername(wFd.Fd, reinterpret_cast<sockaddr*>(&wPeer), &wPeerSize) == 0;
      wFd.Name = QStringLiteral("socket %1 -> %2")
                     .arg(wHasOwn ? SocketEnd(wOwn, wOwnSize, wFd.LocalPort) : QStringLiteral("?"),
                          wHasPeer ? SocketEnd(wPeer, wPeerSize, wFd.PeerPort) : QStringLiteral("(not connected)"));
    }
    wFds.push_back(wFd);
  }
  return wFds;
}
