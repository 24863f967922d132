/*
 * Runs tinyproxy and socat as child processes on loopback ports, and has openssl make a throwaway
 * authority with one server certificate. Both servers start through StartListening, which picks a
 * port, lets the caller turn it into arguments and returns only once a connection succeeds, so a
 * constructed object can be used at once. The certificate files must exist before the TLS front
 * starts, because socat is given their paths. Failures are thrown as std::runtime_error, and the
 * destructors stop the processes.
 */
#include "tests/support/NetSupport.h"

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

namespace {

// Throws unless the program exits normally with code 0 within 60 seconds. The merged channels put
// what it wrote to stderr into the exception's text.
void Run(const QString& pProgram, const QStringList& pArguments) {
  QProcess wProcess;
  wProcess.setProcessChannelMode(QProcess::MergedChannels);
  wProcess.start(pProgram, pArguments);
  if (!wProcess.waitForFinished(60000) || wProcess.exitStatus() != QProcess::NormalExit || wProcess.exitCode() != 0)
    throw std::runtime_error((pProgram + u' ' + pArguments.join(u' ')).toStdString() +
                             " failed: " + wProcess.readAll().toStdString());
}

sockaddr_in Loopback(int pPort) {
  sockaddr_in wAddress{};
  wAddress.sin_family = AF_INET;
  wAddress.sin_port = htons(quint16(pPort));
  wAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return wAddress;
}

// Probes the port by completing a TCP connection and closing it at once, so the server sees one
// connection without data for each successful probe.
bool Accepts(int pPort) {
  const int wSocket = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in wAddress = Loopback(pPort);
  const bool wDone = connect(wSocket, reinterpret_cast<const sockaddr*>(&wAddress), sizeof wAddress) == 0;
  close(wSocket);
  return wDone;
}

// Starts pProgram on a free port (pArguments(port)) and waits until it
// takes connections; another port when one was taken meanwhile.
int StartListening(QProcess& pProcess, const QString& pProgram, const std::function<QStringList(int)>& pArguments) {
  // FreeLocalPort gives its port back before the program binds it, so another process may take it
  // in between; five rounds make up for that.
  for (int wTry = 0; wTry < 5; ++wTry) {
    const int wPort = FreeLocalPort();
    pProcess.setProcessChannelMode(QProcess::MergedChannels);
    pProcess.start(pProgram, pArguments(wPort));
    if (!pProcess.waitForStarted(10000))
      throw std::runtime_error(pProgram.toStdString() + " did not start");
    // The wait also ends when the program exits, so a lost port does not cost the full 30 seconds.
    // The state is checked again because Accepts succeeds too when a different process holds the
    // port and ours has given up.
    if (WaitUntil([&] { return Accepts(wPort) || pProcess.state() != QProcess::Running; }, 30000, 20) &&
        pProcess.state() == QProcess::Running)
      return wPort;
    // The process must have ended before the next round can start the same QProcess again.
    pProcess.kill();
    pProcess.waitForFinished();
  }
  throw std::runtime_error(pProgram.toStdString() + " did not listen: " + pProcess.readAll().toStdString());
}

// Asks with terminate first and kills after five seconds. Waiting for the end means the QProcess
// is not destroyed while its child still runs.
void Stop(QProcess& pProcess) {
  if (pProcess.state() == QProcess::NotRunning)
    return;
  pProcess.terminate();
  if (!pProcess.waitForFinished(5000)) {
    pProcess.kill();
    pProcess.waitForFinished();
  }
}

}  // namespace

