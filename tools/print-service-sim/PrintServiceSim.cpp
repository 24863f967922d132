#include "tools/print-service-sim/PrintServiceSim.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

constexpr qsizetype cMaxHeaderBytes = 1 << 20;
const QByteArray cJsonType = "application/json; charset=utf-8";

bool SameName(QByteArrayView pLeft, QByteArrayView pRight) {
  return pLeft.compare(pRight, Qt::CaseInsensitive) == 0;
}

const TSimHeader* FindHeader(const std::vector<TSimHeader>& pHeaders, QByteArrayView pName) {
  for (const TSimHeader& wHeader : pHeaders)
    if (SameName(wHeader.Name, pName))
      return &wHeader;
  return nullptr;
}

// Connection tokens ("keep-alive", "close") of a header value.
bool HasToken(QByteArrayView pValue, QByteArrayView pToken) {
  for (const QByteArray& wPart : pValue.toByteArray().split(','))
    if (SameName(wPart.trimmed(), pToken))
      return true;
  return false;
}

// --- JSON text ---

using TJsonWriterBase = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteString(TJsonWriterBase& pWriter, const QString& pText) {
  const QByteArray wUtf8 = pText.toUtf8();
  pWriter.String(wUtf8.constData(), static_cast<rapidjson::SizeType>(wUtf8.size()));
}

QByteArray WriterText(const rapidjson::StringBuffer& pBuffer) {
  return QByteArray(pBuffer.GetString(), static_cast<qsizetype>(pBuffer.GetSize()));
}

QByteArray JsonString(const QString& pText) {
  rapidjson::StringBuffer wBuffer;
  TJsonWriterBase wWriter(wBuffer);
  WriteString(wWriter, pText);
  return WriterText(wBuffer);
}

QString StringMember(const rapidjson::Value& pObject, const char* pName, bool& pOk) {
  const auto wMember = pObject.FindMember(pName);
  if (wMember == pObject.MemberEnd() || !wMember->value.IsString()) {
    pOk = false;
    return {};
  }
  return QString::fromUtf8(wMember->value.GetString(), wMember->value.GetStringLength());
}

// "0," ... "255," for the download replies, which run to several MB.
const std::array<QByteArray, 256>& ByteTexts() {
  static const std::array<QByteArray, 256> wTexts = [] {
    std::array<QByteArray, 256> wResult;
    for (int i = 0; i < 256; ++i)
      wResult[size_t(i)] = QByteArray::number(i) + ',';
    return wResult;
  }();
  return wTexts;
}

QByteArray DownloadBody(const TSimCard& pCard) {
  QByteArray wBody;
  wBody.reserve(pCard.Bytes.size() * 4 + pCard.FileName.size() * 3 + 80);
  wBody += "{\"result\":{\"fileName\":";
  wBody += JsonString(pCard.FileName);
  wBody += ",\"file\":{\"type\":\"Buffer\",\"data\":[";
  const auto& wTexts = ByteTexts();
  for (char wByte : pCard.Bytes)
    wBody += wTexts[static_cast<unsigned char>(wByte)];
  if (!pCard.Bytes.isEmpty())
    wBody.chop(1);
  wBody += "]}}}";
  return wBody;
}

TSimReply JsonReply(int pStatus, const QByteArray& pStatusText, const QByteArray& pBody) {
  TSimReply wReply;
  wReply.Status = pStatus;
  wReply.StatusText = pStatusText;
  wReply.Body = pBody;
  return wReply;
}

TSimReply ErrorReply(int pStatus, const QByteArray& pStatusText, const QString& pError) {
  return JsonReply(pStatus, pStatusText, SimErrorBody(pStatus, pError));
}

QByteArray NewSessionId() {
  static std::mt19937_64 wRandom{std::random_device{}()};
  static std::mutex wLock;
  std::lock_guard wGuard(wLock);
  return QByteArray::number(quint64(wRandom()), 16).rightJustified(16, '0') +
         QByteArray::number(quint64(wRandom()), 16).rightJustified(16, '0');
}

