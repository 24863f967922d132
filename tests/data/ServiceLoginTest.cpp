#include "data/dmData.h"
#include "platform/Exceptions.h"
#include "platform/Json.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include "tests/support/SimSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

class TRecordingUi : public TDataUi {
public:
  void ShowMessage(const QString& pText) override { Messages << pText; }
  int RunLoginDialog(TdtmData&) override { return 2; }
  QStringList Messages;
};

class ServiceLoginTest : public ::testing::Test {
protected:
  void SetUp() override {
    FSim.AddOperator({"operator", "titok", QStringLiteral("Tóth Ildikó"), QStringLiteral("Szegedi Pénztár")});
    FSim.Start();
    SetUrl(FSim.BaseUrl());
    FData.SetUi(&FUi);
  }

  void SetUrl(const QString& pUrl, const QString& pMore = {}) {
    WriteBytes(FScratch.IniPath(), ("[SERVER]\nURL=" + pUrl + "\n" + pMore).toUtf8());
  }

  // Every line of the day's log, to check that a secret never got there.
  QByteArray LogFile() const { return FData.LogFileName().isEmpty() ? QByteArray() : ReadBytes(FData.LogFileName()); }

  TScratchExe FScratch;
  TPrintServiceSim FSim;
  TRecordingUi FUi;
  TdtmData FData;
};

}  // namespace

TEST_F(ServiceLoginTest, TheLoginRequestOnTheWire) {
  const QString wUser = QStringLiteral("a\"b\\cő");
  const QString wPassword = QStringLiteral("p\"\\é");
  EXPECT_FALSE(FData.DoLogin(wUser, wPassword));

  const auto wRequest = FSim.LastRequest();
  ASSERT_TRUE(wRequest);
  const QByteArray wBody = QByteArray(
      "{\"username\":\"a\\\"b\\\\c\xC5\x91\",\"password\":\"p\\\"\\\\\xC3\xA9\","
      "\"unic\":\"b7e4c2a91f3d4e6a8c05d7f2e9a1b3c4\"}");
  EXPECT_EQ(wRequest->Raw,
            "POST /auth/login HTTP/1.0\r\n"
            "Host: 127.0.0.1:" +
                QByteArray::number(FSim.Port()) +
                "\r\n"
                "Connection: Keep-Alive\r\n"
                "Content-Type: application/json; charset=utf-8\r\n"
                "Accept: application/json\r\n"
                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                "Cache-Control: no-cache\r\n"
                "Content-Length: " +
                QByteArray::number(wBody.size()) +
                "\r\n"
                "\r\n" +
                wBody);
  EXPECT_EQ(LogMessages(FData), (QStringList{QStringLiteral("Bejelentkezés indítása. Felhasználó:") + wUser,
                                             QStringLiteral("Hibás bejelentkezés. Felhasználó:") + wUser}));
}

