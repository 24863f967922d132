#pragma once

// Real network parts between the client and the print-service simulator:
// a tinyproxy and a TLS front (socat) with certificates from a private
// authority made by openssl. Each lives in a scratch folder of its own, on
// a free port of 127.0.0.1, and stops when the object goes.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Whether a program is on the PATH.
bool HaveProgram(const QString& pName);

// A free TCP port of 127.0.0.1 (free when asked: the caller binds it soon).
int FreeLocalPort();

// tinyproxy in the foreground; with a user, it asks for Basic credentials.
class TTinyProxy {
public:
  explicit TTinyProxy(const QString& pUser = QString(), const QString& pPassword = QString());
  ~TTinyProxy();
  TTinyProxy(const TTinyProxy&) = delete;
  TTinyProxy& operator=(const TTinyProxy&) = delete;

  int Port() const { return FPort; }
  QString Where() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }
  // The proxy's log so far: a "Request" line for each request it took.
  QByteArray Log() const;

private:
  QTemporaryDir FDir;
  QProcess FProcess;
  int FPort = 0;
};

// A private certificate authority and one server certificate it signed for
// pSubjectAltName (e.g. "IP:127.0.0.1,DNS:localhost").
class TPrivateCa {
public:
  explicit TPrivateCa(const QString& pSubjectAltName);
  QString CaFile() const { return FDir.filePath(QStringLiteral("ca.pem")); }
  QString CertFile() const { return FDir.filePath(QStringLiteral("server.pem")); }
  QString KeyFile() const { return FDir.filePath(QStringLiteral("server.key")); }

private:
  QTemporaryDir FDir;
};

// socat taking TLS on a free port with the authority's server certificate
// and passing the plain bytes on to 127.0.0.1:pTargetPort.
class TTlsFront {
public:
  TTlsFront(const TPrivateCa& pCa, int pTargetPort);
  ~TTlsFront();
  TTlsFront(const TTlsFront&) = delete;
  TTlsFront& operator=(const TTlsFront&) = delete;

  int Port() const { return FPort; }

private:
  QProcess FProcess;
  int FPort = 0;
};