bool SendAll(int pFd, const char* pData, qsizetype pSize) {
  while (pSize > 0) {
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

QByteArray SimErrorBody(int pCode, const QString& pError) {
  rapidjson::StringBuffer wBuffer;
  TJsonWriterBase wWriter(wBuffer);
  wWriter.StartObject();
  wWriter.Key("result");
  wWriter.StartObject();
  wWriter.Key("errorCode");
  wWriter.Int(pCode);
  wWriter.Key("error");
  WriteString(wWriter, pError);
  wWriter.EndObject();
  wWriter.EndObject();
  return WriterText(wBuffer);
}

QByteArray TSimRequest::Path() const {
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

// ---------------------------------------------------------------------------

struct TPrintServiceSim::TImpl {
  struct TConnection {
    int Fd = -1;
    int Number = 0;
    bool CloseRecorded = false;
    bool Finished = false;
    std::thread Thread;
  };
  struct TScriptEntry {
    QByteArray Path;
    QByteArray Method;
    TSimReply Reply;
    TSimRepeat Repeat;
  };
  struct TCardState {
    TSimCard Card;
    int PrintedCount = 0;
  };

  mutable std::mutex FLock;
  std::condition_variable FWake;  // delays wait on it so that Stop cuts them short
  bool FStopping = false;

  int FListenFd = -1;
  std::array<int, 2> FWakePipe{-1, -1};
  uint16_t FPort = 0;
  std::thread FAcceptThread;
  std::list<TConnection> FConnections;
  int FConnectionCount = 0;
  int FRequestCount = 0;  // not reset by ClearRecording

  QString FBasePath;
  QString FUnic = QString::fromLatin1(DefaultUnic);
  QByteArray FReplyVersion = "HTTP/1.1";

  std::vector<TSimOperator> FOperators;
  std::vector<TSimUser> FUsers;
  std::vector<TCardState> FCards;
  int FListLimit = 0;
  QStringList FPrintedIds;
  std::map<QByteArray, QString> FSessions;  // session id -> operator login
  std::function<void(const QString&)> FOnPrinted;

  QList<TSimRequest> FRequests;
  std::vector<TSimEvent> FEvents;
  std::vector<TScriptEntry> FScripts;

  struct TFaultMode {
    std::mt19937_64 Random;
    double Rate;
    int MinDelayMs;
    int MaxDelayMs;
  };
  std::optional<TFaultMode> FFaultMode;
  bool FStalls = false;
  std::vector<TSimFaultRecord> FFaultRecords;

  void AcceptLoop();
  void Serve(TConnection* pConnection);
  void WaitSilently(int pFd);
  void NoteClosedPeersLocked();
  void RecordCloseLocked(TConnection* pConnection);
  void ReapLocked();

  TSimReply Answer(const TSimRequest& pRequest, bool pReused, std::vector<QString>& pPrinted);
  TSimReply FaultyAnswer(const TSimRequest& pRequest, bool pReused, std::vector<QString>& pPrinted);
  TSimReply Route(const TSimRequest& pRequest, std::vector<QString>& pPrinted);
  const TSimOperator* SessionOperatorLocked(const TSimRequest& pRequest) const;
  TSimReply Login(const TSimRequest& pRequest);
  TSimReply Users(const TSimOperator& pOperator) const;
  TSimReply WaitingCards(const TSimRequest& pRequest) const;
  TSimReply Download(const QString& pId) const;
  TSimReply MarkPrinted(const QString& pId, std::vector<QString>& pPrinted);
  TCardState* FindCardLocked(const QString& pId);
  const TCardState* FindCardLocked(const QString& pId) const { return const_cast<TImpl*>(this)->FindCardLocked(pId); }
};

TPrintServiceSim::TPrintServiceSim() : FImpl(std::make_unique<TImpl>()) {}

TPrintServiceSim::~TPrintServiceSim() {
  Stop();
}

void TPrintServiceSim::Start(uint16_t pPort) {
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
    const std::string wError = std::strerror(errno);
    ::close(wFd);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(pPort) + ": " + wError);
  }
  socklen_t wLength = sizeof wAddress;
  ::getsockname(wFd, reinterpret_cast<sockaddr*>(&wAddress), &wLength);
  if (::pipe2(FImpl->FWakePipe.data(), O_CLOEXEC) != 0) {
    ::close(wFd);
    throw std::runtime_error("pipe failed");
  }
  {
    std::lock_guard wGuard(FImpl->FLock);
    FImpl->FListenFd = wFd;
    FImpl->FPort = ntohs(wAddress.sin_port);
    FImpl->FStopping = false;
  }
  FImpl->FAcceptThread = std::thread([this] { FImpl->AcceptLoop(); });
}

void TPrintServiceSim::Stop() {
  if (!FImpl->FAcceptThread.joinable())
    return;
  {
    std::lock_guard wGuard(FImpl->FLock);
    FImpl->FStopping = true;
  }
  FImpl->FWake.notify_all();
  const char wByte = 0;
  [[maybe_unused]] ssize_t wIgnored = ::write(FImpl->FWakePipe[1], &wByte, 1);
  FImpl->FAcceptThread.join();

  std::list<TImpl::TConnection> wConnections;
  {
    std::lock_guard wGuard(FImpl->FLock);
    for (TImpl::TConnection& wConnection : FImpl->FConnections)
      if (wConnection.Fd >= 0)
        ::shutdown(wConnection.Fd, SHUT_RDWR);
    wConnections.splice(wConnections.end(), FImpl->FConnections);
  }
  for (TImpl::TConnection& wConnection : wConnections)
    if (wConnection.Thread.joinable())
      wConnection.Thread.join();

  std::lock_guard wGuard(FImpl->FLock);
  ::close(FImpl->FListenFd);
  ::close(FImpl->FWakePipe[0]);
  ::close(FImpl->FWakePipe[1]);
  FImpl->FListenFd = -1;
  FImpl->FWakePipe = {-1, -1};
  FImpl->FPort = 0;
}

bool TPrintServiceSim::Running() const {
  return FImpl->FAcceptThread.joinable();
}

uint16_t TPrintServiceSim::Port() const {
  std::lock_guard wGuard(FImpl->FLock);
  return FImpl->FPort;
}

QString TPrintServiceSim::Origin() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(Port());
}

