/*
 * Accepts loopback connections, reads HTTP requests from them and writes the replies the handler
 * chooses, faults included. One thread accepts and starts a thread per connection; that thread
 * loops over reading a request, recording it and asking the handler under the shared lock, then
 * sending the reply with the lock released. The lock also guards the stop flag, the connection
 * list and the record of requests and events. Stop raises the flag, wakes the waiting threads and
 * joins them, the accepting thread first, before the listener and the pipe are closed.
 */
#include "tools/print-service-sim/SimHttpServer.h"

#include "tools/print-service-sim/SimRoutes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// Tested only while the end of the head is still missing, so it does not bound the body.
constexpr qsizetype cMaxHeaderBytes = 1 << 20;
const QByteArray cJsonType = "application/json; charset=utf-8";

}  // namespace

bool SameName(QByteArrayView pLeft, QByteArrayView pRight) {
  return pLeft.compare(pRight, Qt::CaseInsensitive) == 0;
}

namespace {

// The first match wins. The pointer goes into the vector and is lost once a header is added.
const TSimHeader* FindHeader(const std::vector<TSimHeader>& pHeaders, QByteArrayView pName) {
  for (const TSimHeader& wHeader : pHeaders)
    if (SameName(wHeader.Name, pName))
      return &wHeader;
  return nullptr;
}

// Connection tokens ("keep-alive", "close") of a header value.
bool HasToken(QByteArrayView pValue, QByteArrayView pToken) {
  // Splitting and trimming lets "Upgrade, Keep-Alive" match "keep-alive", which comparing the
  // whole value would miss.
  for (const QByteArray& wPart : pValue.toByteArray().split(','))
    if (SameName(wPart.trimmed(), pToken))
      return true;
  return false;
}

bool SendAll(int pFd, const char* pData, qsizetype pSize) {
  while (pSize > 0) {
    // send may take only part of the data, hence the loop. Without MSG_NOSIGNAL, writing to a
    // connection the client has closed would raise SIGPIPE and by default end the process.
    const ssize_t wSent = ::send(pFd, pData, size_t(pSize), MSG_NOSIGNAL);
    if (wSent < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    pData += wSent;
    pSize -= wSent;
  }
  return true;
}

}  // namespace

QByteArray TSimRequest::Path() const {
  // "/list?user=a" gives "/list"; a target without a query comes back whole.
  const qsizetype wQuery = Target.indexOf('?');
  return wQuery < 0 ? Target : Target.left(wQuery);
}

std::optional<QByteArray> TSimRequest::Header(QByteArrayView pName) const {
  if (const TSimHeader* wHeader = FindHeader(Headers, pName))
    return wHeader->Value;
  return std::nullopt;
}

QList<QByteArray> TSimRequest::HeaderNames() const {
  QList<QByteArray> wNames;
  for (const TSimHeader& wHeader : Headers)
    wNames.append(wHeader.Name);
  return wNames;
}

// The lock is kept by reference, so it must outlive the server.
TSimHttpServer::TSimHttpServer(std::mutex& pLock, THandler pHandler) : FLock(pLock), FHandler(std::move(pHandler)) {}

TSimHttpServer::~TSimHttpServer() {
  Stop();
}

void TSimHttpServer::Start(uint16_t pPort) {
  if (Running())
    throw std::runtime_error("print service simulator already running");
  const int wFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (wFd < 0)
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int wOne = 1;
  ::setsockopt(wFd, SOL_SOCKET, SO_REUSEADDR, &wOne, sizeof wOne);
  sockaddr_in wAddress{};
  wAddress.sin_family = AF_INET;
  wAddress.sin_port = htons(pPort);
  wAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(wFd, reinterpret_cast<sockaddr*>(&wAddress), sizeof wAddress) != 0 || ::listen(wFd, 64) != 0) {
    // Copied before close, which may overwrite errno.
    const std::string wError = std::strerror(errno);
    ::close(wFd);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(pPort) + ": " + wError);
  }
  // With port 0 the system picks the port, so the real one is read back from the socket.
  socklen_t wLength = sizeof wAddress;
  ::getsockname(wFd, reinterpret_cast<sockaddr*>(&wAddress), &wLength);
  // The pipe lets Stop wake the accepting thread, which otherwise sleeps in poll without a time
  // limit.
  if (::pipe2(FWakePipe.data(), O_CLOEXEC) != 0) {
    ::close(wFd);
    throw std::runtime_error("pipe failed");
  }
  {
    std::lock_guard wGuard(FLock);
    FListenFd = wFd;
    FPort = ntohs(wAddress.sin_port);
    FStopping = false;
  }
  // Started last, because the thread uses the listener and the pipe from its first step.
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

