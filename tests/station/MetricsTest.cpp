// The station's figures for Prometheus: /metrics fetched over real HTTP
// while real cycles print cards on the private cupsd against the
// simulator; the station's [METRICS] LISTEN setting; the fleet's dashboard
// and alert rules against what is served.

#include "data/CardJournal.h"
#include "data/StationMetrics.h"
#include "platform/HttpClient.h"
#include "station/Station.h"
#include "station/StationPassword.h"
#include "tests/support/CycleFixture.h"
#include "tests/support/NetSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace cycletest;
using namespace printtest;

namespace {

const QStringList cStates{"waiting", "submitting", "submitted", "printed", "reported", "uncertain", "closed"};

// One scrape of the station's /metrics.
QString Scrape(int pPort) {
  THttpClient wClient;
  wClient.SetTimeouts(5, 5);
  return QString::fromUtf8(wClient.Get(QStringLiteral("http://127.0.0.1:%1/metrics").arg(pPort)));
}

// The samples of a scrape: "name{labels}" as served, and the value.
QMap<QString, double> Samples(const QString& pScrape) {
  QMap<QString, double> wSamples;
  for (const QString& wLine : pScrape.split(u'\n', Qt::SkipEmptyParts)) {
    if (wLine.startsWith(u'#'))
      continue;
    const qsizetype wSpace = wLine.lastIndexOf(u' ');
    wSamples.insert(wLine.left(wSpace), wLine.mid(wSpace + 1).toDouble());
  }
  return wSamples;
}

double Sample(const QString& pScrape, const QString& pSeries) {
  return Samples(pScrape).value(pSeries, std::nan(""));
}

QString Outcome(const char* pOutcome) {
  return QStringLiteral("zentavo_card_outcomes_total{outcome=\"%1\"}").arg(QLatin1String(pOutcome));
}

QString State(const QString& pState) {
  return QStringLiteral("zentavo_journal_cards{state=\"%1\"}").arg(pState);
}

// Every label value of a scrape.
QStringList LabelValues(const QString& pScrape) {
  QStringList wValues;
  static const QRegularExpression cLabel(QStringLiteral(R"re(\w+="((?:[^"\\]|\\.)*)")re"));
  for (const QString& wLine : pScrape.split(u'\n', Qt::SkipEmptyParts)) {
    if (wLine.startsWith(u'#'))
      continue;
    for (auto wMatch = cLabel.globalMatch(wLine); wMatch.hasNext();)
      wValues << wMatch.next().captured(1);
  }
  return wValues;
}

// The metric names a scrape serves (histograms with their _bucket, _sum
// and _count series).
QSet<QString> MetricNames(const QString& pScrape) {
  QSet<QString> wNames;
  for (const QString& wSeries : Samples(pScrape).keys())
    wNames.insert(wSeries.section(u'{', 0, 0));
  return wNames;
}

// The TCP sockets this process listens on (their inodes).
QSet<QString> ListeningSockets() {
  QSet<QString> wOwn;
  const QDir wFds(QStringLiteral("/proc/self/fd"));
  for (const QString& wFd : wFds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
    const QString wTarget = QFile::symLinkTarget(wFds.filePath(wFd));
    if (wTarget.contains(QStringLiteral("socket:[")))
      wOwn.insert(wTarget.section(u'[', 1).chopped(1));
  }
  QSet<QString> wListening;
  for (const char* wTable : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile wFile(QString::fromLatin1(wTable));
    if (!wFile.open(QIODevice::ReadOnly))
      continue;
    for (const QByteArray& wLine : wFile.readAll().split('\n')) {
      const QList<QByteArray> wFields = wLine.simplified().split(' ');
      // sl local remote st ... inode: state 0A is LISTEN
      if (wFields.size() > 9 && wFields[3] == "0A" && wOwn.contains(QString::fromLatin1(wFields[9])))
        wListening.insert(QString::fromLatin1(wFields[9]));
    }
  }
  return wListening;
}

class MetricsTest : public TCycleFixture {
protected:
  void SetUp() override {
    TCycleFixture::SetUp();
    Serve();
  }

  // The data module serves its figures on a free port.
  void Serve() {
    FPort = FreeLocalPort();
    ASSERT_TRUE(FData->Metrics().Serve(QStringLiteral("127.0.0.1:%1").arg(FPort)));
    EXPECT_EQ(FData->Metrics().Port(), FPort);
  }

  QString Scrape() const { return ::Scrape(FPort); }

  int FPort = 0;
};

// --- what a cycle's cards show ---

TEST_F(MetricsTest, PrintedCardsRaiseThePrintedAndReportedCountersAndNothingPersonalShows) {
  AddCard(QStringLiteral("7301001"));
  AddCard(QStringLiteral("7301002"));
  const QString wBefore = Scrape();
  EXPECT_EQ(Sample(wBefore, Outcome("printed")), 0);
  EXPECT_EQ(Sample(wBefore, Outcome("reported")), 0);
  EXPECT_EQ(Sample(wBefore, QStringLiteral("zentavo_build_info{version=\"" ZENTAVO_VERSION "\"}")), 1);

  const qint64 wStarted = QDateTime::currentSecsSinceEpoch();
  EXPECT_EQ(Cycle(), Poll(2) << PrintedCardLines("7301001") << PrintedCardLines("7301002"));
  const QString wAfter = Scrape();

  const struct {
    const char* Outcome;
    double Count;
  } cOutcomes[] = {{"printed", 2}, {"reported", 2}, {"failed", 0}, {"printed_again", 0}, {"uncertain", 0}};
  for (const auto& wCase : cOutcomes)
    EXPECT_EQ(Sample(wAfter, Outcome(wCase.Outcome)), wCase.Count) << wCase.Outcome;
  // The journal's cards by state, every state served.
  for (const QString& wState : cStates)
    EXPECT_EQ(Sample(wAfter, State(wState)), wState == u"reported" ? 2 : 0) << wState.toStdString();
  EXPECT_EQ(Sample(wAfter, QStringLiteral("zentavo_card_report_latency_seconds_count")), 2);
  EXPECT_EQ(Sample(wAfter, QStringLiteral("zentavo_cycle_duration_seconds_count")), 1);
  const double wLastCycle = Sample(wAfter, QStringLiteral("zentavo_last_successful_cycle_timestamp_seconds"));
  EXPECT_GE(wLastCycle, double(wStarted));
  EXPECT_LE(wLastCycle, double(QDateTime::currentSecsSinceEpoch() + 1));
  EXPECT_EQ(Sample(wAfter, QStringLiteral("zentavo_printer_state")), 3) << "idle once the cards came out";
  EXPECT_EQ(Sample(wAfter, QStringLiteral("zentavo_reports_overdue")), 0);
  EXPECT_EQ(Sample(wAfter, QStringLiteral("zentavo_build_info{version=\"" ZENTAVO_VERSION "\"}")), 1);

  // No card, no card holder, no login anywhere in a label; no card or
  // name anywhere at all.
  const QStringList wPersonal{"7301001", "7301002", "anna", "Kiss Anna", FOperator.Login, FOperator.FullName};
  const QStringList wValues = LabelValues(wAfter);
  EXPECT_GE(wValues.size(), 10);
  for (const QString& wValue : wValues)
    for (const QString& wWord : wPersonal)
      EXPECT_FALSE(wValue.contains(wWord, Qt::CaseInsensitive)) << wValue.toStdString();
  for (const QString& wWord : {QStringLiteral("7301001"), QStringLiteral("7301002"), QStringLiteral("Kiss")})
    EXPECT_FALSE(wAfter.contains(wWord)) << wWord.toStdString();

  // A cycle with nothing to print: counters stay, the cycle counts.
  EXPECT_TRUE(Cycle().isEmpty());
  const QString wQuiet = Scrape();
  EXPECT_EQ(Sample(wQuiet, Outcome("printed")), 2);
  EXPECT_EQ(Sample(wQuiet, QStringLiteral("zentavo_cycle_duration_seconds_count")), 2);
}

// The outcomes are counted where the card's road records them: a failed
// download, a card whose end nobody can tell, and that card printed again
// on the operator's word.
TEST_F(MetricsTest, FailedUncertainAndPrintedAgainAreCountedWhereTheRoadRecordsThem) {
  AddCard(QStringLiteral("7302001"));
  FSim.Script("/api/attachments/download/7302001", SimReply("{}", 500, "Internal Server Error"));
  Cycle();
  QString wScrape = Scrape();
  EXPECT_EQ(Sample(wScrape, Outcome("failed")), 1);
  EXPECT_EQ(Sample(wScrape, Outcome("printed")), 0);
  // Printed at the next cycle: it never went to the printer before.
  Cycle();
  wScrape = Scrape();
  EXPECT_EQ(Sample(wScrape, Outcome("printed")), 1);
  EXPECT_EQ(Sample(wScrape, Outcome("printed_again")), 0);

  // The program stops while the next card is at the printer, and the
  // scheduler then forgets every job: nobody can tell whether it came out.
  AddCard(QStringLiteral("7302002"));
  SetJobDelay(CardQueue, 3);
  {
    const TAfter wStop(800, [this] { FData->RequestStop(TStopRequest::Now); });
    Cycle();
  }
  ASSERT_EQ(FData->Journal()->Find("7302002")->State, TCardState::Submitted);
  FData.reset();
  WaitForCaptures(CardQueue, 2);
  WaitForEmptyQueue(CardQueue);
  SetJobDelay(CardQueue, 0);
  ForgetJobs();
  StartDataModule();
  Serve();
  Cycle();
  ASSERT_EQ(FData->Journal()->Find("7302002")->State, TCardState::Uncertain);
  wScrape = Scrape();
  EXPECT_EQ(Sample(wScrape, Outcome("uncertain")), 1);
  EXPECT_EQ(Sample(wScrape, State("uncertain")), 1);
  EXPECT_EQ(Sample(wScrape, State("reported")), 1);

  // The operator says it did not come out: printed again.
  ASSERT_TRUE(FData->ViewJournal()->Decide("7302002", TCardDecision::Reprint));
  Cycle();
  wScrape = Scrape();
  EXPECT_EQ(Sample(wScrape, Outcome("printed")), 1);
  EXPECT_EQ(Sample(wScrape, Outcome("printed_again")), 1);
  EXPECT_EQ(Sample(wScrape, Outcome("reported")), 1);
  EXPECT_EQ(Sample(wScrape, State("uncertain")), 0);
  EXPECT_EQ(Sample(wScrape, State("reported")), 2);
  EXPECT_EQ(CapturedCount(CardQueue), 3);
}

TEST_F(MetricsTest, AStoppedPrinterShowsWithItsReasonUntilItIsResumed) {
  DisableQueue(CardQueue);
  Cycle();
  QString wScrape = Scrape();
  EXPECT_EQ(Sample(wScrape, QStringLiteral("zentavo_printer_state")), 5);
  EXPECT_EQ(Sample(wScrape, QStringLiteral("zentavo_printer_state_reason{reason=\"paused\"}")), 1);

  RunTool(QStringLiteral("cupsenable"), {CardQueue});
  Cycle();
  wScrape = Scrape();
  EXPECT_EQ(Sample(wScrape, QStringLiteral("zentavo_printer_state")), 3);
  EXPECT_FALSE(wScrape.contains(QStringLiteral("reason=\"paused\""))) << wScrape.toStdString();
}

// The fleet's dashboard and alert rules (packaging/monitoring) ask only for
// metrics that the program serves.
TEST_F(MetricsTest, TheDashboardAndTheRulesNameOnlyServedMetrics) {
  Cycle();
  FData->Metrics().SetPrinterState(5, {QStringLiteral("media-empty-error")});
  const QSet<QString> wServed = MetricNames(Scrape());
  const QString wFolder = qEnvironmentVariable("ZENTAVO_SOURCE_DIR") + QStringLiteral("/packaging/monitoring/");
  static const QRegularExpression cName(QStringLiteral(R"(\bzentavo_[a-z_]+)"));

  QJsonParseError wError;
  const QJsonDocument wDashboard = QJsonDocument::fromJson(ReadBytes(wFolder + "zentavo-dashboard.json"), &wError);
  ASSERT_EQ(wError.error, QJsonParseError::NoError) << wError.errorString().toStdString();
  QStringList wExprs;
  for (const QJsonValue& wPanel : wDashboard.object().value("panels").toArray())
    for (const QJsonValue& wTarget : wPanel.toObject().value("targets").toArray())
      wExprs << wTarget.toObject().value("expr").toString();
  EXPECT_GE(wExprs.size(), 6);
  wExprs << QString::fromUtf8(ReadBytes(wFolder + "zentavo.rules.yml"));

  int wNamed = 0;
  for (const QString& wExpr : wExprs)
    for (auto wMatch = cName.globalMatch(wExpr); wMatch.hasNext(); ++wNamed) {
      const QString wName = wMatch.next().captured(0);
      EXPECT_TRUE(wServed.contains(wName)) << wName.toStdString() << " is not served";
    }
  EXPECT_GE(wNamed, 10);
}

// --- the station's setting ---

// A station started from its settings file, with [METRICS] written as
// pMetrics.
class MetricsStationTest : public TCycleFixture {
protected:
  bool StartStation(const QString& pMetrics) {
    WriteSettings(QStringLiteral("[STATION]\nLOGIN=%1\n[PRINTER]\nPRINTERNAME=%2\n[MONITORED_USERS]\n"
                                 "USERLIST=[{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"}]\n")
                      .arg(FOperator.Login, CardQueue) +
                  pMetrics);
    FStation = std::make_unique<TStation>(*FData, FOut);
    TPasswordSources wSources;
    wSources.Environment = FOperator.Password;
    return FStation->Start(wSources);
  }

  void TearDown() override {
    FStation.reset();
    TCycleFixture::TearDown();
  }

  std::ostringstream FOut;
  std::unique_ptr<TStation> FStation;
};

TEST_F(MetricsStationTest, WithoutListenNothingIsServed) {
  const QString cSettings[] = {QString(), QStringLiteral("[METRICS]\nLISTEN=\n"),
                               QStringLiteral("[METRICS]\nLISTEN=   \n")};
  int wCard = 7303010;
  for (const QString& wSetting : cSettings) {
    const QSet<QString> wBefore = ListeningSockets();
    ASSERT_TRUE(StartStation(wSetting));
    const QString wId = QString::number(++wCard);
    AddCard(wId);
    EXPECT_EQ(Cycle(), Poll(1) << PrintedCardLines(wId));
    EXPECT_FALSE(FData->Metrics().On());
    EXPECT_EQ(FData->Metrics().Port(), 0);
    EXPECT_EQ(ListeningSockets(), wBefore) << wSetting.toStdString();
    FStation.reset();
  }
}

TEST_F(MetricsStationTest, ListenServesTheStationsFigures) {
  const int wPort = FreeLocalPort();
  ASSERT_TRUE(StartStation(QStringLiteral("[METRICS]\nLISTEN=127.0.0.1:%1\n").arg(wPort)));
  EXPECT_EQ(FData->Metrics().Port(), wPort);
  AddCard(QStringLiteral("7303002"));
  Cycle();
  EXPECT_EQ(Sample(Scrape(wPort), Outcome("printed")), 1);
}

// A LISTEN address taken by another program: one line, and the station
// prints without metrics.
TEST_F(MetricsStationTest, ATakenPortIsSaidOnceAndTheStationPrintsWithoutMetrics) {
  const int wTaken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in wAddress{};
  wAddress.sin_family = AF_INET;
  wAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t wLength = sizeof wAddress;
  ASSERT_EQ(::bind(wTaken, reinterpret_cast<sockaddr*>(&wAddress), sizeof wAddress), 0);
  ASSERT_EQ(::listen(wTaken, 1), 0);
  ASSERT_EQ(::getsockname(wTaken, reinterpret_cast<sockaddr*>(&wAddress), &wLength), 0);
  const int wPort = ntohs(wAddress.sin_port);

  const QString wListen = QStringLiteral("127.0.0.1:%1").arg(wPort);
  ASSERT_TRUE(StartStation(QStringLiteral("[METRICS]\nLISTEN=%1\n").arg(wListen)));
  const QString wLine = QStringLiteral(
                            "A mérőszámok nem érhetők el: a [METRICS] LISTEN címe (%1) nem használható (hibás vagy "
                            "foglalt); a program mérőszámok nélkül fut tovább")
                            .arg(wListen);
  EXPECT_EQ(NewLines().filter(QStringLiteral("mérőszám")), QStringList{wLine});
  EXPECT_FALSE(FData->Metrics().On());

  AddCard(QStringLiteral("7303003"));
  EXPECT_EQ(Cycle(), Poll(1) << PrintedCardLines("7303003"));
  EXPECT_TRUE(NewLines().filter(QStringLiteral("mérőszám")).isEmpty()) << "said once";
  ::close(wTaken);
}

// An address that is no address at all is said the same way.
TEST_F(MetricsStationTest, AnAddressThatIsNoneIsSaid) {
  ASSERT_TRUE(StartStation(QStringLiteral("[METRICS]\nLISTEN=nowhere:port\n")));
  EXPECT_EQ(NewLines().filter(QStringLiteral("mérőszám")).size(), 1);
  EXPECT_FALSE(FData->Metrics().On());
}

}  // namespace