QString TPrintServiceSim::BaseUrl() const {
  return Origin() + BasePath();
}

void TPrintServiceSim::SetBasePath(const QString& pPath) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FBasePath = pPath;
}

QString TPrintServiceSim::BasePath() const {
  std::lock_guard wGuard(FImpl->FLock);
  return FImpl->FBasePath;
}

void TPrintServiceSim::SetUnic(const QString& pUnic) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FUnic = pUnic;
}

void TPrintServiceSim::SetReplyVersion(const QByteArray& pVersion) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FReplyVersion = pVersion;
}

void TPrintServiceSim::AddOperator(const TSimOperator& pOperator) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FOperators.push_back(pOperator);
}

void TPrintServiceSim::AddUser(const TSimUser& pUser) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FUsers.push_back(pUser);
}

void TPrintServiceSim::AddCard(const TSimCard& pCard) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FCards.push_back({pCard, 0});
}

void TPrintServiceSim::SetListLimit(int pLimit) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FListLimit = pLimit;
}

void TPrintServiceSim::ClearData() {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FOperators.clear();
  FImpl->FUsers.clear();
  FImpl->FCards.clear();
  FImpl->FPrintedIds.clear();
  FImpl->FSessions.clear();
}

bool TPrintServiceSim::IsPrinted(const QString& pId) const {
  return PrintedCount(pId) > 0;
}

int TPrintServiceSim::PrintedCount(const QString& pId) const {
  std::lock_guard wGuard(FImpl->FLock);
  const TImpl::TCardState* wCard = FImpl->FindCardLocked(pId);
  return wCard ? wCard->PrintedCount : 0;
}

QStringList TPrintServiceSim::PrintedIds() const {
  std::lock_guard wGuard(FImpl->FLock);
  return FImpl->FPrintedIds;
}

void TPrintServiceSim::SetOnPrinted(std::function<void(const QString&)> pHandler) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FOnPrinted = std::move(pHandler);
}

QList<TSimRequest> TPrintServiceSim::Requests() const {
  std::lock_guard wGuard(FImpl->FLock);
  return FImpl->FRequests;
}

