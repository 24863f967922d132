// A real Prometheus scrapes a running station that prints cards: the
// target is up, and the printed-cards counter it stores rises by the cards
// printed. The fleet's alert rules load into it.

#include "data/dmData.h"
#include "platform/HttpClient.h"
#include "platform/Printers.h"
#include "platform/RegionalFormats.h"
#include "station/Station.h"
#include "station/StationPassword.h"
#include "station/StopSignals.h"
#include "tests/support/NetSupport.h"
#include "tests/support/PrintTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/print-service-sim/CardPdf.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sstream>

using namespace printtest;

namespace {

// Runs a station inside the test process against a simulated print service, while a separate
// Prometheus process scrapes its metrics port. Control sits in a timer that fires inside
// TStation::Run: it asks Prometheus for the stored counter, adds two cards once a starting value
// is there, and raises SIGTERM when the rise has been stored or time is up. The signal reaches the
// station through the TStopSignals descriptor and ends Run, and the checks on the collected values
// follow. The fixture owns the simulator and the data module, so both outlive the station and the
// Prometheus object of the test body.
const char* const cPassword = "Pr0m-7e57-pw";
// Prometheus's start, the first scrapes and a cycle that prints two cards
// take a few seconds; this bounds them all.
constexpr int cLimitMs = 90000;

// Prometheus on a free port of 127.0.0.1, scraping the station every
// second, with its data in a scratch folder; killed when the object goes.
class TPrometheus {
public:
  explicit TPrometheus(int pStationPort) {
    // An unset variable reads as an empty string, which leaves a path starting at /packaging; the
    // environment has to name the source tree.
    const QString wRules = qEnvironmentVariable("ZENTAVO_SOURCE_DIR") + "/packaging/monitoring/zentavo.rules.yml";
    WriteBytes(FDir.filePath("prometheus.yml"), QStringLiteral("global:\n"
                                                               "  scrape_interval: 1s\n"
                                                               "  evaluation_interval: 1s\n"
                                                               "rule_files:\n"
                                                               "  - %1\n"
                                                               "scrape_configs:\n"
                                                               "  - job_name: zentavo\n"
                                                               "    static_configs:\n"
                                                               "      - targets: ['127.0.0.1:%2']\n")
                                                    .arg(wRules)
                                                    .arg(pStationPort)
                                                    .toUtf8());
    // Picked before the start because it goes on the command line, and kept because Get builds its
    // URLs from it.
    FPort = FreeLocalPort();
    FProcess.setProcessChannelMode(QProcess::MergedChannels);
    FProcess.start(QStringLiteral("prometheus"),
                   {"--config.file=" + FDir.filePath("prometheus.yml"), "--storage.tsdb.path=" + FDir.filePath("data"),
                    QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(FPort)});
  }
  ~TPrometheus() {
    // Waiting after the kill makes sure the process is gone before FDir, declared ahead of
    // FProcess and so destroyed after it, removes the folder Prometheus writes to.
    FProcess.kill();
    FProcess.waitForFinished(10000);
  }
  TPrometheus(const TPrometheus&) = delete;
  TPrometheus& operator=(const TPrometheus&) = delete;

  // True means the program was launched, not that it answers HTTP yet; until it does, Get returns
  // an empty reply.
  bool Started() { return FProcess.waitForStarted(10000); }
  // Reading consumes the output, so a second call returns just what came since the first.
  QString Output() { return QString::fromUtf8(FProcess.readAll()); }

  // The reply to a GET of pPath, empty when there is none (yet).
  QByteArray Get(const QString& pPathAndQuery) {
    try {
      THttpClient wClient;
      // Get is called from a timer on the station's event loop, so a request that hangs holds up
      // whatever else that loop has to do.
      wClient.SetTimeouts(2, 2);
      return wClient.Get(QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(pPathAndQuery));
    } catch (const std::exception&) {
      // A refused connection is normal while Prometheus starts; the caller asks again on its next
      // tick.
      return QByteArray();
    }
  }

  // The value of an instant query's one sample; none while there is none.
  std::optional<double> Query(const QString& pQuery) {
    QUrlQuery wQuery;
    wQuery.addQueryItem(QStringLiteral("query"), pQuery);
    QUrl wUrl(QStringLiteral("/api/v1/query"));
    wUrl.setQuery(wQuery);
    // An empty or unreadable reply needs no check of its own: it parses to a null document, each
    // lookup in it gives an empty value, and the array ends up empty. FullyEncoded turns the
    // quotes and braces of a query into percent codes.
    const QJsonArray wResult =
        QJsonDocument::fromJson(Get(wUrl.toString(QUrl::FullyEncoded))).object()["data"].toObject()["result"].toArray();
    if (wResult.size() != 1)
      return std::nullopt;
    // Prometheus gives a sample as a time and a value in quotes, so [1000.5,"2"] becomes 2.0 by
    // way of a string.
    return wResult[0].toObject()["value"].toArray()[1].toString().toDouble();
  }

private:
  QTemporaryDir FDir;
  QProcess FProcess;
  int FPort = 0;
};

class PrometheusScrapeTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body.
    ASSERT_TRUE(HaveProgram(QStringLiteral("prometheus"))) << "prometheus is not installed (scripts/packages.txt)";
    TRegionalFormats::SetCurrent(TRegionalFormats(QLocale::c()));
    ResetCupsd();
    TPrinters::Refresh();
    FSim.AddOperator({"operator", cPassword, QStringLiteral("Tóth Ildikó"), QStringLiteral("Pénztár")});
    FSim.AddUser({"anna", "Kiss Anna", QStringLiteral("Pénztár")});
    FSim.Start();
    FData.SetUi(&FUi);
  }

  void AddCard(const QString& pId) {
    FSim.AddCard(
        {pId, false, "anna", pId + ".pdf", MakeCardPdf({"Kiss Anna", "anna", pId, QStringLiteral("Pénztár")})});
  }

  TScratchExe FScratch;
  TPrintServiceSim FSim;
  std::ostringstream FOut;
  // FUi is built on FErr and FData gets FUi's address, so this order matters: members are
  // destroyed in reverse.
  std::ostringstream FErr;
  TConsoleDataUi FUi{FErr};
  TdtmData FData;
};

