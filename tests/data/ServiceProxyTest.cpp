// The way to the print service through a proxy ([SERVER] PROXY): a real
// tinyproxy on 127.0.0.1 between the data module and the simulator. A
// request the proxy passed on carries its Via header at the simulator and
// has a line in the proxy's log.

#include "data/dmData.h"
#include "platform/HttpClient.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include "tests/support/LoggedInFixture.h"
#include "tests/support/NetSupport.h"
#include "tests/support/SimSupport.h"
#include "tests/support/TestSupport.h"

#include <QScopeGuard>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Sets an environment variable while it lives (unset: pValue null).
class TEnvironment {
public:
  TEnvironment(const char* pName, const char* pValue) : FName(pName) {
    if (qEnvironmentVariableIsSet(pName))
      FOld = qgetenv(pName);
    if (pValue)
      qputenv(pName, pValue);
    else
      qunsetenv(pName);
  }
  ~TEnvironment() {
    if (FOld)
      qputenv(FName, *FOld);
    else
      qunsetenv(FName);
  }

private:
  const char* FName;
  std::optional<QByteArray> FOld;
};

bool CameThroughProxy(const TSimRequest& pRequest) {
  return pRequest.Raw.contains("\r\nVia: ") && pRequest.Raw.contains("tinyproxy");
}

class ServiceProxyTest : public TLoggedInFixture {
protected:
  void SetUp() override {
    if (!HaveProgram(QStringLiteral("tinyproxy")))
      GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps installs it)";
    TLoggedInFixture::SetUp();
  }

  // A fresh start of the program with pProxy as [SERVER] PROXY; whether its
  // login succeeded.
  bool LogInWith(const QString& pProxy) {
    WriteSettings(QStringLiteral("PROXY=") + pProxy + u'\n');
    FData = std::make_unique<TdtmData>();
    FSim.ClearRecording();
    const bool wDone = FData->DoLogin(FOperator.Login, FOperator.Password);
    FLogStart = LogMessages(*FData).size();
    return wDone;
  }

  QString ProxyUrl(const TTinyProxy& pProxy, const QString& pCredentials = QString()) const {
    return QStringLiteral("http://") + pCredentials + pProxy.Where();
  }
};

}  // namespace

TEST_F(ServiceProxyTest, LoginPollDownloadAndReportAllGoThroughTheProxy) {
  TTinyProxy wProxy;
  ASSERT_TRUE(LogInWith(ProxyUrl(wProxy)));
  AddTableUser(FData->mdaMonitoredUsers, "anna", "Kiss Anna");
  FSim.Script("/api/print-controller/get-ehic", SimReply("{\"result\":[]}"));
  FSim.Script("/api/attachments/download/4711",
              SimReply("{\"result\":{\"fileName\":\"x.pdf\",\"file\":{\"type\":\"Buffer\",\"data\":[37]}}}"));
  FSim.Script("/api/print-controller/4711/printed", SimReply(""));

  FData->DoMonitoring();
  QString wFile;
  ASSERT_TRUE(FData->DownloadAttach("4711", wFile));
  ASSERT_EQ(FData->DoSetEHICPrinted("4711"), TReportOutcome::Accepted);

  const QList<TSimRequest> wRequests = FSim.Requests();
  ASSERT_EQ(wRequests.size(), 4);
  const QByteArray wLog = wProxy.Log();
  const QByteArray wBase = FSim.BaseUrl().toUtf8();
  for (const char* wPath : {"/auth/login", "/api/print-controller/get-ehic", "/api/attachments/download/4711",
                            "/api/print-controller/4711/printed"}) {
    SCOPED_TRACE(wPath);
    EXPECT_THAT(wLog.toStdString(), HasSubstr((wBase + wPath).toStdString()));
  }
  for (const TSimRequest& wRequest : wRequests)
    EXPECT_TRUE(CameThroughProxy(wRequest)) << wRequest.Raw.toStdString();
}

