// The simulator's random fault mode, seen from the HTTP client: each
// recorded fault is what went over the wire, the same seed gives the same
// faults, and without the mode the service answers as ever.

#include "platform/HttpClient.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include <gtest/gtest.h>

#include <set>

namespace {

struct TOutcome {
  int Status = 0;   // 0: no status (transport failure)
  QByteArray Body;  // the body as received (2xx) or as the refusal carried it
};

TOutcome Fetch(THttpClient& pClient, const QString& pUrl) {
  try {
    return {200, pClient.Get(pUrl)};
  } catch (const EHttpProtocolError& wError) {
    return {wError.StatusCode(), wError.BodyText().toUtf8()};
  } catch (const EHttpTransportError&) {
    return {0, {}};
  }
}

class SimFaultModeTest : public ::testing::Test {
protected:
  void SetUp() override {
    FSim.AddCard({"42", false, "anna", "card.pdf", QByteArray("%PDF-1.4 card")});
    FSim.Start();
    // A connection per request: a fault on a reused one may be resent by the client.
    FClient.Request().Connection = QStringLiteral("close");
  }
  QString Url() const { return FSim.BaseUrl() + "/api/attachments/download/42"; }

  TPrintServiceSim FSim;
  THttpClient FClient;
};

}  // namespace

TEST_F(SimFaultModeTest, EveryFaultIsWhatTheClientGets) {
  // The service's own answer (no session: the refusal of a stranger).
  const TOutcome wNormal = Fetch(FClient, Url());
  ASSERT_EQ(wNormal.Status, 401);

  FSim.SetFaults(7, 1.0, 10, 20);
  std::set<TSimFault> wSeen;
  for (int i = 0; i < 200 && wSeen.size() < 9; ++i) {
    const TOutcome wGot = Fetch(FClient, Url());
    const std::vector<TSimFaultRecord> wFaults = FSim.TakeFaults();
    ASSERT_EQ(wFaults.size(), 1u);
    const TSimFaultRecord& wFault = wFaults[0];
    wSeen.insert(wFault.Fault);
    SCOPED_TRACE(SimFaultName(wFault.Fault));
    switch (wFault.Fault) {
      case TSimFault::ServerError:
      case TSimFault::ClientError:
      case TSimFault::Redirect:
        EXPECT_EQ(wGot.Status, wFault.Status);
        EXPECT_EQ(wGot.Body, wFault.Body);
        EXPECT_FALSE(wFault.Handled);
        break;
      case TSimFault::CutBeforeReply:
      case TSimFault::CutInHeaders:
      case TSimFault::CutInBody: EXPECT_EQ(wGot.Status, 0); break;
      case TSimFault::Garbage:
        EXPECT_EQ(wGot.Status, 200);
        EXPECT_EQ(wGot.Body, wFault.Body);
        break;
      case TSimFault::TruncatedJson:
        // the service's answer, half of it, under its own status
        EXPECT_EQ(wGot.Status, 401);
        EXPECT_EQ(wGot.Body, wNormal.Body.left(wNormal.Body.size() / 2));
        break;
      case TSimFault::Slow:
        EXPECT_EQ(wGot.Status, 401);
        EXPECT_EQ(wGot.Body, wNormal.Body);
        EXPECT_GE(wFault.DelayMs, 10);
        EXPECT_LE(wFault.DelayMs, 20);
        break;
      case TSimFault::Silence:
      case TSimFault::Trickle: ADD_FAILURE() << "a stall, though stalls were not asked for"; break;
    }
  }
  EXPECT_EQ(wSeen.size(), 9u);

  FSim.ClearFaults();
  EXPECT_EQ(Fetch(FClient, Url()).Body, wNormal.Body);
  EXPECT_TRUE(FSim.TakeFaults().empty());
}

TEST_F(SimFaultModeTest, TheSeedDecidesTheFaults) {
  auto wRun = [this](uint64_t pSeed) {
    FSim.SetFaults(pSeed, 0.5, 1, 2);
    std::vector<std::pair<int, TSimFault>> wFaults;
    for (int i = 0; i < 40; ++i)
      Fetch(FClient, Url());
    for (const TSimFaultRecord& wFault : FSim.TakeFaults())
      wFaults.emplace_back(wFault.RequestIndex, wFault.Fault);
    return wFaults;
  };
  // Request numbers run on: each run's are counted from its first request.
  auto wShift = [](std::vector<std::pair<int, TSimFault>> pFaults, int pBy) {
    for (auto& [wIndex, wFault] : pFaults)
      wIndex -= pBy;
    return pFaults;
  };
  const auto wFirst = wRun(11);
  const auto wSecond = wShift(wRun(11), 40);
  const auto wOther = wShift(wRun(12), 80);
  EXPECT_EQ(wFirst, wSecond);
  EXPECT_NE(wFirst, wOther);
  EXPECT_GT(wFirst.size(), 5u);
  EXPECT_LT(wFirst.size(), 35u);
}
