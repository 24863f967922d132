#pragma once

#include "platform/Exceptions.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// The reply had a status outside 200-299. Message() is the status line,
// e.g. "HTTP/1.1 401 Unauthorized".
class EHttpProtocolError : public TException {
public:
  EHttpProtocolError(QString pStatusLine, int pStatusCode, QString pStatusText, QString pBodyText);

  int StatusCode() const noexcept { return FStatusCode; }
  const QString& StatusText() const noexcept { return FStatusText; }  // the status line after the code
  const QString& BodyText() const noexcept { return FBodyText; }      // decoded like a POST result

private:
  int FStatusCode;
  QString FStatusText;
  QString FBodyText;
};

// No usable reply: refused or broken connection, an address the client
// cannot use, a reply cut short, a TLS failure, a time-out. Message()
// describes it.
class EHttpTransportError : public TException {
public:
  using TException::TException;
};

// The exchange was ended because the program was asked to stop
// (TWaitHook said so); nothing went wrong with the service.
class EHttpStopped : public EHttpTransportError {
public:
  EHttpStopped() : EHttpTransportError(QStringLiteral("Stopped")) {}
};

struct THttpHeader {
  QString Name;
  QString Value;
};

// What the next request sends. Empty Connection, Accept or ContentType
// leave that header out.
struct THttpRequestSettings {
  QString Connection;
  QList<THttpHeader> CustomHeaders;
  QString Accept;
  // Sent as ContentType + "; charset=" + CharSet unless it names a charset itself.
  QString ContentType;
  QString CharSet = QStringLiteral("utf-8");
  QString UserAgent = QStringLiteral("Mozilla/3.0 (compatible; Indy Library)");
};

// A cookie as the store holds it.
struct THttpCookie {
  QString Domain;  // a leading '.' when it also matches subdomains
  QString Path;
  QString Name;
  QString Value;
  bool Secure = false;
  qint64 Expires = 0;  // Unix time; 0 for a session cookie
};

// The client of the print service: one connection at a time, cookies kept
// in memory for the life of the object and sent where they match
// (RFC 6265). Redirects are not followed; no proxy is used unless
// SetProxy names one. https is verified against the system's certificate
// store (peer and host name, always). One exchange at a
// time: a request while another one runs (from another thread too) is
// refused with a TException ("Another request to the print service is
// still running") and the running one goes on. Settings and cookies are
// not for changing from one thread while another one uses the client.
//
// Two time-outs bound every exchange: connecting (TCP and TLS handshake)
// and a stall, a time in which no byte comes or goes. A transfer that keeps
// moving has no limit. While it waits the client runs TWaitHook every few
// tens of milliseconds, and ends the exchange with EHttpStopped when the
// hook says stop.
//
// A POST goes as HTTP/1.0 on a new connection, after closing the one left
// open by an earlier request; a GET goes as HTTP/1.1 and reuses an open
// connection. An empty query (a URL ending in "?") is not sent.
class THttpClient {
public:
  THttpClient();
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  static constexpr int DefaultConnectTimeout = 15;  // seconds
  static constexpr int DefaultStallTimeout = 60;    // seconds
  // Seconds; 0 for no limit.
  void SetTimeouts(int pConnectSeconds, int pStallSeconds);

  // Told of the reply's body as it comes: bytes so far and the announced
  // length (-1 when the reply announces none).
  using TProgress = std::function<void(qint64 pReceived, qint64 pTotal)>;
  void SetProgress(TProgress pProgress);

  THttpRequestSettings& Request() { return FRequest; }
  const THttpRequestSettings& Request() const { return FRequest; }

  // The reply body as text: by the charset its Content-Type names, one
  // character per byte (Latin-1) when it names none.
  QString Post(const QString& pUrl, const QByteArray& pBody);
  QByteArray Get(const QString& pUrl);

  std::vector<THttpCookie> Cookies() const;
  QStringList CookieList() const;  // the store's lines in the Netscape cookie-file format

  // Extra trust anchors (a PEM file) in place of the system store; empty
  // for the system store. For tests with their own certificates.
  void SetCaFile(const QString& pPath);

  // Trust anchors (a PEM bundle) added to the system store, for a service
  // whose certificate comes from a private authority; empty for the system
  // store alone. Raises TException naming the file when it cannot be read
  // or holds no certificate; the client is unchanged then.
  void AddCaFile(const QString& pPath);

  // The way to the service. Empty: straight, whatever the environment says.
  // "system": the environment's https_proxy / http_proxy (all_proxy as a
  // fallback) and no_proxy. Otherwise a proxy address,
  // "http://[user:password@]host:port"; every request goes through it.
  // While a proxy is in use, a transport failure and the proxy's refusal
  // (a 407, or a 401 without a Via header) raise EHttpTransportError whose message ends with " (proxy host:port)";
  // the proxy's password never appears. Raises TException for an address
  // that names no host.
  void SetProxy(const QString& pProxy);

  // A proxy address as it may be shown: the password as "***".
  static QString ProxyForDisplay(const QString& pProxy);

  // Reply text as Post returns it, for a body and a Content-Type value.
  static QString DecodeBody(const QByteArray& pBody, const QString& pContentType);

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  THttpRequestSettings FRequest;
  std::atomic<bool> FBusy{false};
};
