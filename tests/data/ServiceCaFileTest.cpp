// A service whose certificate comes from a private authority ([SERVER]
// CAFILE): the simulator behind a real TLS front (socat) with a server
// certificate that openssl signed with an authority made for the test.

#include "data/dmData.h"
#include "platform/HttpClient.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include "tests/support/NetSupport.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;

namespace {

class ServiceCaFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* wProgram : {"openssl", "socat"})
      if (!HaveProgram(QString::fromLatin1(wProgram)))
        GTEST_SKIP() << wProgram << " is not installed (scripts/install-deps installs it)";
    FSim.AddOperator({"operator", "titok", QStringLiteral("Tóth Ildikó"), QStringLiteral("Szegedi Pénztár")});
    FSim.Start();
  }

  // A fresh start of the program against pUrl with pMore in [SERVER];
  // whether its login succeeded.
  bool LogIn(const QString& pUrl, const QString& pMore) {
    WriteBytes(FScratch.IniPath(), ("[SERVER]\nURL=" + pUrl + "\n" + pMore).toUtf8());
    FData = std::make_unique<TdtmData>();
    return FData->DoLogin(QStringLiteral("operator"), QStringLiteral("titok"));
  }

  TScratchExe FScratch;
  TPrintServiceSim FSim;
  std::unique_ptr<TdtmData> FData;
};

}  // namespace

// Verification stays on: the added authority makes the certificate
// trusted, and the certificate must still name the host of the address.
TEST_F(ServiceCaFileTest, TheAddedAuthorityIsTrustedAndTheHostNameStillChecked) {
  const TPrivateCa wService(QStringLiteral("IP:127.0.0.1,DNS:localhost"));
  const TPrivateCa wOtherName(QStringLiteral("DNS:wrong.example"));
  const TTlsFront wFront(wService, FSim.Port());
  const TTlsFront wWrongFront(wOtherName, FSim.Port());
  const auto wUrl = [](const char* pHost, const TTlsFront& pFront) {
    return QStringLiteral("https://%1:%2").arg(QString::fromLatin1(pHost)).arg(pFront.Port());
  };
  const struct {
    const char* Name;
    QString Url;
    QString CaFile;
    bool LoggedIn;
  } wCases[] = {
      {"no CAFILE", wUrl("127.0.0.1", wFront), QString(), false},
      {"CAFILE, address by IP", wUrl("127.0.0.1", wFront), wService.CaFile(), true},
      {"CAFILE, address by name", wUrl("localhost", wFront), wService.CaFile(), true},
      {"another authority's CAFILE", wUrl("127.0.0.1", wFront), wOtherName.CaFile(), false},
      {"certificate for another name", wUrl("localhost", wWrongFront), wOtherName.CaFile(), false},
  };
  for (const auto& wCase : wCases) {
    SCOPED_TRACE(wCase.Name);
    FSim.ClearRecording();
    const bool wLoggedIn = LogIn(wCase.Url, wCase.CaFile.isEmpty() ? QString() : "CAFILE=" + wCase.CaFile + u'\n');
    EXPECT_EQ(wLoggedIn, wCase.LoggedIn) << LogMessages(*FData).join(u'\n').toStdString();
    EXPECT_EQ(FSim.Requests().size(), wCase.LoggedIn ? 1 : 0) << "only a verified exchange reaches the service";
  }
}

TEST_F(ServiceCaFileTest, AFailedVerificationSaysWhatFailed) {
  const TPrivateCa wOtherName(QStringLiteral("DNS:wrong.example"));
  const TTlsFront wFront(wOtherName, FSim.Port());
  ASSERT_FALSE(LogIn(QStringLiteral("https://localhost:%1").arg(wFront.Port()), "CAFILE=" + wOtherName.CaFile()));
  try {
    FData->IdHTTP1().Get(QStringLiteral("https://localhost:%1/").arg(wFront.Port()));
    ADD_FAILURE() << "the request went";
  } catch (const EHttpTransportError& wError) {
    EXPECT_THAT(wError.Message().toStdString(), HasSubstr("localhost"));
  }
}

// A CAFILE that cannot serve fails the login with one line naming it,
// before anything is sent.
TEST_F(ServiceCaFileTest, ACaFileThatCannotBeReadFailsTheLoginWithItsLine) {
  const QString wEmpty = FScratch.Path(QStringLiteral("empty.pem"));
  WriteBytes(wEmpty, "not a certificate\n");
  const QString wFolder = FScratch.Folder();
  for (const QString& wCaFile : {FScratch.Path(QStringLiteral("missing.pem")), wEmpty, wFolder}) {
    SCOPED_TRACE(wCaFile.toStdString());
    FSim.ClearRecording();
    const qsizetype wBefore = FData ? LogMessages(*FData).size() : 0;
    EXPECT_FALSE(LogIn(FSim.BaseUrl(), "CAFILE=" + wCaFile + u'\n'));
    EXPECT_EQ(LogMessages(*FData).mid(wBefore),
              QStringList{QStringLiteral("A tanúsítványfájl nem olvasható (SERVER CAFILE): ") + wCaFile});
    EXPECT_TRUE(FSim.Requests().isEmpty());
  }
}

// https through a proxy goes by CONNECT, and the certificate is checked
// end to end: the proxy sees only the tunnel.
TEST_F(ServiceCaFileTest, HttpsThroughAProxyTunnelsAndStillVerifies) {
  if (!HaveProgram(QStringLiteral("tinyproxy")))
    GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps installs it)";
  const TPrivateCa wService(QStringLiteral("IP:127.0.0.1"));
  const TTlsFront wFront(wService, FSim.Port());
  TTinyProxy wProxy;
  const QString wUrl = QStringLiteral("https://127.0.0.1:%1").arg(wFront.Port());
  const QString wProxySetting = QStringLiteral("PROXY=http://") + wProxy.Where() + u'\n';

  EXPECT_FALSE(LogIn(wUrl, wProxySetting));
  EXPECT_TRUE(FSim.Requests().isEmpty());
  ASSERT_TRUE(LogIn(wUrl, wProxySetting + "CAFILE=" + wService.CaFile() + u'\n'));

  EXPECT_THAT(wProxy.Log().toStdString(),
              HasSubstr(QStringLiteral("CONNECT 127.0.0.1:%1").arg(wFront.Port()).toStdString()));
  ASSERT_EQ(FSim.Requests().size(), 1);
  EXPECT_FALSE(FSim.Requests().first().Raw.contains("\r\nVia: ")) << "a tunnel, not a relayed request";
}
