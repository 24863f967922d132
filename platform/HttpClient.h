#pragma once

#include "platform/Exceptions.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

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
// cannot use, a reply cut short, a TLS failure. Message() describes it.
class EHttpTransportError : public TException {
public:
  using TException::TException;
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
// (RFC 6265). Redirects are not followed, no proxy is used, and there are
// no time-outs of its own. https is verified against the system's
// certificate store. Not for use from several threads.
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

  // Reply text as Post returns it, for a body and a Content-Type value.
  static QString DecodeBody(const QByteArray& pBody, const QString& pContentType);

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  THttpRequestSettings FRequest;
};
