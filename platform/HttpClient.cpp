#include "platform/HttpClient.h"

#include "platform/AnsiCodePage.h"
#include "platform/WaitHook.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>

#include <optional>
#include <utility>

namespace {

void EnsureCurlGlobal() {
  static const bool wDone = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  if (!wDone)
    throw TException(QStringLiteral("libcurl could not be initialised"));
}

// --- owning wrappers of the curl handles ---

struct TCurlEasyDeleter {
  void operator()(CURL* pHandle) const noexcept { curl_easy_cleanup(pHandle); }
};
using TCurlEasy = std::unique_ptr<CURL, TCurlEasyDeleter>;

struct TCurlMultiDeleter {
  void operator()(CURLM* pHandle) const noexcept { curl_multi_cleanup(pHandle); }
};
using TCurlMulti = std::unique_ptr<CURLM, TCurlMultiDeleter>;

struct TCurlShareDeleter {
  void operator()(CURLSH* pHandle) const noexcept { curl_share_cleanup(pHandle); }
};
using TCurlShare = std::unique_ptr<CURLSH, TCurlShareDeleter>;

class TCurlSlist {
public:
  TCurlSlist() = default;
  explicit TCurlSlist(curl_slist* pList) : FList(pList) {}
  ~TCurlSlist() { curl_slist_free_all(FList); }
  TCurlSlist(const TCurlSlist&) = delete;
  TCurlSlist& operator=(const TCurlSlist&) = delete;