std::optional<TSimRequest> TPrintServiceSim::LastRequest() const {
  std::lock_guard wGuard(FImpl->FLock);
  if (FImpl->FRequests.isEmpty())
    return std::nullopt;
  return FImpl->FRequests.back();
}

std::vector<TSimEvent> TPrintServiceSim::Events() const {
  std::lock_guard wGuard(FImpl->FLock);
  return FImpl->FEvents;
}

int TPrintServiceSim::ConnectionCount() const {
  std::lock_guard wGuard(FImpl->FLock);
  return FImpl->FConnectionCount;
}

void TPrintServiceSim::ClearRecording() {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FRequests.clear();
  FImpl->FEvents.clear();
}

void TPrintServiceSim::Script(const QByteArray& pPath, const TSimReply& pReply, TSimRepeat pRepeat,
                              const QByteArray& pMethod) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FScripts.push_back({pPath, pMethod, pReply, pRepeat});
}

void TPrintServiceSim::ClearScripts() {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FScripts.clear();
}

void TPrintServiceSim::SetFaults(uint64_t pSeed, double pRate, int pMinDelayMs, int pMaxDelayMs) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FFaultMode = TImpl::TFaultMode{std::mt19937_64(pSeed), pRate, pMinDelayMs, std::max(pMinDelayMs, pMaxDelayMs)};
}

void TPrintServiceSim::SetStalls(bool pOn) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FStalls = pOn;
}

void TPrintServiceSim::ClearFaults() {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FFaultMode.reset();
}

std::vector<TSimFaultRecord> TPrintServiceSim::TakeFaults() {
  std::lock_guard wGuard(FImpl->FLock);
  return std::exchange(FImpl->FFaultRecords, {});
}

const char* SimFaultName(TSimFault pFault) {
  switch (pFault) {
    case TSimFault::ServerError: return "5xx";
    case TSimFault::ClientError: return "4xx";
    case TSimFault::Redirect: return "302";
    case TSimFault::CutBeforeReply: return "no reply";
    case TSimFault::CutInHeaders: return "cut in headers";
    case TSimFault::CutInBody: return "cut in body";
    case TSimFault::Garbage: return "garbage";
    case TSimFault::TruncatedJson: return "truncated JSON";
    case TSimFault::Slow: return "slow";
    case TSimFault::Silence: return "silence";
    case TSimFault::Trickle: return "trickle";
  }
  return "?";
}

// --- connections ---