// Daemons often live in the sbin folders, which an ordinary user's PATH may leave out, so these
// are searched as well.
bool HaveProgram(const QString& pName) {
  return !QStandardPaths::findExecutable(pName).isEmpty() ||
         !QStandardPaths::findExecutable(pName, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty();
}

// Binding to port 0 lets the kernel choose, and getsockname reads back which port it took.
int FreeLocalPort() {
  const int wSocket = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in wAddress = Loopback(0);
  socklen_t wLength = sizeof wAddress;
  const bool wDone = bind(wSocket, reinterpret_cast<const sockaddr*>(&wAddress), sizeof wAddress) == 0 &&
                     getsockname(wSocket, reinterpret_cast<sockaddr*>(&wAddress), &wLength) == 0;
  close(wSocket);
  if (!wDone)
    throw std::runtime_error("no free port");
  return ntohs(wAddress.sin_port);
}

TTinyProxy::TTinyProxy(const QString& pUser, const QString& pPassword) {
  QString wProgram = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"));
  if (wProgram.isEmpty())
    wProgram = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"), {QStringLiteral("/usr/sbin")});
  const QString wConf = FDir.filePath(QStringLiteral("tinyproxy.conf"));
  // The configuration holds the port, so it is written anew for every port that StartListening
  // tries.
  FPort = StartListening(FProcess, wProgram, [&](int pPort) {
    QByteArray wText = "Port " + QByteArray::number(pPort) +
                       "\n"
                       "Listen 127.0.0.1\n"
                       "Timeout 60\n"
                       "LogFile \"" +
                       FDir.filePath(QStringLiteral("tinyproxy.log")).toUtf8() +
                       "\"\n"
                       "LogLevel Info\n"
                       "MaxClients 20\n"
                       "Allow 127.0.0.1\n";
    if (!pUser.isEmpty())
      wText += "BasicAuth " + pUser.toUtf8() + ' ' + pPassword.toUtf8() + '\n';
    WriteBytes(wConf, wText);
    // With -d tinyproxy stays in the foreground, so FProcess is the proxy itself and Stop reaches
    // it.
    return QStringList{QStringLiteral("-d"), QStringLiteral("-c"), wConf};
  });
}

TTinyProxy::~TTinyProxy() {
  Stop(FProcess);
}

// Empty as long as tinyproxy has not created its log file.
QByteArray TTinyProxy::Log() const {
  const QString wPath = FDir.filePath(QStringLiteral("tinyproxy.log"));
  return QFile::exists(wPath) ? ReadBytes(wPath) : QByteArray();
}

TPrivateCa::TPrivateCa(const QString& pSubjectAltName) {
  const QStringList wEcKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                           QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
  Run(QStringLiteral("openssl"),
      QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + wEcKey +
          QStringList{QStringLiteral("-keyout"), FDir.filePath(QStringLiteral("ca.key")), QStringLiteral("-out"),
                      CaFile(), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                      QStringLiteral("/CN=Zentavo Test CA"), QStringLiteral("-addext"),
                      QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                      QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
  const QString wRequest = FDir.filePath(QStringLiteral("server.csr"));
  Run(QStringLiteral("openssl"), QStringList{QStringLiteral("req"), QStringLiteral("-new")} + wEcKey +
                                     QStringList{QStringLiteral("-keyout"), KeyFile(), QStringLiteral("-out"), wRequest,
                                                 QStringLiteral("-subj"), QStringLiteral("/CN=service")});
  // Signing with x509 -req takes its extensions from this file, not from the request. The
  // alternative names matter because TLS clients match the host they asked for against them.
  const QString wExtensions = FDir.filePath(QStringLiteral("server.ext"));
  WriteBytes(wExtensions, "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" +
                              pSubjectAltName.toUtf8() + '\n');
  Run(QStringLiteral("openssl"),
      {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), wRequest, QStringLiteral("-CA"), CaFile(),
       QStringLiteral("-CAkey"), FDir.filePath(QStringLiteral("ca.key")), QStringLiteral("-set_serial"),
       QStringLiteral("4711"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), wExtensions,
       QStringLiteral("-out"), CertFile()});
}

TTlsFront::TTlsFront(const TPrivateCa& pCa, int pTargetPort) {
  FPort = StartListening(FProcess, QStringLiteral("socat"), [&](int pPort) {
    // Without fork socat would end after its first connection, which is already the probe of
    // StartListening. verify=0 asks the clients for no certificate of their own.
    return QStringList{QStringLiteral("OPENSSL-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork,cert=%2,key=%3,verify=0")
                           .arg(pPort)
                           .arg(pCa.CertFile(), pCa.KeyFile()),
                       QStringLiteral("TCP:127.0.0.1:%1").arg(pTargetPort)};
  });
}

TTlsFront::~TTlsFront() {
  Stop(FProcess);
}
