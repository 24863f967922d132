// The window serves the station's figures for Prometheus while it runs,
// when [METRICS] LISTEN asks for it.

#include "platform/HttpClient.h"
#include "tests/support/NetSupport.h"
#include "tests/support/PrintTestSupport.h"  // runs under the private cupsd
#include "tests/ui/MainFixture.h"
#include "ui/Actions.h"

#include <QPushButton>

#include <cmath>
#include <optional>

namespace {

// The value of one series of the window's /metrics; none when nothing
// answers there.
std::optional<double> Sample(int pPort, const QString& pSeries) {
  try {
    THttpClient wClient;
    wClient.SetTimeouts(5, 5);
    const QString wScrape = QString::fromUtf8(wClient.Get(QStringLiteral("http://127.0.0.1:%1/metrics").arg(pPort)));
    for (const QString& wLine : wScrape.split(u'\n'))
      if (wLine.startsWith(pSeries + u' '))
        return wLine.mid(pSeries.size() + 1).toDouble();
    return std::nan("");
  } catch (const EHttpTransportError&) {
    return std::nullopt;
  }
}

TEST_F(MainFixture, TheWindowServesItsFiguresWhileItRuns) {
  const int wPort = FreeLocalPort();
  WriteSettings(cWithPrinterAndUsers + QStringLiteral("[METRICS]\nLISTEN=127.0.0.1:%1\n").arg(wPort));
  EXPECT_EQ(Sample(wPort, QStringLiteral("zentavo_monitoring")), std::nullopt) << "nothing before the window";

  TfrmMain& wMain = OpenMain();
  EXPECT_EQ(Sample(wPort, QStringLiteral("zentavo_monitoring")), 0.0);
  wMain.btnFigyeles->click();
  Idle();
  ASSERT_TRUE(wMain.actFigyeles->Checked());
  EXPECT_EQ(Sample(wPort, QStringLiteral("zentavo_monitoring")), 1.0);
  wMain.btnFigyeles->click();
  Idle();
  EXPECT_EQ(Sample(wPort, QStringLiteral("zentavo_monitoring")), 0.0);

  FMain.reset();
  EXPECT_EQ(Sample(wPort, QStringLiteral("zentavo_monitoring")), std::nullopt) << "nothing after the window";
}

// An address that cannot be had: its line in the window's log view, and the
// window works without metrics.
TEST_F(MainFixture, AListenAddressThatCannotBeHadIsShownInTheLog) {
  WriteSettings(cWithPrinterAndUsers + QStringLiteral("[METRICS]\nLISTEN=192.0.2.1:9731\n"));
  TfrmMain& wMain = OpenMain();
  EXPECT_EQ(ViewMessages().filter(QStringLiteral("mérőszám")),
            QStringList{QStringLiteral("A mérőszámok nem érhetők el: a [METRICS] LISTEN címe (192.0.2.1:9731) nem "
                                       "használható (hibás vagy foglalt); a program mérőszámok nélkül fut tovább")});
  EXPECT_FALSE(FData->Metrics().On());
  EXPECT_TRUE(wMain.btnFigyeles->isEnabled());
}

}  // namespace