TEST_F(ServiceLoginTest, TheClientIdentifierComesFromTheSettingsWhenGiven) {
  SetUrl(FSim.BaseUrl(), "UNIC=0123456789abcdef0123456789abcdef\n");
  FSim.SetUnic("0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(FData.DoLogin("operator", "titok"));
  EXPECT_TRUE(FSim.LastRequest()->Body.endsWith("\"unic\":\"0123456789abcdef0123456789abcdef\"}"));
}

TEST_F(ServiceLoginTest, ASuccessfulLoginKeepsTheSessionForLaterRequests) {
  ASSERT_TRUE(FData.DoLogin("operator", "titok"));
  EXPECT_EQ(FData.LoginUser(), QStringLiteral("operator"));
  EXPECT_EQ(FData.LoginUserName(), QStringLiteral("Tóth Ildikó"));
  EXPECT_EQ(FData.Organization(), QStringLiteral("Szegedi Pénztár"));
  EXPECT_EQ(FData.ServerURL(), FSim.BaseUrl());
  ASSERT_EQ(FData.LoginCookies().size(), 1);
  EXPECT_TRUE(FData.LoginCookies().first().contains(QString::fromLatin1(TPrintServiceSim::SessionCookieName)));

  FSim.AddUser({"anna", "Kiss Anna", {}});
  EXPECT_TRUE(FData.GetUsers());
  const auto wRequest = FSim.LastRequest();
  ASSERT_TRUE(wRequest->Header("Cookie"));
  EXPECT_TRUE(wRequest->Header("Cookie")->startsWith(QByteArray(TPrintServiceSim::SessionCookieName) + '='));
  EXPECT_EQ(LogMessages(FData).mid(0, 2), (QStringList{QStringLiteral("Bejelentkezés indítása. Felhasználó:operator"),
                                                       QStringLiteral("Sikeres bejelentkezés. Felhasználó:operator")}));
}

TEST_F(ServiceLoginTest, OutcomeTable) {
  const QString cStart = QStringLiteral("Bejelentkezés indítása. Felhasználó:anna");
  const QString cFailed = QStringLiteral("Hibás bejelentkezés. Felhasználó:anna");
  const QString cBadData = QStringLiteral("Hibás adatok a bejelentkezéskor. Felhasználó:anna");
  const QString cSuccess = QStringLiteral("Sikeres bejelentkezés. Felhasználó:anna");
  struct TCase {
    const char* Name;
    TSimReply Reply;
    bool Result;
    QString Line;
    QString LoginUser;
  };
  TSimReply wCut = SimReply("{}", 200, "OK");
  wCut.Cut = TSimCut::InHeaders;
  // what any web server at a wrong [SERVER] URL answers
  TSimReply wPage = SimReply("<!DOCTYPE html>\n<html><body><h1>It works!</h1></body></html>\n", 200, "OK");
  wPage.Headers.push_back({"Content-Type", "text/html; charset=utf-8"});
  TSimReply wRedirect = SimReply("", 302, "Found");
  wRedirect.Headers.push_back({"Location", "/auth/login2"});
  const TCase wCases[] = {
      {"401 with a body", SimReply("{\"secret-echo\":\"titok\"}", 401, "Unauthorized"), false, cFailed, ""},
      {"500", SimReply("boom", 500, "Internal Server Error"), false, cFailed, ""},
      {"302 not followed", wRedirect, false, cFailed, ""},
      {"cut in its headers", wCut, false, cFailed, ""},
      {"empty body", SimReply("", 200, "OK"), false, cFailed, ""},
      {"a web server's page", wPage, false, cFailed, ""},
      {"not JSON", SimReply("<html>hello</html>", 200, "OK"), false, cFailed, ""},
      {"an array", SimReply("[1,2]", 200, "OK"), false, cFailed, ""},
      {"a string", SimReply("\"ok\"", 200, "OK"), false, cFailed, ""},
      {"no result", SimReply("{\"x\":1}", 200, "OK"), false, cBadData, ""},
      {"result not an object", SimReply("{\"result\":[]}", 200, "OK"), false, cBadData, ""},
      {"service's error object", SimReply(SimErrorBody(401, "Hibás jelszó"), 200, "OK"), false, cBadData, ""},
      {"no organization", SimReply("{\"result\":{\"username\":\"anna\",\"fullname\":\"Kiss Anna\"}}", 200, "OK"), false,
       cBadData, "anna"},
      {"numeric username",
       SimReply("{\"result\":{\"username\":12345,\"fullname\":\"K\",\"organization\":\"O\"}}", 201, "Created"), true,
       cSuccess, "12345"},
  };
  for (const TCase& wCase : wCases) {
    TScratchExe wScratch;  // a fresh log and data module for each case
    WriteBytes(wScratch.IniPath(), ("[SERVER]\nURL=" + FSim.BaseUrl() + "\n").toUtf8());
    TdtmData wData;
    FSim.ClearRecording();
    FSim.Script("/auth/login", wCase.Reply);
    EXPECT_EQ(wData.DoLogin("anna", "titok"), wCase.Result) << wCase.Name;
    EXPECT_EQ(LogMessages(wData), (QStringList{cStart, wCase.Line})) << wCase.Name;
    EXPECT_EQ(wData.LoginUser(), wCase.LoginUser) << wCase.Name;
    EXPECT_EQ(FSim.Requests().size(), 1) << wCase.Name << ": nothing followed up";
    EXPECT_FALSE(ReadBytes(wData.LogFileName()).contains("titok")) << wCase.Name;
  }
}

TEST_F(ServiceLoginTest, ARefusedReplyKeepsWhatWasThere) {
  ASSERT_TRUE(FData.DoLogin("operator", "titok"));
  FSim.Script("/auth/login", SimReply("", 200, "OK"));
  EXPECT_FALSE(FData.DoLogin("other", "x"));
  EXPECT_EQ(FData.LoginUser(), QStringLiteral("operator"));
  EXPECT_EQ(FData.Organization(), QStringLiteral("Szegedi Pénztár"));
}

TEST_F(ServiceLoginTest, AddressProblems) {
  // missing: a box, nothing logged, no request
  SetUrl("");
  EXPECT_FALSE(FData.DoLogin("anna", "titok"));
  EXPECT_EQ(FUi.Messages, QStringList{QStringLiteral("A Zentavo.INI fájlban nincs megadva a SERVER URL!")});
  EXPECT_TRUE(LogMessages(FData).isEmpty());
  EXPECT_TRUE(FData.ServerURL().isEmpty());
  WriteBytes(FScratch.IniPath(), "[OTHER]\nURL=x\n");
  EXPECT_FALSE(FData.DoLogin("anna", "titok"));
  EXPECT_EQ(FUi.Messages.size(), 2);
  EXPECT_TRUE(FSim.Requests().isEmpty());

  // refused connection, unusable address, https without a server: failed logins
  TPrintServiceSim wClosed;
  wClosed.Start();
  const QString wClosedUrl = wClosed.BaseUrl();
  wClosed.Stop();
  for (const QString& wUrl :
       {wClosedUrl, QStringLiteral("127.0.0.1:1"), QStringLiteral("https://127.0.0.1:1"), QStringLiteral("nonsense")}) {
    SetUrl(wUrl);
    EXPECT_FALSE(FData.DoLogin("anna", "titok")) << wUrl.toStdString();
    EXPECT_EQ(LogMessages(FData).last(), QStringLiteral("Hibás bejelentkezés. Felhasználó:anna")) << wUrl.toStdString();
  }
}

TEST_F(ServiceLoginTest, TheAddressIsTheBaseFollowedByThePath) {
  FSim.SetBasePath("/print");
  SetUrl(FSim.BaseUrl());
  EXPECT_TRUE(FData.DoLogin("operator", "titok"));
  EXPECT_EQ(FSim.LastRequest()->Target, "/print/auth/login");
  SetUrl(FSim.BaseUrl() + "/");
  FData.DoLogin("operator", "titok");
  EXPECT_EQ(FSim.LastRequest()->Target, "/print//auth/login");
}

TEST_F(ServiceLoginTest, GetErrorMessageLogsCodeAndText) {
  auto wDoc = TJsonDocument::Parse(QStringLiteral("{\"errorCode\":404,\"error\":\"Nincs ilyen csatolmány\"}"));
  FData.GetErrorMessage(wDoc->Root());
  EXPECT_EQ(LogMessages(FData), QStringList{QStringLiteral("Hibás adat! Hiba: 404 - Nincs ilyen csatolmány")});

  auto wNoText = TJsonDocument::Parse(QStringLiteral("{\"errorCode\":\"E1\"}"));
  EXPECT_THROW(FData.GetErrorMessage(wNoText->Root()), TException);
  EXPECT_EQ(LogMessages(FData).size(), 1) << "nothing logged for an incomplete error object";
}