void TSimHttpServer::Stop() {
  // A second Stop, or one without a Start, does nothing.
  if (!FAcceptThread.joinable())
    return;
  {
    std::lock_guard wGuard(FLock);
    // Set under the lock, so a thread about to wait on FWake either sees the flag or gets the
    // notification.
    FStopping = true;
  }
  FWake.notify_all();
  const char wByte = 0;
  [[maybe_unused]] ssize_t wIgnored = ::write(FWakePipe[1], &wByte, 1);
  // Once this thread has ended no connection can be added, so the list taken below is complete.
  FAcceptThread.join();

  std::list<TConnection> wConnections;
  {
    std::lock_guard wGuard(FLock);
    // shutdown wakes threads blocked in recv or send but leaves the descriptor to its thread,
    // which closes it at the end of Serve. An Fd of -1 is closed already.
    for (TConnection& wConnection : FConnections)
      if (wConnection.Fd >= 0)
        ::shutdown(wConnection.Fd, SHUT_RDWR);
    // Splicing moves the list nodes without copying them, so the TConnection pointers held by the
    // serving threads stay valid.
    wConnections.splice(wConnections.end(), FConnections);
  }
  // Joined without the lock, as Serve needs it to finish.
  for (TConnection& wConnection : wConnections)
    if (wConnection.Thread.joinable())
      wConnection.Thread.join();

  std::lock_guard wGuard(FLock);
  ::close(FListenFd);
  ::close(FWakePipe[0]);
  ::close(FWakePipe[1]);
  FListenFd = -1;
  FWakePipe = {-1, -1};
  FPort = 0;
}

bool TSimHttpServer::Running() const {
  // Reads the thread handle without the lock, so calls must not overlap with Start or Stop.
  return FAcceptThread.joinable();
}

uint16_t TSimHttpServer::Port() const {
  std::lock_guard wGuard(FLock);
  return FPort;
}

void TSimHttpServer::SetReplyVersion(const QByteArray& pVersion) {
  std::lock_guard wGuard(FLock);
  FReplyVersion = pVersion;
}

QList<TSimRequest> TSimHttpServer::Requests() const {
  std::lock_guard wGuard(FLock);
  return FRequests;
}

std::optional<TSimRequest> TSimHttpServer::LastRequest() const {
  std::lock_guard wGuard(FLock);
  if (FRequests.isEmpty())
    return std::nullopt;
  return FRequests.back();
}

std::vector<TSimEvent> TSimHttpServer::Events() const {
  std::lock_guard wGuard(FLock);
  return FEvents;
}

int TSimHttpServer::ConnectionCount() const {
  std::lock_guard wGuard(FLock);
  return FConnectionCount;
}

void TSimHttpServer::ClearRecording() {
  std::lock_guard wGuard(FLock);
  // Connection and request numbers go on counting, and a connection still open will later add its
  // Closed event without an Opened one before it.
  FRequests.clear();
  FEvents.clear();
}

// --- connections ---