TEST_F(ServiceProxyTest, AProxyThatAsksForCredentialsTakesThemFromTheAddress) {
  TTinyProxy wProxy(QStringLiteral("zentavo"), QStringLiteral("Pr0xyJelszo"));
  ASSERT_TRUE(LogInWith(ProxyUrl(wProxy, QStringLiteral("zentavo:Pr0xyJelszo@"))));
  ASSERT_FALSE(FSim.Requests().isEmpty());
  EXPECT_TRUE(CameThroughProxy(FSim.Requests().first()));
}

// A user without a password in the address: the password comes from the
// environment or the service manager's credentials, never the settings file.
TEST_F(ServiceProxyTest, AProxyPasswordOutsideTheSettingsFileIsTaken) {
  TTinyProxy wProxy(QStringLiteral("zentavo"), QStringLiteral("Pr0xy-Jelszo"));
  QTemporaryDir wCredentials;
  WriteBytes(wCredentials.filePath("zentavo-proxy-password"), "Pr0xy-Jelszo\n");
  QTemporaryDir wNoCredentials;
  struct TCase {
    const char* Name;
    const char* Environment;
    QString Credentials;
    bool LogsIn;
  };
  const TCase wCases[] = {
      {"from the environment", "Pr0xy-Jelszo", wNoCredentials.path(), true},
      {"from the credentials", nullptr, wCredentials.path(), true},
      {"the environment first", "Pr0xy-Jelszo", wCredentials.path(), true},
      {"none anywhere", nullptr, wNoCredentials.path(), false},
      {"a wrong one", "rossz", wNoCredentials.path(), false},
  };
  for (const TCase& wCase : wCases) {
    SCOPED_TRACE(wCase.Name);
    const TEnvironment wPassword("ZENTAVO_PROXY_PASSWORD", wCase.Environment);
    const TEnvironment wDirectory("CREDENTIALS_DIRECTORY", wCase.Credentials.toUtf8().constData());
    EXPECT_EQ(LogInWith(ProxyUrl(wProxy, QStringLiteral("zentavo@"))), wCase.LogsIn);
    EXPECT_EQ(!FSim.Requests().isEmpty() && CameThroughProxy(FSim.Requests().first()), wCase.LogsIn);
    EXPECT_FALSE(ReadBytes(FData->LogFileName()).contains("Pr0xy")) << "the password reached the log";
  }
}

// A proxy that refuses or is not there fails the login and every request;
// the failure names the proxy, never its password.
TEST_F(ServiceProxyTest, ARefusingOrMissingProxyFailsTheRequestsAndNamesTheProxyWithoutItsPassword) {
  TTinyProxy wProxy(QStringLiteral("zentavo"), QStringLiteral("Pr0xyJelszo"));
  const QString wMissing = QStringLiteral("127.0.0.1:%1").arg(FreeLocalPort());
  struct TCase {
    const char* Name;
    QString Proxy;
    QString Where;
  };
  const TCase wCases[] = {
      {"wrong password", ProxyUrl(wProxy, QStringLiteral("zentavo:RosszJelszo@")), wProxy.Where()},
      {"no credentials", ProxyUrl(wProxy), wProxy.Where()},
      {"nobody listening", QStringLiteral("http://zentavo:RosszJelszo@") + wMissing, wMissing},
  };
  for (const TCase& wCase : wCases) {
    SCOPED_TRACE(wCase.Name);
    EXPECT_FALSE(LogInWith(wCase.Proxy));
    EXPECT_TRUE(FSim.Requests().isEmpty()) << "nothing reached the service";

    try {
      FData->IdHTTP1().Get(FSim.BaseUrl() + QStringLiteral("/api/print-controller/get-users"));
      ADD_FAILURE() << "the request went";
    } catch (const EHttpTransportError& wError) {
      EXPECT_THAT(wError.Message().toStdString(), HasSubstr("(proxy " + wCase.Where.toStdString() + ")"));
      EXPECT_THAT(wError.Message().toStdString(), Not(HasSubstr("Jelszo")));
    }

    AddTableUser(FData->mdaMonitoredUsers, "anna", "Kiss Anna");
    FData->DoMonitoring();
    const QStringList wFailures = NewLines().filter(QStringLiteral("Hibás lekérés! Hiba: "));
    ASSERT_EQ(wFailures.size(), 1);
    EXPECT_THAT(wFailures.first().toStdString(), HasSubstr("(proxy " + wCase.Where.toStdString() + ")"));
    EXPECT_THAT(ReadBytes(FData->LogFileName()).toStdString(), Not(HasSubstr("Jelszo")));
  }
}

