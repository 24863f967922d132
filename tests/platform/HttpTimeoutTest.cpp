// The HTTP client's bounds: a service that stops answering, a reply that
// trickles, a peer that never completes the connection, and a stop request
// while it waits.

#include "platform/HttpClient.h"
#include "platform/WaitHook.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

TSimReply Reply(const QByteArray& pBody) {
  TSimReply wReply;
  wReply.Body = pBody;
  return wReply;
}

class HttpTimeoutTest : public ::testing::Test {
protected:
  void SetUp() override {
    FSim.Start();
    FClient.SetTimeouts(2, 1);
  }
  void TearDown() override { TWaitHook::Set({}); }

  QString Url(const char* pPath) const { return FSim.BaseUrl() + QString::fromUtf8(pPath); }

  // The message of the transport failure the request ended with.
  QString TransportFailure(const std::function<void()>& pRequest) {
    try {
      pRequest();
    } catch (const EHttpStopped&) {
      ADD_FAILURE() << "stopped, not failed";
    } catch (const EHttpTransportError& wError) {
      return wError.Message();
    }
    ADD_FAILURE() << "the request did not fail";
    return QString();
  }

  TPrintServiceSim FSim;
  THttpClient FClient;
};

// A listener whose accept queue is full: the kernel drops further SYNs, so
// a connect to it never completes.
class TSwallowingPort {
public:
  TSwallowingPort() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in wAddress{};
    wAddress.sin_family = AF_INET;
    wAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t wLength = sizeof wAddress;
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&wAddress), wLength) != 0 || ::listen(FListener, 0) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&wAddress), &wLength) != 0)
      throw std::runtime_error("listener");
    FPort = ntohs(wAddress.sin_port);
    // Fill the queue; never accepted.
    for (int i = 0; i < 4; ++i) {
      const int wFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(wFd, reinterpret_cast<sockaddr*>(&wAddress), sizeof wAddress);
      FFillers.push_back(wFd);
    }
  }
  ~TSwallowingPort() {
    for (int wFd : FFillers)
      ::close(wFd);
    ::close(FListener);
  }
  int Port() const { return FPort; }

private:
  int FListener = -1;
  int FPort = 0;
  std::vector<int> FFillers;
};

}  // namespace

TEST_F(HttpTimeoutTest, ASilentServiceFailsAfterTheStallTimeout) {
  TSimReply wSilence;
  wSilence.Silent = true;
  FSim.Script("/api/print-controller/get-ehic", wSilence);
  const QString wMessage = TransportFailure([&] { FClient.Post(Url("/api/print-controller/get-ehic"), "{}"); });
  EXPECT_EQ(wMessage, QStringLiteral("Operation timed out: nothing received for 1 seconds"));
  // The client is usable again: the next request gets its answer.
  FSim.Script("/api/print-controller/get-ehic", Reply("{\"result\":[]}"));
  EXPECT_EQ(FClient.Post(Url("/api/print-controller/get-ehic"), "{}"), QStringLiteral("{\"result\":[]}"));
}

TEST_F(HttpTimeoutTest, ATrickleThatKeepsMovingCompletesWhateverItTakesInAll) {
  // Twelve bytes, one every 400 ms: about 5 s in all, four times the stall time-out.
  TSimReply wTrickle = Reply("{\"result\":1}");
  wTrickle.TrickleMs = 400;
  FSim.Script("/api/attachments/download/7", wTrickle);
  std::vector<qint64> wSeen;
  FClient.SetProgress([&](qint64 pReceived, qint64 pTotal) {
    if (pReceived > 0) {
      EXPECT_EQ(pTotal, 12) << "the announced length, once the head is in";
    }
    if (wSeen.empty() || wSeen.back() != pReceived)
      wSeen.push_back(pReceived);
  });
  EXPECT_EQ(FClient.Get(Url("/api/attachments/download/7")), QByteArray("{\"result\":1}"));
  EXPECT_GE(wSeen.size(), 6u) << "the progress followed the bytes";
  EXPECT_EQ(wSeen.back(), 12);
}

TEST_F(HttpTimeoutTest, ATrickleThatStopsFailsAfterTheStallTimeout) {
  TSimReply wTrickle = Reply("{\"result\":{\"fileName\":\"x.pdf\"}}");
  wTrickle.TrickleMs = 200;
  wTrickle.TrickleBytes = 5;
  wTrickle.SilentAfterTrickle = true;
  FSim.Script("/api/attachments/download/7", wTrickle);
  EXPECT_EQ(TransportFailure([&] { FClient.Get(Url("/api/attachments/download/7")); }),
            QStringLiteral("Operation timed out: nothing received for 1 seconds"));
}

TEST_F(HttpTimeoutTest, APeerThatNeverCompletesTheConnectionFailsAfterTheConnectTimeout) {
  TSwallowingPort wPort;
  FClient.SetTimeouts(1, 60);
  const QString wMessage =
      TransportFailure([&] { FClient.Post(QStringLiteral("http://127.0.0.1:%1/auth/login").arg(wPort.Port()), "{}"); });
  EXPECT_EQ(wMessage, QStringLiteral("Connection timed out: no connection within 1 seconds"));
}

TEST_F(HttpTimeoutTest, AStopRequestEndsTheWaitAtOnce) {
  TSimReply wSilence;
  wSilence.Silent = true;
  FSim.Script("/api/print-controller/get-ehic", wSilence);
  FClient.SetTimeouts(15, 60);
  QElapsedTimer wClock;
  wClock.start();
  int wAsked = 0;
  TWaitHook::Set([&] {
    ++wAsked;
    return !wClock.hasExpired(300);
  });
  EXPECT_THROW(FClient.Post(Url("/api/print-controller/get-ehic"), "{}"), EHttpStopped);
  EXPECT_GT(wAsked, 3) << "the hook is asked again and again while the request waits";
  TWaitHook::Set({});
  // The stopped exchange left nothing behind that would spoil the next one.
  FSim.Script("/api/print-controller/get-ehic", Reply("{\"result\":[]}"));
  EXPECT_EQ(FClient.Post(Url("/api/print-controller/get-ehic"), "{}"), QStringLiteral("{\"result\":[]}"));
}