void TPrintServiceSim::TImpl::AcceptLoop() {
  for (;;) {
    std::array<pollfd, 2> wPoll{{{FListenFd, POLLIN, 0}, {FWakePipe[0], POLLIN, 0}}};
    if (::poll(wPoll.data(), wPoll.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (wPoll[1].revents != 0)
      return;
    const int wFd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (wFd < 0)
      continue;
    const int wOne = 1;  // head and body go in separate writes
    ::setsockopt(wFd, IPPROTO_TCP, TCP_NODELAY, &wOne, sizeof wOne);
    std::lock_guard wGuard(FLock);
    if (FStopping) {
      ::close(wFd);
      return;
    }
    ReapLocked();
    // A client that closes one connection and then opens the next has its
    // FIN queued before this accept; noting it now keeps the event order
    // independent of how the serving threads are scheduled.
    NoteClosedPeersLocked();
    TConnection& wConnection = FConnections.emplace_back();
    wConnection.Fd = wFd;
    wConnection.Number = ++FConnectionCount;
    FEvents.push_back({TSimEventKind::Opened, wConnection.Number});
    wConnection.Thread = std::thread([this, &wConnection] { Serve(&wConnection); });
  }
}

void TPrintServiceSim::TImpl::NoteClosedPeersLocked() {
  for (TConnection& wConnection : FConnections) {
    if (wConnection.Fd < 0 || wConnection.CloseRecorded)
      continue;
    char wByte;
    const ssize_t wPeeked = ::recv(wConnection.Fd, &wByte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (wPeeked == 0 || (wPeeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
      RecordCloseLocked(&wConnection);
  }
}

void TPrintServiceSim::TImpl::RecordCloseLocked(TConnection* pConnection) {
  if (pConnection->CloseRecorded)
    return;
  pConnection->CloseRecorded = true;
  FEvents.push_back({TSimEventKind::Closed, pConnection->Number});
}

void TPrintServiceSim::TImpl::ReapLocked() {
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
    if (wLine.endsWith('\r'))
      wLine.chop(1);
    const qsizetype wColon = wLine.indexOf(':');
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
void TPrintServiceSim::TImpl::WaitSilently(int pFd) {
  for (;;) {
    {
      std::lock_guard wGuard(FLock);
      if (FStopping)
        return;
    }
    pollfd wPoll{pFd, POLLIN, 0};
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
        [[maybe_unused]] const ssize_t wIgnored = ::recv(pFd, wBuffer, sizeof wBuffer, MSG_DONTWAIT);
      }
    }
  }
}

void TPrintServiceSim::TImpl::Serve(TConnection* pConnection) {
  const int wFd = pConnection->Fd;
  QByteArray wPending;
  int wServed = 0;
  for (;;) {
    TSimRequest wRequest;
    const TReadResult wRead = ReadRequest(wFd, wPending, wRequest);
    if (wRead == TReadResult::Closed)
      break;
    TSimReply wReply;
    std::vector<QString> wPrinted;
    QByteArray wVersion;
    std::function<void(const QString&)> wOnPrinted;
    {
      std::lock_guard wGuard(FLock);
      if (wRead == TReadResult::Bad) {
        wReply = ErrorReply(400, "Bad Request", QStringLiteral("Hibás kérés"));
      } else {
        wRequest.Connection = pConnection->Number;
        FRequests.append(wRequest);
        ++FRequestCount;
        FEvents.push_back({TSimEventKind::Request, pConnection->Number});
        wReply = Answer(wRequest, wServed > 0, wPrinted);
        ++wServed;
      }
      wVersion = FReplyVersion;
      wOnPrinted = FOnPrinted;
    }
    if (wOnPrinted)
      for (const QString& wId : wPrinted)
        wOnPrinted(wId);

    if (wReply.DelayMs > 0) {
      std::unique_lock wGuard(FLock);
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
      const qsizetype wBytes =
          wReply.TrickleBytes < 0 ? wReply.Body.size() : std::min(wReply.TrickleBytes, wReply.Body.size());
      bool wSent = true;
      for (qsizetype i = 0; wSent && i < wBytes; ++i) {
        {
          std::unique_lock wGuard(FLock);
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
      continue;
    }
    if (!SendAll(wFd, wReply.Body.constData(), wReply.Body.size()) || !wKeepAlive)
      break;
  }
  std::lock_guard wGuard(FLock);
  RecordCloseLocked(pConnection);
  ::close(wFd);
  pConnection->Fd = -1;
  pConnection->Finished = true;
}

// --- the service ---

TSimReply TPrintServiceSim::TImpl::Answer(const TSimRequest& pRequest, bool pReused, std::vector<QString>& pPrinted) {
  const QByteArray wPath = pRequest.Path();
  for (auto wIt = FScripts.begin(); wIt != FScripts.end(); ++wIt) {
    if (wIt->Path != wPath || (!wIt->Method.isEmpty() && wIt->Method != pRequest.Method))
      continue;
    TSimReply wReply = wIt->Reply;
    if (wIt->Repeat == TSimRepeat::Once)
      FScripts.erase(wIt);
    return wReply;
  }
  if (FFaultMode)
    return FaultyAnswer(pRequest, pReused, pPrinted);
  return Route(pRequest, pPrinted);
}

TSimReply TPrintServiceSim::TImpl::FaultyAnswer(const TSimRequest& pRequest, bool pReused,
                                                std::vector<QString>& pPrinted) {
  std::mt19937_64& wRandom = FFaultMode->Random;
  auto wPick = [&wRandom](int pCount) { return std::uniform_int_distribution<int>(0, pCount - 1)(wRandom); };
  if (std::uniform_real_distribution<double>(0, 1)(wRandom) >= FFaultMode->Rate)
    return Route(pRequest, pPrinted);

  TSimFaultRecord wRecord;
  wRecord.RequestIndex = FRequestCount;
  wRecord.Connection = pRequest.Connection;
  wRecord.ReusedConnection = pReused;
  wRecord.Method = pRequest.Method;
  wRecord.Path = pRequest.Path();
  wRecord.Fault = static_cast<TSimFault>(wPick(int(FStalls ? TSimFault::Trickle : TSimFault::Slow) + 1));
  TSimReply wReply;
  switch (wRecord.Fault) {
    case TSimFault::ServerError: {
      static const std::pair<int, QByteArray> cStatus[] = {
          {500, "Internal Server Error"}, {502, "Bad Gateway"}, {503, "Service Unavailable"}};
      const auto& [wCode, wText] = cStatus[wPick(3)];
      if (wPick(2) == 0) {
        wReply = ErrorReply(wCode, wText, QStringLiteral("Belső hiba"));
      } else {
        wReply = JsonReply(wCode, wText,
                           "<html><body><h1>" + QByteArray::number(wCode) + ' ' + wText + "</h1></body></html>");
        wReply.Headers.push_back({"Content-Type", "text/html; charset=utf-8"});
      }
      break;
    }
    case TSimFault::ClientError: {
      static const std::pair<int, QByteArray> cStatus[] = {
          {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"}};
      const auto& [wCode, wText] = cStatus[wPick(4)];
      wReply = ErrorReply(wCode, wText, QStringLiteral("Elutasítva"));
      break;
    }
    case TSimFault::Redirect:
      wReply = JsonReply(302, "Found", QByteArray());
      wReply.Headers.push_back({"Location", "http://127.0.0.1:9/elsewhere"});
      break;
    case TSimFault::CutBeforeReply: wReply.Cut = TSimCut::BeforeReply; break;
    case TSimFault::CutInHeaders:
    case TSimFault::CutInBody:
      wReply = Route(pRequest, pPrinted);
      wReply.Cut = wRecord.Fault == TSimFault::CutInHeaders ? TSimCut::InHeaders : TSimCut::InBody;
      wRecord.Handled = true;
      break;
    case TSimFault::Garbage: {
      static const QByteArray cBodies[] = {"<html><body>Service Unavailable</body></html>", "{{{", "",
                                           QByteArray("\x00\xFF\xFEgarbage\x00", 11), "null x"};
      wReply = JsonReply(200, "OK", cBodies[wPick(5)]);
      break;
    }
    case TSimFault::TruncatedJson:
      wReply = Route(pRequest, pPrinted);
      wReply.Body.truncate(wReply.Body.size() / 2);
      wRecord.Handled = true;
      break;
    case TSimFault::Slow:
      wReply = Route(pRequest, pPrinted);
      wReply.DelayMs = std::uniform_int_distribution<int>(FFaultMode->MinDelayMs, FFaultMode->MaxDelayMs)(wRandom);
      wRecord.Handled = true;
      break;
    case TSimFault::Silence: wReply.Silent = true; break;
    case TSimFault::Trickle:
      // Bytes that keep coming, each well within any stall time-out.
      wReply = Route(pRequest, pPrinted);
      wReply.TrickleMs = 25;
      wReply.TrickleBytes = 40;
      wRecord.Handled = true;
      break;
  }
  const bool wNoStatus = wReply.Cut == TSimCut::BeforeReply || wReply.Cut == TSimCut::InHeaders || wReply.Silent;
  wRecord.Status = wNoStatus ? 0 : wReply.Status;
  if (!wRecord.Handled)
    wRecord.Body = wReply.Body;
  wRecord.DelayMs = wReply.DelayMs;
  FFaultRecords.push_back(wRecord);
  return wReply;
}

TSimReply TPrintServiceSim::TImpl::Route(const TSimRequest& pRequest, std::vector<QString>& pPrinted) {
  const QString wPath = QString::fromUtf8(pRequest.Path());
  if (!wPath.startsWith(FBasePath))
    return ErrorReply(404, "Not Found", QStringLiteral("Nincs ilyen útvonal"));
  const QString wRoute = wPath.mid(FBasePath.size());
  const bool wPost = pRequest.Method == "POST";
  const bool wGet = pRequest.Method == "GET";

  if (wRoute == u"/auth/login" && wPost)
    return Login(pRequest);
  if (!wRoute.startsWith(u"/api/"))
    return ErrorReply(404, "Not Found", QStringLiteral("Nincs ilyen útvonal"));

  const TSimOperator* wOperator = SessionOperatorLocked(pRequest);
  if (!wOperator)
    return ErrorReply(401, "Unauthorized", QStringLiteral("Nincs bejelentkezve"));

  static const QString cController = QStringLiteral("/api/print-controller/");
  static const QString cDownload = QStringLiteral("/api/attachments/download/");
  static const QString cPrinted = QStringLiteral("/printed");
  if (wRoute == u"/api/print-controller/get-users" && wGet)
    return Users(*wOperator);
  if (wRoute == u"/api/print-controller/get-ehic" && wPost)
    return WaitingCards(pRequest);
  if (wRoute.startsWith(cDownload) && wGet)
    return Download(wRoute.mid(cDownload.size()));
  if (wRoute.startsWith(cController) && wRoute.endsWith(cPrinted) && wPost &&
      wRoute.size() > cController.size() + cPrinted.size())
    return MarkPrinted(wRoute.mid(cController.size(), wRoute.size() - cController.size() - cPrinted.size()), pPrinted);
  return ErrorReply(404, "Not Found", QStringLiteral("Nincs ilyen útvonal"));
}

const TSimOperator* TPrintServiceSim::TImpl::SessionOperatorLocked(const TSimRequest& pRequest) const {
  for (const TSimHeader& wHeader : pRequest.Headers) {
    if (!SameName(wHeader.Name, "Cookie"))
      continue;
    for (const QByteArray& wPair : wHeader.Value.split(';')) {
      const QByteArray wTrimmed = wPair.trimmed();
      const qsizetype wEquals = wTrimmed.indexOf('=');
      if (wEquals < 0 || wTrimmed.left(wEquals) != SessionCookieName)
        continue;
      const auto wSession = FSessions.find(wTrimmed.mid(wEquals + 1));
      if (wSession == FSessions.end())
        continue;
      for (const TSimOperator& wOperator : FOperators)
        if (wOperator.Login == wSession->second)
          return &wOperator;
    }
  }
  return nullptr;
}

TSimReply TPrintServiceSim::TImpl::Login(const TSimRequest& pRequest) {
  rapidjson::Document wDocument;
  wDocument.Parse(pRequest.Body.constData(), size_t(pRequest.Body.size()));
  if (wDocument.HasParseError() || !wDocument.IsObject())
    return ErrorReply(400, "Bad Request", QStringLiteral("Hibás kérés"));
  bool wOk = true;
  const QString wUser = StringMember(wDocument, "username", wOk);
  const QString wPassword = StringMember(wDocument, "password", wOk);
  const QString wUnic = StringMember(wDocument, "unic", wOk);
  if (!wOk)
    return ErrorReply(400, "Bad Request", QStringLiteral("Hiányzó adat a bejelentkezésben"));
  if (wUnic != FUnic)
    return ErrorReply(401, "Unauthorized", QStringLiteral("Ismeretlen kliens"));
  for (const TSimOperator& wOperator : FOperators) {
    if (wOperator.Login != wUser || wOperator.Password != wPassword)
      continue;
    const QByteArray wSession = NewSessionId();
    FSessions[wSession] = wOperator.Login;
    rapidjson::StringBuffer wBuffer;
    TJsonWriterBase wWriter(wBuffer);
    wWriter.StartObject();
    wWriter.Key("result");
    wWriter.StartObject();
    wWriter.Key("username");
    WriteString(wWriter, wOperator.Login);
    wWriter.Key("fullname");
    WriteString(wWriter, wOperator.FullName);
    wWriter.Key("organization");
    WriteString(wWriter, wOperator.Organization);
    wWriter.EndObject();
    wWriter.EndObject();
    TSimReply wReply = JsonReply(200, "OK", WriterText(wBuffer));
    wReply.Headers.push_back({"Set-Cookie", QByteArray(SessionCookieName) + '=' + wSession + "; Path=/; HttpOnly"});
    return wReply;
  }
  return ErrorReply(401, "Unauthorized", QStringLiteral("Hibás felhasználónév vagy jelszó"));
}

TSimReply TPrintServiceSim::TImpl::Users(const TSimOperator& pOperator) const {
  rapidjson::StringBuffer wBuffer;
  TJsonWriterBase wWriter(wBuffer);
  wWriter.StartObject();
  wWriter.Key("result");
  wWriter.StartArray();
  for (const TSimUser& wUser : FUsers) {
    if (!wUser.Organization.isEmpty() && wUser.Organization != pOperator.Organization)
      continue;
    wWriter.StartObject();
    wWriter.Key("username");
    WriteString(wWriter, wUser.UserName);
    wWriter.Key("full_name");
    WriteString(wWriter, wUser.FullName);
    wWriter.EndObject();
  }
  wWriter.EndArray();
  wWriter.EndObject();
  return JsonReply(200, "OK", WriterText(wBuffer));
}

TSimReply TPrintServiceSim::TImpl::WaitingCards(const TSimRequest& pRequest) const {
  rapidjson::Document wDocument;
  wDocument.Parse(pRequest.Body.constData(), size_t(pRequest.Body.size()));
  if (wDocument.HasParseError() || !wDocument.IsObject())
    return ErrorReply(400, "Bad Request", QStringLiteral("Hibás kérés"));
  const rapidjson::Value& wRoot = wDocument;
  const auto wMonitored = wRoot.FindMember("monitoredUsers");
  if (wMonitored == wRoot.MemberEnd() || !wMonitored->value.IsArray())
    return ErrorReply(400, "Bad Request", QStringLiteral("Hiányzó monitoredUsers"));
  std::set<QString> wUserNames;
  for (const rapidjson::Value& wUser : wMonitored->value.GetArray()) {
    if (!wUser.IsObject())
      continue;
    bool wOk = true;
    const QString wName = StringMember(wUser, "username", wOk);
    if (wOk)
      wUserNames.insert(wName);
  }
  rapidjson::StringBuffer wBuffer;
  TJsonWriterBase wWriter(wBuffer);
  wWriter.StartObject();
  wWriter.Key("result");
  wWriter.StartArray();
  int wListed = 0;
  for (const TCardState& wState : FCards) {
    if (wState.PrintedCount > 0 || !wUserNames.contains(wState.Card.Owner))
      continue;
    if (FListLimit > 0 && wListed++ >= FListLimit)
      break;
    wWriter.StartObject();
    wWriter.Key("document_attachment_id");
    const QByteArray wId = wState.Card.Id.toUtf8();
    if (wState.Card.NumericId)
      wWriter.RawValue(wId.constData(), size_t(wId.size()), rapidjson::kNumberType);
    else
      wWriter.String(wId.constData(), static_cast<rapidjson::SizeType>(wId.size()));
    wWriter.EndObject();
  }
  wWriter.EndArray();
  wWriter.EndObject();
  return JsonReply(200, "OK", WriterText(wBuffer));
}

TSimReply TPrintServiceSim::TImpl::Download(const QString& pId) const {
  const TCardState* wCard = FindCardLocked(pId);
  if (!wCard)
    return ErrorReply(404, "Not Found", QStringLiteral("Nincs ilyen csatolmány: %1").arg(pId));
  return JsonReply(200, "OK", DownloadBody(wCard->Card));
}

TSimReply TPrintServiceSim::TImpl::MarkPrinted(const QString& pId, std::vector<QString>& pPrinted) {
  TCardState* wCard = FindCardLocked(pId);
  if (!wCard)
    return ErrorReply(404, "Not Found", QStringLiteral("Nincs ilyen csatolmány: %1").arg(pId));
  ++wCard->PrintedCount;
  FPrintedIds.append(pId);
  pPrinted.push_back(pId);
  return JsonReply(200, "OK", "{\"result\":{\"printed\":true}}");
}

TPrintServiceSim::TImpl::TCardState* TPrintServiceSim::TImpl::FindCardLocked(const QString& pId) {
  for (TCardState& wState : FCards)
    if (wState.Card.Id == pId)
      return &wState;
  return nullptr;
}