// "system": the environment's http_proxy, and its no_proxy.
TEST_F(ServiceProxyTest, SystemTakesTheProxyAndItsExceptionsFromTheEnvironment) {
  TTinyProxy wProxy;
  const TEnvironment wHttpProxy("http_proxy", ProxyUrl(wProxy).toUtf8().constData());
  {
    const TEnvironment wNoProxy("no_proxy", "example.org");
    ASSERT_TRUE(LogInWith(QStringLiteral("system")));
    ASSERT_EQ(FSim.Requests().size(), 1);
    EXPECT_TRUE(CameThroughProxy(FSim.Requests().first()));
  }
  {
    const TEnvironment wNoProxy("no_proxy", "localhost,127.0.0.1");
    const QByteArray wLogBefore = wProxy.Log();
    ASSERT_TRUE(LogInWith(QStringLiteral("system")));
    ASSERT_EQ(FSim.Requests().size(), 1);
    EXPECT_FALSE(CameThroughProxy(FSim.Requests().first()));
    EXPECT_EQ(wProxy.Log().count("/auth/login"), wLogBefore.count("/auth/login"));
  }
}

// Empty means straight to the service, whatever the environment names; a
// proxy given in the settings is used even for hosts no_proxy lists.
TEST_F(ServiceProxyTest, TheSettingDecidesOverTheEnvironment) {
  TTinyProxy wProxy;
  const TEnvironment wHttpProxy("http_proxy", ProxyUrl(wProxy).toUtf8().constData());
  const TEnvironment wAllProxy("ALL_PROXY", ProxyUrl(wProxy).toUtf8().constData());
  const TEnvironment wNoProxy("no_proxy", "127.0.0.1");

  ASSERT_TRUE(LogInWith(QString()));
  ASSERT_EQ(FSim.Requests().size(), 1);
  EXPECT_FALSE(CameThroughProxy(FSim.Requests().first()));
  EXPECT_THAT(wProxy.Log().toStdString(), Not(HasSubstr("/auth/login")));

  ASSERT_TRUE(LogInWith(ProxyUrl(wProxy)));
  ASSERT_EQ(FSim.Requests().size(), 1);
  EXPECT_TRUE(CameThroughProxy(FSim.Requests().first()));
}

TEST_F(ServiceProxyTest, AProxyAddressIsShownWithoutItsPassword) {
  const struct {
    const char* Given;
    const char* Shown;
  } wCases[] = {
      {"http://user:secret@proxy.example:3128", "http://user:***@proxy.example:3128"},
      {"http://user:p@ss:w@rd@proxy.example:3128/", "http://user:***@proxy.example:3128/"},
      {"user:secret@proxy.example:3128", "user:***@proxy.example:3128"},
      {"http://user@proxy.example:3128", "http://user@proxy.example:3128"},
      {"http://proxy.example:3128", "http://proxy.example:3128"},
  };
  for (const auto& wCase : wCases)
    EXPECT_EQ(THttpClient::ProxyForDisplay(QString::fromUtf8(wCase.Given)), QString::fromUtf8(wCase.Shown));
}