  void Append(const QByteArray& pLine) {
    curl_slist* wList = curl_slist_append(FList, pLine.constData());
    if (!wList)
      throw TException(QStringLiteral("Out of memory"));
    FList = wList;
  }
  curl_slist* Get() const { return FList; }

private:
  curl_slist* FList = nullptr;
};

// The connection cache lives in a share handle so that dropping the share
// closes every connection at once; curl itself only closes surplus
// connections after the next transfer.
TCurlShare NewConnectionCache() {
  TCurlShare wShare(curl_share_init());
  if (!wShare || curl_share_setopt(wShare.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK)
    throw TException(QStringLiteral("libcurl share handle could not be created"));
  return wShare;
}

void Check(CURLcode pCode) {
  if (pCode != CURLE_OK)
    throw TException(QString::fromUtf8(curl_easy_strerror(pCode)));
}

template <typename T>
void SetOption(CURL* pHandle, CURLoption pOption, T pValue) {
  Check(curl_easy_setopt(pHandle, pOption, pValue));
}

// The URL as it goes to curl: an empty query is dropped, and an address
// without a scheme is refused rather than completed by curl's guessing.
QByteArray WireUrl(const QString& pUrl) {
  static const QRegularExpression cScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
  if (!cScheme.match(pUrl).hasMatch())
    throw EHttpTransportError(QString::fromUtf8(curl_easy_strerror(CURLE_URL_MALFORMAT)));
  QString wUrl = pUrl;
  const qsizetype wQuery = wUrl.indexOf(u'?');
  if (wQuery >= 0 && (wQuery + 1 == wUrl.size() || wUrl[wQuery + 1] == u'#'))
    wUrl.remove(wQuery, 1);
  return wUrl.toUtf8();
}

QByteArray HeaderLine(const char* pName, const QString& pValue) {
  // "Name:" with nothing after it also keeps curl from sending its own default.
  return pValue.isEmpty() ? QByteArray(pName) + ':' : QByteArray(pName) + ": " + pValue.toUtf8();
}

QString ContentTypeValue(const THttpRequestSettings& pSettings) {
  if (pSettings.ContentType.isEmpty() || pSettings.CharSet.isEmpty() ||
      pSettings.ContentType.contains(QStringLiteral("charset="), Qt::CaseInsensitive))
    return pSettings.ContentType;
  return pSettings.ContentType + QStringLiteral("; charset=") + pSettings.CharSet;
}

QString CharsetOf(const QString& pContentType) {
  for (const QString& wParameter : pContentType.split(u';').mid(1)) {
    const qsizetype wEquals = wParameter.indexOf(u'=');
    if (wEquals < 0 || wParameter.left(wEquals).trimmed().compare(u"charset", Qt::CaseInsensitive) != 0)
      continue;
    QString wValue = wParameter.mid(wEquals + 1).trimmed();
    if (wValue.size() >= 2 && wValue.startsWith(u'"') && wValue.endsWith(u'"'))
      wValue = wValue.mid(1, wValue.size() - 2);
    return wValue.toLower();
  }
  return {};
}

QString DecodeUtf16(const QByteArray& pBody, bool pBigEndian) {
  QStringDecoder wDecoder(pBigEndian ? QStringConverter::Utf16BE : QStringConverter::Utf16LE);
  return wDecoder.decode(pBody);
}

// A proxy as curl takes it: the address without its user part, the
// credentials apart, and host:port for messages.
struct TProxy {
  QByteArray Url;
  QByteArray User;
  QByteArray Password;
  QString Where;
};

std::optional<TProxy> ParseProxy(const QString& pText) {
  QString wText = pText.trimmed();
  if (wText.isEmpty())
    return std::nullopt;
  if (!wText.contains(QStringLiteral("://")))
    wText.prepend(QStringLiteral("http://"));
  const QUrl wUrl(wText, QUrl::TolerantMode);
  if (!wUrl.isValid() || wUrl.host().isEmpty())
    throw TException(QStringLiteral("The proxy address names no host: ") + THttpClient::ProxyForDisplay(pText));
  TProxy wProxy;
  wProxy.User = wUrl.userName(QUrl::FullyDecoded).toUtf8();
  wProxy.Password = wUrl.password(QUrl::FullyDecoded).toUtf8();
  QUrl wBare = wUrl;
  wBare.setUserInfo(QString());
  wProxy.Url = wBare.toString(QUrl::FullyEncoded).toUtf8();
  const QString wHost = wUrl.host(QUrl::FullyEncoded);
  // curl's default ports for a proxy
  const int wPort = wUrl.port(wUrl.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 1080);
  wProxy.Where = (wHost.contains(u':') ? u'[' + wHost + u']' : wHost) + u':' + QString::number(wPort);
  return wProxy;
}

QString EnvironmentValue(const char* pLower, const char* pUpper) {
  QString wValue = qEnvironmentVariable(pLower);
  if (wValue.isEmpty() && pUpper)
    wValue = qEnvironmentVariable(pUpper);
  return wValue.trimmed();
}

// The environment's proxy for a scheme, in curl's order (curl reads only
// the lower-case http_proxy).
QString EnvironmentProxy(const QString& pScheme) {
  QString wProxy = pScheme.compare(u"https", Qt::CaseInsensitive) == 0 ? EnvironmentValue("https_proxy", "HTTPS_PROXY")
                                                                       : EnvironmentValue("http_proxy", nullptr);
  if (wProxy.isEmpty())
    wProxy = EnvironmentValue("all_proxy", "ALL_PROXY");
  return wProxy;
}

// Whether a no_proxy list takes the host off the proxy: only to tell
// whether a failure's message names the proxy; curl itself decides the way.
bool BypassesProxy(const QString& pHost, const QString& pNoProxy) {
  for (QString wEntry : pNoProxy.split(u',', Qt::SkipEmptyParts)) {
    wEntry = wEntry.trimmed();
    if (wEntry == u"*")
      return true;
    while (wEntry.startsWith(u'.'))
      wEntry.remove(0, 1);
    if (!wEntry.isEmpty() &&
        (pHost.compare(wEntry, Qt::CaseInsensitive) == 0 || pHost.endsWith(u'.' + wEntry, Qt::CaseInsensitive)))
      return true;
  }
  return false;
}

}  // namespace

EHttpProtocolError::EHttpProtocolError(QString pStatusLine, int pStatusCode, QString pStatusText, QString pBodyText)
    : TException(std::move(pStatusLine)),
      FStatusCode(pStatusCode),
      FStatusText(std::move(pStatusText)),
      FBodyText(std::move(pBodyText)) {}

QString THttpClient::DecodeBody(const QByteArray& pBody, const QString& pContentType) {
  const QString wCharset = CharsetOf(pContentType);
  if (wCharset.isEmpty() || wCharset == u"iso-8859-1" || wCharset == u"latin1" || wCharset == u"iso_8859-1" ||
      wCharset == u"l1" || wCharset == u"us-ascii")
    return QString::fromLatin1(pBody);
  if (wCharset == u"utf-8" || wCharset == u"utf8")
    return QString::fromUtf8(pBody);
  if (wCharset == u"windows-1250" || wCharset == u"cp1250" || wCharset == u"x-cp1250")
    return TAnsiCodePage::Decode(pBody);
  if (wCharset == u"utf-16") {
    // A mark tells the byte order; without one it is big-endian.
    if (pBody.startsWith("\xFF\xFE"))
      return DecodeUtf16(pBody.mid(2), false);
    if (pBody.startsWith("\xFE\xFF"))
      return DecodeUtf16(pBody.mid(2), true);
    return DecodeUtf16(pBody, true);
  }
  if (wCharset == u"utf-16le")
    return DecodeUtf16(pBody, false);
  if (wCharset == u"utf-16be")
    return DecodeUtf16(pBody, true);
  QStringDecoder wDecoder(wCharset.toLatin1().constData());
  if (wDecoder.isValid())
    return wDecoder.decode(pBody);
  return QString::fromLatin1(pBody);
}

// ---------------------------------------------------------------------------

struct THttpClient::TImpl {
  TCurlShare Connections;  // before Easy: the easy handle must be cleaned up first
  TCurlMulti Multi;        // drives the transfer, so that waits can be watched
  TCurlEasy Easy;
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  int ConnectSeconds = DefaultConnectTimeout;
  int StallSeconds = DefaultStallTimeout;
  TProgress Progress;
  enum class TProxyMode { None, Fixed, System };
  TProxyMode ProxyMode = TProxyMode::None;
  TProxy FixedProxy;