void TSimHttpServer::AcceptLoop() {
  for (;;) {
    std::array<pollfd, 2> wPoll{{{FListenFd, POLLIN, 0}, {FWakePipe[0], POLLIN, 0}}};
    if (::poll(wPoll.data(), wPoll.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    // Looked at before the listener, so a stop wins over a client that is waiting.
    if (wPoll[1].revents != 0)
      return;
    const int wFd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (wFd < 0)
      continue;
    const int wOne = 1;  // head and body go in separate writes
    ::setsockopt(wFd, IPPROTO_TCP, TCP_NODELAY, &wOne, sizeof wOne);
    std::lock_guard wGuard(FLock);
    // Stop may have set the flag after the poll returned; a connection added now would only have
    // to be torn down again.
    if (FStopping) {
      ::close(wFd);
      return;
    }
    ReapLocked();
    // A client that closes one connection and then opens the next has its
    // FIN queued before this accept; noting it now keeps the event order
    // independent of how the serving threads are scheduled.
    NoteClosedPeersLocked();
    // A list keeps its elements in place, so the reference given to the thread survives later
    // additions and removals.
    TConnection& wConnection = FConnections.emplace_back();
    wConnection.Fd = wFd;
    wConnection.Number = ++FConnectionCount;
    FEvents.push_back({TSimEventKind::Opened, wConnection.Number});
    // The lock is still held, so Serve cannot set Finished before the handle is stored, and
    // ReapLocked always finds a thread to join.
    wConnection.Thread = std::thread([this, &wConnection] { Serve(&wConnection); });
  }
}

void TSimHttpServer::NoteClosedPeersLocked() {
  for (TConnection& wConnection : FConnections) {
    if (wConnection.Fd < 0 || wConnection.CloseRecorded)
      continue;
    char wByte;
    // Peeking takes nothing from the serving thread, and MSG_DONTWAIT keeps the lock from being
    // held on a quiet client. Zero means the client closed; if unread bytes are still queued
    // before its FIN, the close is not noted yet.
    const ssize_t wPeeked = ::recv(wConnection.Fd, &wByte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (wPeeked == 0 || (wPeeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
      RecordCloseLocked(&wConnection);
  }
}

void TSimHttpServer::RecordCloseLocked(TConnection* pConnection) {
  // Both the accepting thread and the end of Serve report a close; the flag keeps it to one event.
  if (pConnection->CloseRecorded)
    return;
  pConnection->CloseRecorded = true;
  FEvents.push_back({TSimEventKind::Closed, pConnection->Number});
}

void TSimHttpServer::ReapLocked() {
  for (auto wIt = FConnections.begin(); wIt != FConnections.end();) {
    if (wIt->Finished) {
      wIt->Thread.join();  // it has left Serve already
      wIt = FConnections.erase(wIt);
    } else {
      ++wIt;
    }
  }
}

namespace {

enum class TReadResult { Request, Closed, Bad };

// Reads one request from the socket; pPending keeps bytes that arrived
// beyond it (a pipelined next request).
TReadResult ReadRequest(int pFd, QByteArray& pPending, TSimRequest& pRequest) {
  auto wReadMore = [&]() {
    char wBuffer[65536];
    for (;;) {
      const ssize_t wRead = ::recv(pFd, wBuffer, sizeof wBuffer, 0);
      if (wRead < 0 && errno == EINTR)
        continue;
      if (wRead <= 0)
        return false;
      pPending.append(wBuffer, wRead);
      return true;
    }
  };
  qsizetype wHeadEnd;
  // Searched before the first read, since a pipelined request may already be whole in pPending.
  while ((wHeadEnd = pPending.indexOf("\r\n\r\n")) < 0) {
    if (pPending.size() > cMaxHeaderBytes)
      return TReadResult::Bad;
    if (!wReadMore())
      return TReadResult::Closed;
  }
  const QByteArray wHead = pPending.left(wHeadEnd);
  const QList<QByteArray> wLines = wHead.split('\n');
  const QList<QByteArray> wRequestLine = wLines.front().trimmed().split(' ');
  if (wRequestLine.size() != 3)
    return TReadResult::Bad;
  pRequest.Method = wRequestLine[0];
  pRequest.Target = wRequestLine[1];
  pRequest.Version = wRequestLine[2];
  pRequest.Headers.clear();
  for (qsizetype i = 1; i < wLines.size(); ++i) {
    QByteArray wLine = wLines[i];
    // The split at '\n' leaves the '\r' of each line end.
    if (wLine.endsWith('\r'))
      wLine.chop(1);
    const qsizetype wColon = wLine.indexOf(':');
    // Refuses a line without a colon as well as one with an empty name.
    if (wColon <= 0)
      return TReadResult::Bad;
    pRequest.Headers.push_back({wLine.left(wColon), wLine.mid(wColon + 1).trimmed()});
  }
  if (FindHeader(pRequest.Headers, "Transfer-Encoding"))
    return TReadResult::Bad;  // clients of this service send Content-Length
  qsizetype wBodySize = 0;
  if (const TSimHeader* wLength = FindHeader(pRequest.Headers, "Content-Length")) {
    bool wOk = false;
    wBodySize = wLength->Value.toLongLong(&wOk);
    if (!wOk || wBodySize < 0)
      return TReadResult::Bad;
  }
  // A head of 100 bytes, the 4 of the blank line and a body of 20 make 124; whatever lies beyond
  // stays in pPending for the next call.
  const qsizetype wTotal = wHeadEnd + 4 + wBodySize;
  while (pPending.size() < wTotal)
    if (!wReadMore())
      return TReadResult::Closed;
  pRequest.Raw = pPending.left(wTotal);
  pRequest.Body = pPending.mid(wHeadEnd + 4, wBodySize);
  pPending.remove(0, wTotal);
  return TReadResult::Request;
}

}  // namespace

// Says nothing more until the client gives up or the simulator stops.
void TSimHttpServer::WaitSilently(int pFd) {
  for (;;) {
    {
      std::lock_guard wGuard(FLock);
      if (FStopping)
        return;
    }
    pollfd wPoll{pFd, POLLIN, 0};
    // The short time limit brings the loop back to the stop flag at least about every 50 ms.
    const int wReady = ::poll(&wPoll, 1, 50);
    if (wReady < 0 && errno != EINTR)
      return;
    if (wReady > 0) {
      char wByte;
      const ssize_t wRead = ::recv(pFd, &wByte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (wRead == 0 || (wRead < 0 && errno != EAGAIN && errno != EINTR))
        return;  // the client closed
      if (wRead > 0) {
        // More from the client (a next request): read and ignore it.
        char wBuffer[4096];
        // Left unread, these bytes would make poll return at once each time and would hide the
        // client's close behind them.
        [[maybe_unused]] const ssize_t wIgnored = ::recv(pFd, wBuffer, sizeof wBuffer, MSG_DONTWAIT);
      }
    }
  }
}

void TSimHttpServer::Serve(TConnection* pConnection) {
  const int wFd = pConnection->Fd;
  QByteArray wPending;
  int wServed = 0;
  for (;;) {
    TSimRequest wRequest;
    const TReadResult wRead = ReadRequest(wFd, wPending, wRequest);
    // Also covers a client that leaves in the middle of a request; such a part is not recorded.
    if (wRead == TReadResult::Closed)
      break;
    TSimReply wReply;
    std::function<void()> wThen;
    QByteArray wVersion;
    {
      // Held over recording and handler together, so request numbers, events and the handler's
      // effects keep one order across the connections.
      std::lock_guard wGuard(FLock);
      if (wRead == TReadResult::Bad) {
        // A malformed request is neither recorded nor counted and does not reach the handler. The
        // connection closes after the reply, as the start of a next request can't be found.
        wReply = ErrorReply(400, "Bad Request", QStringLiteral("Hibás kérés"));
      } else {
        wRequest.Connection = pConnection->Number;
        FRequests.append(wRequest);
        ++FRequestCount;
        FEvents.push_back({TSimEventKind::Request, pConnection->Number});
        TSimAnswer wAnswer = FHandler(wRequest, FRequestCount, wServed > 0);
        wReply = std::move(wAnswer.Reply);
        wThen = std::move(wAnswer.Then);
        ++wServed;
      }
      wVersion = FReplyVersion;
    }
    // Run without the lock, so it may call methods that take it; with the mutex held that would
    // deadlock.
    if (wThen)
      wThen();

    if (wReply.DelayMs > 0) {
      std::unique_lock wGuard(FLock);
      // Waiting releases the lock, so other connections are served meanwhile, and Stop ends the
      // delay early.
      FWake.wait_for(wGuard, std::chrono::milliseconds(wReply.DelayMs), [this] { return FStopping; });
      if (FStopping)
        break;
    }
    if (wReply.Cut == TSimCut::BeforeReply)
      break;
    if (wReply.Silent) {
      WaitSilently(wFd);
      break;
    }

    const std::optional<QByteArray> wRequestConnection = wRequest.Header("Connection");
    bool wKeepAlive =
        wRead != TReadResult::Bad &&
        (wRequest.Version == "HTTP/1.1" ? !(wRequestConnection && HasToken(*wRequestConnection, "close"))
                                        : wRequestConnection && HasToken(*wRequestConnection, "keep-alive"));
    std::vector<TSimHeader> wHeaders = wReply.Headers;
    if (wReply.AutoHeaders) {
      if (!FindHeader(wHeaders, "Content-Type"))
        wHeaders.push_back({"Content-Type", cJsonType});
      if (!FindHeader(wHeaders, "Content-Length"))
        wHeaders.push_back({"Content-Length", QByteArray::number(wReply.Body.size())});
      if (!FindHeader(wHeaders, "Connection"))
        wHeaders.push_back({"Connection", wKeepAlive ? "keep-alive" : "close"});
    }
    // A scripted "Connection: close" overrules what the client asked for.
    if (const TSimHeader* wConnection = FindHeader(wHeaders, "Connection");
        wConnection && HasToken(wConnection->Value, "close"))
      wKeepAlive = false;
    if (!FindHeader(wHeaders, "Content-Length"))
      wKeepAlive = false;  // the body ends with the connection

    QByteArray wHead = wVersion + ' ' + QByteArray::number(wReply.Status);
    if (!wReply.StatusText.isEmpty())
      wHead += ' ' + wReply.StatusText;
    wHead += "\r\n";
    for (const TSimHeader& wHeader : wHeaders)
      wHead += wHeader.Name + ": " + wHeader.Value + "\r\n";
    wHead += "\r\n";

    if (wReply.Cut == TSimCut::InHeaders) {
      // A head of 120 bytes stops after 60, wherever in a line that falls.
      SendAll(wFd, wHead.constData(), wHead.size() / 2);
      break;
    }
    if (!SendAll(wFd, wHead.constData(), wHead.size()))
      break;
    if (wReply.Cut == TSimCut::InBody) {
      SendAll(wFd, wReply.Body.constData(), wReply.Body.size() / 2);
      break;
    }
    if (wReply.TrickleMs > 0) {
      // Clamped to the body: 40 asked of a body of 25 gives 25, and -1 gives the whole.
      const qsizetype wBytes =
          wReply.TrickleBytes < 0 ? wReply.Body.size() : std::min(wReply.TrickleBytes, wReply.Body.size());
      bool wSent = true;
      for (qsizetype i = 0; wSent && i < wBytes; ++i) {
        {
          std::unique_lock wGuard(FLock);
          // True only when the simulator stops; running out of time is the normal case and lets
          // the next byte go.
          if (FWake.wait_for(wGuard, std::chrono::milliseconds(wReply.TrickleMs), [this] { return FStopping; }))
            wSent = false;
        }
        wSent = wSent && SendAll(wFd, wReply.Body.constData() + i, 1);
      }
      if (!wSent)
        break;
      if (wBytes < wReply.Body.size()) {
        if (wReply.SilentAfterTrickle) {
          WaitSilently(wFd);
          break;
        }
        if (!SendAll(wFd, wReply.Body.constData() + wBytes, wReply.Body.size() - wBytes))
          break;
      }
      if (!wKeepAlive)
        break;
      // The body is out already, so the plain send below must be skipped.
      continue;
    }
    if (!SendAll(wFd, wReply.Body.constData(), wReply.Body.size()) || !wKeepAlive)
      break;
  }
  // Closing and clearing Fd under one lock keeps Stop and NoteClosedPeersLocked from using a
  // number the system may have given to another socket. After Finished is set the thread touches
  // its connection no more, so ReapLocked may join and erase it.
  std::lock_guard wGuard(FLock);
  RecordCloseLocked(pConnection);
  ::close(wFd);
  pConnection->Fd = -1;
  pConnection->Finished = true;
}