TEST_F(PrometheusScrapeTest, PrometheusSeesTheStationUpAndItsPrintedCardsRise) {
  // The port is fixed here because both the ini and the Prometheus configuration have to name it.
  const int wMetricsPort = FreeLocalPort();
  WriteBytes(FScratch.IniPath(), QStringLiteral("[SERVER]\nURL=%1\n[STATION]\nLOGIN=operator\n[PRINTER]\n"
                                                "PRINTERNAME=%2\n[MONITORED_USERS]\n"
                                                "USERLIST=[{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"}]\n"
                                                "[METRICS]\nLISTEN=127.0.0.1:%3\n")
                                     .arg(FSim.BaseUrl(), CardQueue)
                                     .arg(wMetricsPort)
                                     .toUtf8());
  TStation wStation(FData, FOut);
  TStopSignals wSignals;
  // The handler empties the descriptor, which would otherwise stay readable. This must be in place
  // before the timer raises SIGTERM.
  wStation.WatchStopFd(wSignals.Fd(), [&wSignals] { wSignals.Drain(); });
  TPasswordSources wSources;
  wSources.Environment = QString::fromLatin1(cPassword);
  ASSERT_TRUE(wStation.Start(wSources)) << FOut.str();
  ASSERT_EQ(FData.Metrics().Port(), wMetricsPort);
  wStation.SetInterval(200);

  TPrometheus wPrometheus(wMetricsPort);
  ASSERT_TRUE(wPrometheus.Started()) << wPrometheus.Output().toStdString();

  // What Prometheus has stored, asked twice a second while the station
  // runs: first the station up with its counter before any card, then
  // the cards come, then the counter after them.
  const QString cPrinted = QStringLiteral("zentavo_card_outcomes_total{job=\"zentavo\",outcome=\"printed\"}");
  // An empty wBefore marks the first phase, waiting for a starting value. A timeout leaves one of
  // the two values empty, and the checks after Run tell by that which phase failed.
  std::optional<double> wBefore;
  std::optional<double> wAfter;
  bool wRulesLoaded = false;
  QElapsedTimer wClock;
  wClock.start();
  QTimer wAsk;
  QObject::connect(&wAsk, &QTimer::timeout, [&] {
    if (wClock.elapsed() > cLimitMs) {
      wAsk.stop();
      ::raise(SIGTERM);
      return;
    }
    if (!wBefore) {
      // An empty optional compares unequal to 1.0, so no sample yet and a target that is down both
      // wait for the next tick.
      if (wPrometheus.Query(QStringLiteral("up{job=\"zentavo\"}")) != 1.0)
        return;
      // The cards come only after this value is stored; added sooner, they could already be in it
      // and no rise would show.
      wBefore = wPrometheus.Query(cPrinted);
      if (wBefore) {
        AddCard(QStringLiteral("7304001"));
        AddCard(QStringLiteral("7304002"));
      }
      return;
    }
    wRulesLoaded = wRulesLoaded || wPrometheus.Get(QStringLiteral("/api/v1/rules")).contains("ZentavoPrinterStopped");
    const std::optional<double> wNow = wPrometheus.Query(cPrinted);
    // At least two rather than exactly two: a counter of 3 ends the wait at once and fails the
    // exact comparison below, instead of running into the time limit.
    if (wNow && *wNow >= *wBefore + 2 && wRulesLoaded) {
      wAfter = wNow;
      wAsk.stop();
      ::raise(SIGTERM);
    }
  });
  wAsk.start(500);
  EXPECT_EQ(wStation.Run(), TStation::ExitStopped);

  ASSERT_TRUE(wBefore) << "Prometheus never saw the station up with its counter\n"
                       << wPrometheus.Output().toStdString();
  EXPECT_EQ(*wBefore, 0) << "scraped before the cards came";
  ASSERT_TRUE(wAfter) << "the printed cards never reached Prometheus\n" << FOut.str();
  EXPECT_EQ(*wAfter, *wBefore + 2);
  EXPECT_TRUE(FSim.IsPrinted("7304001"));
  EXPECT_TRUE(FSim.IsPrinted("7304002"));
  // The queue's own count is compared too, so the counter has to agree with what was really
  // printed.
  EXPECT_EQ(CapturedCount(CardQueue), 2);
  EXPECT_TRUE(wRulesLoaded);
}

}  // namespace