  // The reply being received.
  QByteArray Body;
  QByteArray StatusLine;
  bool HeadersDone = false;
  bool Relayed = false;         // the reply has a Via header: a proxy passed it on
  QElapsedTimer SinceActivity;  // restarted by every byte that comes or goes
  curl_off_t Uploaded = 0;

  TImpl();
  void CloseConnections();
  QString ApplyProxy(const QString& pUrl);
  CURLcode Transfer();
  QByteArray Perform(const THttpRequestSettings& pSettings, const QString& pUrl, const QByteArray* pPostBody,
                     QString& pContentType);

  static size_t OnHeader(char* pData, size_t pSize, size_t pCount, void* pSelf);
  static size_t OnBody(char* pData, size_t pSize, size_t pCount, void* pSelf);
  static int OnTransferInfo(void* pSelf, curl_off_t, curl_off_t, curl_off_t, curl_off_t pUploaded);
};

THttpClient::TImpl::TImpl() {
  EnsureCurlGlobal();
  Connections = NewConnectionCache();
  Multi.reset(curl_multi_init());
  Easy.reset(curl_easy_init());
  if (!Easy || !Multi)
    throw TException(QStringLiteral("libcurl handle could not be created"));
  CURL* wEasy = Easy.get();
  SetOption(wEasy, CURLOPT_ERRORBUFFER, ErrorBuffer);
  SetOption(wEasy, CURLOPT_SHARE, Connections.get());
  SetOption(wEasy, CURLOPT_NOSIGNAL, 1L);
  SetOption(wEasy, CURLOPT_PROXY, "");       // also ignore a proxy named in the environment
  SetOption(wEasy, CURLOPT_COOKIEFILE, "");  // cookie engine on, in memory only
  SetOption(wEasy, CURLOPT_FOLLOWLOCATION, 0L);
  SetOption(wEasy, CURLOPT_PROTOCOLS_STR, "http,https");
  SetOption(wEasy, CURLOPT_SSL_VERIFYPEER, 1L);
  SetOption(wEasy, CURLOPT_SSL_VERIFYHOST, 2L);
  // The path goes out as the caller built it, "/../" and "/./" included.
  SetOption(wEasy, CURLOPT_PATH_AS_IS, 1L);
  SetOption(wEasy, CURLOPT_HEADERFUNCTION, &TImpl::OnHeader);
  SetOption(wEasy, CURLOPT_HEADERDATA, this);
  SetOption(wEasy, CURLOPT_WRITEFUNCTION, &TImpl::OnBody);
  SetOption(wEasy, CURLOPT_WRITEDATA, this);
  SetOption(wEasy, CURLOPT_XFERINFOFUNCTION, &TImpl::OnTransferInfo);
  SetOption(wEasy, CURLOPT_XFERINFODATA, this);
  SetOption(wEasy, CURLOPT_NOPROGRESS, 0L);
  SetOption(wEasy, CURLOPT_CONNECTTIMEOUT, long(DefaultConnectTimeout));
}

void THttpClient::TImpl::CloseConnections() {
  SetOption(Easy.get(), CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
  Connections = NewConnectionCache();
  SetOption(Easy.get(), CURLOPT_SHARE, Connections.get());
}

// Sets the proxy for a request to pUrl; host:port of the proxy it goes
// through, empty when it goes straight.
QString THttpClient::TImpl::ApplyProxy(const QString& pUrl) {
  CURL* wEasy = Easy.get();
  std::optional<TProxy> wProxy;
  QString wNoProxy;
  if (ProxyMode == TProxyMode::Fixed) {
    wProxy = FixedProxy;
  } else if (ProxyMode == TProxyMode::System) {
    const QUrl wUrl(pUrl);
    try {
      wProxy = ParseProxy(EnvironmentProxy(wUrl.scheme()));
    } catch (const TException& wError) {
      throw EHttpTransportError(wError.Message());
    }
    wNoProxy = EnvironmentValue("no_proxy", "NO_PROXY");
    if (wProxy && BypassesProxy(wUrl.host(), wNoProxy))
      wProxy.reset();
  }
  // An empty proxy (and an empty no-proxy list) also keeps curl from
  // taking one from the environment on its own.
  SetOption(wEasy, CURLOPT_PROXY, wProxy ? wProxy->Url.constData() : "");
  SetOption(wEasy, CURLOPT_NOPROXY, wNoProxy.toUtf8().constData());
  SetOption(wEasy, CURLOPT_PROXYUSERNAME, wProxy ? wProxy->User.constData() : "");
  SetOption(wEasy, CURLOPT_PROXYPASSWORD, wProxy ? wProxy->Password.constData() : "");
  return wProxy ? wProxy->Where : QString();
}

size_t THttpClient::TImpl::OnHeader(char* pData, size_t pSize, size_t pCount, void* pSelf) {
  auto* wSelf = static_cast<TImpl*>(pSelf);
  wSelf->SinceActivity.restart();
  const QByteArray wLine(pData, qsizetype(pSize * pCount));
  if (wLine.startsWith("HTTP/")) {
    // Every status line starts a reply afresh (an interim 100 comes first).
    wSelf->StatusLine = wLine.trimmed();
    wSelf->HeadersDone = false;
    wSelf->Relayed = false;
  } else if (wLine == "\r\n" || wLine == "\n") {
    wSelf->HeadersDone = true;
  } else if (wLine.size() > 4 && wLine.left(4).compare("via:", Qt::CaseInsensitive) == 0) {
    wSelf->Relayed = true;
  }
  return pSize * pCount;
}

int THttpClient::TImpl::OnTransferInfo(void* pSelf, curl_off_t, curl_off_t, curl_off_t, curl_off_t pUploaded) {
  auto* wSelf = static_cast<TImpl*>(pSelf);
  if (pUploaded != wSelf->Uploaded) {
    wSelf->Uploaded = pUploaded;
    wSelf->SinceActivity.restart();
  }
  return 0;
}

// The transfer through the multi handle: the same as curl_easy_perform,
// but every few tens of milliseconds the wait hook runs, the stall clock is
// read and the progress told. Ends with EHttpStopped or a stall error.
CURLcode THttpClient::TImpl::Transfer() {
  CURLM* wMulti = Multi.get();
  if (curl_multi_add_handle(wMulti, Easy.get()) != CURLM_OK)
    throw EHttpTransportError(QStringLiteral("libcurl could not start the transfer"));
  const auto wRemove = qScopeGuard([this, wMulti] { curl_multi_remove_handle(wMulti, Easy.get()); });

  SinceActivity.start();
  Uploaded = 0;
  for (;;) {
    int wRunning = 0;
    const CURLMcode wCode = curl_multi_perform(wMulti, &wRunning);
    if (wCode != CURLM_OK)
      throw EHttpTransportError(QString::fromUtf8(curl_multi_strerror(wCode)));
    if (wRunning == 0)
      break;
    if (Progress) {
      curl_off_t wLength = -1;
      curl_easy_getinfo(Easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &wLength);
      Progress(Body.size(), wLength);
    }
    if (!TWaitHook::Continue())
      throw EHttpStopped();
    if (StallSeconds > 0 && SinceActivity.hasExpired(qint64(StallSeconds) * 1000))
      throw EHttpTransportError(
          QStringLiteral("Operation timed out: nothing received for %1 seconds").arg(StallSeconds));
    curl_multi_poll(wMulti, nullptr, 0, 20, nullptr);
  }
  int wLeft = 0;
  while (CURLMsg* wMessage = curl_multi_info_read(wMulti, &wLeft))
    if (wMessage->msg == CURLMSG_DONE && wMessage->easy_handle == Easy.get())
      return wMessage->data.result;
  return CURLE_OK;
}

size_t THttpClient::TImpl::OnBody(char* pData, size_t pSize, size_t pCount, void* pSelf) {
  auto* wSelf = static_cast<TImpl*>(pSelf);
  wSelf->SinceActivity.restart();
  if (wSelf->Body.isEmpty()) {
    // Grown piece by piece, a reply of many MB is copied as it grows and
    // briefly held twice: take the announced length at once. Within
    // reason, since the length is the server's word; pages that are never
    // written are never mapped.
    constexpr curl_off_t cMaxReserve = curl_off_t(256) << 20;
    curl_off_t wLength = -1;
    if (curl_easy_getinfo(wSelf->Easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &wLength) == CURLE_OK && wLength > 0 &&
        wLength <= cMaxReserve)
      wSelf->Body.reserve(qsizetype(wLength));
  }
  wSelf->Body.append(pData, qsizetype(pSize * pCount));
  return pSize * pCount;
}

QByteArray THttpClient::TImpl::Perform(const THttpRequestSettings& pSettings, const QString& pUrl,
                                       const QByteArray* pPostBody, QString& pContentType) {
  const QByteArray wUrl = WireUrl(pUrl);

  TCurlSlist wHeaders;
  wHeaders.Append(HeaderLine("Connection", pSettings.Connection));
  wHeaders.Append(HeaderLine("Content-Type", ContentTypeValue(pSettings)));
  wHeaders.Append(HeaderLine("Accept", pSettings.Accept));
  wHeaders.Append(HeaderLine("User-Agent", pSettings.UserAgent));
  for (const THttpHeader& wHeader : pSettings.CustomHeaders) {
    const QByteArray wName = wHeader.Name.toUtf8();
    // "Name;" is curl's way to send a header with an empty value.
    wHeaders.Append(wHeader.Value.isEmpty() ? wName + ';' : wName + ": " + wHeader.Value.toUtf8());
  }
  wHeaders.Append("Expect:");  // no 100-continue round trip for large bodies

  CURL* wEasy = Easy.get();
  if (pPostBody) {
    CloseConnections();
    SetOption(wEasy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    SetOption(wEasy, CURLOPT_POST, 1L);
    SetOption(wEasy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(pPostBody->size()));
    SetOption(wEasy, CURLOPT_COPYPOSTFIELDS, pPostBody->constData());
  } else {
    SetOption(wEasy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    SetOption(wEasy, CURLOPT_HTTPGET, 1L);
  }
  SetOption(wEasy, CURLOPT_URL, wUrl.constData());
  SetOption(wEasy, CURLOPT_HTTPHEADER, wHeaders.Get());
  const QString wProxy = ApplyProxy(pUrl);
  const QString wViaProxy = wProxy.isEmpty() ? QString() : QStringLiteral(" (proxy %1)").arg(wProxy);

  ErrorBuffer[0] = '\0';
  Body.clear();
  StatusLine.clear();
  HeadersDone = false;
  Relayed = false;
  CURLcode wResult = CURLE_OK;
  try {
    wResult = Transfer();
  } catch (...) {
    // A transfer cut off midway leaves its connection unusable.
    curl_easy_setopt(wEasy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    Body.clear();
    CloseConnections();
    throw;
  }
  curl_easy_setopt(wEasy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  if (Progress && wResult == CURLE_OK)
    Progress(Body.size(), Body.size());

  long wVersion = 0;
  curl_easy_getinfo(wEasy, CURLINFO_HTTP_VERSION, &wVersion);
  // After an HTTP/1.0 reply curl would send the next request on that
  // connection as HTTP/1.0 too; a GET must go as HTTP/1.1, so drop it.
  if (wResult != CURLE_OK || wVersion == CURL_HTTP_VERSION_1_0)
    CloseConnections();

  // The connect time-out is the only one curl keeps (the stall clock is
  // ours), and curl's own words for it change from release to release.
  if (wResult == CURLE_OPERATION_TIMEDOUT)
    throw EHttpTransportError(QStringLiteral("Connection timed out: no connection within %1 seconds")
                                  .arg(ConnectSeconds > 0 ? ConnectSeconds : 300) +  // 0: curl's own 300
                              wViaProxy);
  if (wResult != CURLE_OK)
    throw EHttpTransportError(QString::fromUtf8(ErrorBuffer[0] ? ErrorBuffer : curl_easy_strerror(wResult)) +
                              wViaProxy);
  if (!HeadersDone)
    throw EHttpTransportError(QStringLiteral("Connection closed before the end of the reply headers"));

  long wCode = 0;
  curl_easy_getinfo(wEasy, CURLINFO_RESPONSE_CODE, &wCode);
  const char* wContentType = nullptr;
  curl_easy_getinfo(wEasy, CURLINFO_CONTENT_TYPE, &wContentType);
  pContentType = wContentType ? QString::fromLatin1(wContentType) : QString();
  if (wCode < 200 || wCode > 299) {
    const QString wStatusLine = QString::fromLatin1(StatusLine);
    // The proxy's refusal, not the service's answer: a 407, or a 401 that
    // no proxy passed on (some proxies answer wrong credentials so).
    if (!wProxy.isEmpty() && (wCode == 407 || (wCode == 401 && !Relayed)))
      throw EHttpTransportError(QStringLiteral("The proxy refused the request: ") + wStatusLine + wViaProxy);
    const qsizetype wFirstSpace = wStatusLine.indexOf(u' ');
    const qsizetype wSecondSpace = wFirstSpace < 0 ? -1 : wStatusLine.indexOf(u' ', wFirstSpace + 1);
    const QString wStatusText = wSecondSpace < 0 ? QString() : wStatusLine.mid(wSecondSpace + 1);
    throw EHttpProtocolError(wStatusLine, int(wCode), wStatusText, DecodeBody(Body, pContentType));
  }
  return std::exchange(Body, {});
}

// ---------------------------------------------------------------------------

THttpClient::THttpClient() : FImpl(std::make_unique<TImpl>()) {}

void THttpClient::SetTimeouts(int pConnectSeconds, int pStallSeconds) {
  FImpl->ConnectSeconds = std::max(pConnectSeconds, 0);
  SetOption(FImpl->Easy.get(), CURLOPT_CONNECTTIMEOUT, long(FImpl->ConnectSeconds));
  FImpl->StallSeconds = std::max(pStallSeconds, 0);
}

void THttpClient::SetProgress(TProgress pProgress) {
  FImpl->Progress = std::move(pProgress);
}

THttpClient::~THttpClient() = default;

namespace {

// One exchange at a time on the one connection: a second one while the
// first runs (from another thread, or from inside a wait) is refused, and
// the first goes on undisturbed.
class TOneAtATime {
public:
  explicit TOneAtATime(std::atomic<bool>& pBusy) : FBusy(pBusy) {
    if (FBusy.exchange(true))
      throw TException(QStringLiteral("Another request to the print service is still running"));
  }
  ~TOneAtATime() { FBusy = false; }
  TOneAtATime(const TOneAtATime&) = delete;
  TOneAtATime& operator=(const TOneAtATime&) = delete;

private:
  std::atomic<bool>& FBusy;
};

}  // namespace

QString THttpClient::Post(const QString& pUrl, const QByteArray& pBody) {
  const TOneAtATime wGuard(FBusy);
  QString wContentType;
  const QByteArray wBody = FImpl->Perform(FRequest, pUrl, &pBody, wContentType);
  return DecodeBody(wBody, wContentType);
}

QByteArray THttpClient::Get(const QString& pUrl) {
  const TOneAtATime wGuard(FBusy);
  QString wContentType;
  return FImpl->Perform(FRequest, pUrl, nullptr, wContentType);
}

QStringList THttpClient::CookieList() const {
  curl_slist* wRaw = nullptr;
  Check(curl_easy_getinfo(FImpl->Easy.get(), CURLINFO_COOKIELIST, &wRaw));
  const TCurlSlist wList(wRaw);
  QStringList wLines;
  for (const curl_slist* wItem = wList.Get(); wItem; wItem = wItem->next)
    wLines.append(QString::fromUtf8(wItem->data));
  return wLines;
}

std::vector<THttpCookie> THttpClient::Cookies() const {
  std::vector<THttpCookie> wCookies;
  for (QString wLine : CookieList()) {
    static const QString cHttpOnly = QStringLiteral("#HttpOnly_");
    if (wLine.startsWith(cHttpOnly))
      wLine.remove(0, cHttpOnly.size());
    const QStringList wFields = wLine.split(u'\t');
    if (wFields.size() < 7)
      continue;
    THttpCookie wCookie;
    wCookie.Domain = wFields[0];
    wCookie.Path = wFields[2];
    wCookie.Secure = wFields[3] == u"TRUE";
    wCookie.Expires = wFields[4].toLongLong();
    wCookie.Name = wFields[5];
    wCookie.Value = wFields.mid(6).join(u'\t');
    wCookies.push_back(wCookie);
  }
  return wCookies;
}

void THttpClient::SetCaFile(const QString& pPath) {
  const curl_version_info_data* wInfo = curl_version_info(CURLVERSION_NOW);
  const QByteArray wPath = pPath.isEmpty() ? QByteArray(wInfo->cainfo) : pPath.toLocal8Bit();
  SetOption(FImpl->Easy.get(), CURLOPT_CAINFO, wPath.isEmpty() ? nullptr : wPath.constData());
}

void THttpClient::AddCaFile(const QString& pPath) {
  CURL* wEasy = FImpl->Easy.get();
  if (pPath.isEmpty()) {
    SetOption(wEasy, CURLOPT_CAINFO_BLOB, static_cast<curl_blob*>(nullptr));
    FImpl->CloseConnections();
    return;
  }
  QFile wFile(pPath);
  if (!wFile.open(QIODevice::ReadOnly))
    throw TException(QStringLiteral("Cannot read the certificate file %1: %2").arg(pPath, wFile.errorString()));
  const QByteArray wAdded = wFile.readAll();
  if (!wAdded.contains("-----BEGIN CERTIFICATE-----"))
    throw TException(QStringLiteral("No certificate in %1").arg(pPath));
  // CURLOPT_CAINFO would replace the system store: the blob carries the
  // system bundle and the added anchors together.
  const char* wSystemBundle = curl_version_info(CURLVERSION_NOW)->cainfo;
  QFile wSystem(wSystemBundle ? QString::fromLocal8Bit(wSystemBundle)
                              : QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
  QByteArray wBundle;
  if (wSystem.open(QIODevice::ReadOnly))
    wBundle = wSystem.readAll() + '\n';
  wBundle += wAdded;
  curl_blob wBlob{wBundle.data(), size_t(wBundle.size()), CURL_BLOB_COPY};
  SetOption(wEasy, CURLOPT_CAINFO_BLOB, &wBlob);
  FImpl->CloseConnections();  // no connection verified against the old anchors is reused
}

void THttpClient::SetProxy(const QString& pProxy) {
  const QString wProxy = pProxy.trimmed();
  if (wProxy.isEmpty()) {
    FImpl->ProxyMode = TImpl::TProxyMode::None;
  } else if (wProxy.compare(u"system", Qt::CaseInsensitive) == 0) {
    FImpl->ProxyMode = TImpl::TProxyMode::System;
  } else {
    FImpl->FixedProxy = *ParseProxy(wProxy);
    FImpl->ProxyMode = TImpl::TProxyMode::Fixed;
  }
  FImpl->CloseConnections();
}

QString THttpClient::ProxyForDisplay(const QString& pProxy) {
  const qsizetype wSchemeEnd = pProxy.indexOf(QStringLiteral("://"));
  const qsizetype wStart = wSchemeEnd < 0 ? 0 : wSchemeEnd + 3;
  qsizetype wEnd = pProxy.indexOf(u'/', wStart);
  if (wEnd < 0)
    wEnd = pProxy.size();
  const qsizetype wAt = pProxy.lastIndexOf(u'@', wEnd - 1);
  if (wAt < wStart)
    return pProxy;
  const qsizetype wColon = pProxy.indexOf(u':', wStart);
  if (wColon < 0 || wColon > wAt)
    return pProxy;
  return pProxy.left(wColon + 1) + QStringLiteral("***") + pProxy.mid(wAt);
}
