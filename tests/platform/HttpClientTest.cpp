// The HTTP client against the print-service simulator over real HTTP on
// 127.0.0.1: the bytes it puts on the wire, cookies, connections, and how
// it reports replies and failures.

#include "data/dmData.h"
#include "platform/HttpClient.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include "tests/support/SimSupport.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// The wire tests for POST and GET compare the whole request text with this value, so a change in
// the client's User-Agent must be matched here.
const char* const cUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

// Builds a scripted reply from the four parts the tests vary. The other fields of TSimReply, such
// as Cut, AutoHeaders and DelayMs, keep their defaults, and a test that needs them sets them on
// the returned copy.
TSimReply Reply(int pStatus, QByteArray pStatusText, QByteArray pBody, std::vector<TSimHeader> pHeaders = {}) {
  TSimReply wReply;
  wReply.Status = pStatus;
  wReply.StatusText = std::move(pStatusText);
  wReply.Body = std::move(pBody);
  wReply.Headers = std::move(pHeaders);
  return wReply;
}

// The reply is complete and has a body before the cut is applied, so a cut inside the headers or
// the body has something to interrupt.
TSimReply CutReply(TSimCut pCut) {
  TSimReply wReply = Reply(200, "OK", "{\"result\":{\"username\":\"anna\"}}");
  wReply.Cut = pCut;
  return wReply;
}

// Runs the request and hands back the failure it raised.
template <typename TError>
TError Failure(const std::function<void()>& pRequest) {
  try {
    pRequest();
  } catch (const TError& pError) {
    // Returned by value, so the caller can examine the error after the handler has ended. An
    // exception of another type is not caught here and fails the test by itself.
    return pError;
  }
  // ADD_FAILURE records the failure but does not leave the function. The throw after it ends the
  // test, since there is no TError to return.
  ADD_FAILURE() << "the request did not fail as expected";
  throw std::runtime_error("no failure");
}

// GoogleTest builds a new fixture for each test, so scripts and recorded requests of FSim do not
// carry over from one test to the next.
class HttpClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    FSim.Start();
    // The client is the data module's, with the request settings its own
    // preparation puts on it: a login attempt runs that preparation. The
    // attempt names a port no address can have, so it reaches nothing and
    // leaves no connection behind.
    WriteBytes(FScratch.IniPath(), "[SERVER]\nURL=http://127.0.0.1:99999\n");
    // 99999 is above 65535, the highest port number, so the login has to fail. The log entry
    // checked next shows that it ended as a refused login of this operator.
    ASSERT_FALSE(FData.DoLogin(QStringLiteral("operator"), QStringLiteral("titok")));
    ASSERT_EQ(LogMessages(FData).last(), QStringLiteral("Hibás bejelentkezés. Felhasználó:operator"));
  }

  // Appends the path as written, with no escaping or tidying. Tests can therefore pass a trailing
  // "?" and check what the client makes of it.
  QString Url(const char* pPath) const { return FSim.BaseUrl() + QString::fromUtf8(pPath); }
  QByteArray Host() const { return "127.0.0.1:" + QByteArray::number(FSim.Port()); }
  // Expects at least one recorded request: value() raises an exception when there is none, so a
  // test cannot go on to compare an empty request.
  TSimRequest Last() const { return FSim.LastRequest().value(); }

  // Logs in by posting straight through the client, not through DoLogin, so the session cookie
  // ends up in the client under test. The name and password in the body must match the operator
  // registered just before.
  void LogIn() {
    FSim.AddOperator({"operator", "titok", "Tóth Ildikó", "Szegedi Pénztár"});
    const QByteArray wBody = "{\"username\":\"operator\",\"password\":\"titok\",\"unic\":\"" +
                             QByteArray(TPrintServiceSim::DefaultUnic) + "\"}";
    FClient.Post(Url("/auth/login?"), wBody);
  }

  // Members are built in this order and destroyed in reverse. The scratch files and the simulator
  // therefore exist before the data module and outlive it.
  TScratchExe FScratch;
  TPrintServiceSim FSim;
  TdtmData FData;
  // A reference to the data module's own client, not a copy. FData must stay declared above it,
  // because the reference is bound while the fixture is being built.
  THttpClient& FClient = FData.IdHTTP1();
};

// --- what goes on the wire ---

TEST_F(HttpClientTest, PostGoesAsHttp10WithExactlyTheseHeadersAndTheBodyBytes) {
  FSim.Script("/auth/login", Reply(200, "OK", "{}"));
  // The text has 48 characters but 51 bytes, since á, Ő and Ű take two bytes each in UTF-8. A
  // Content-Length counted in characters would therefore not match wBody.size().
  const QByteArray wBody = QStringLiteral(R"({"username":"Kovács \"Ő\" \\ Űr","password":"p"})").toUtf8();

  FClient.Post(Url("/auth/login?"), wBody);

  // One header a line, as they go on the wire.
  // clang-format off
  const QByteArray wExpected = "POST /auth/login HTTP/1.0\r\n"
                               "Host: " + Host() + "\r\n"
                               "Connection: Keep-Alive\r\n"
                               "Content-Type: application/json; charset=utf-8\r\n"
                               "Accept: application/json\r\n"
                               "User-Agent: " + cUserAgent + "\r\n"
                               "Cache-Control: no-cache\r\n"
                               "Content-Length: " + QByteArray::number(wBody.size()) + "\r\n"
                               "\r\n" + wBody;
  // clang-format on
  EXPECT_EQ(Last().Raw, wExpected);
  // Spells the accented letters as bytes, so the check that wBody really is UTF-8 with its JSON
  // escapes intact does not rest on how this source file is encoded.
  EXPECT_TRUE(
      wBody.contains("Kov\xC3\xA1"
                     "cs \\\"\xC5\x90\\\" \\\\ \xC5\xB0r"));
}

// Comparing the whole raw request also pins the order of the headers and rules out extra ones. No
// Cookie header is expected, because the login attempt in SetUp reached no server that could set
// one.
TEST_F(HttpClientTest, GetGoesAsHttp11WithContentTypeAndWithoutContentLength) {
  FSim.Script("/api/print-controller/get-users", Reply(200, "OK", "{}"));

  FClient.Get(Url("/api/print-controller/get-users"));

  // One header a line, as they go on the wire.
  // clang-format off
  EXPECT_EQ(Last().Raw, "GET /api/print-controller/get-users HTTP/1.1\r\n"
                        "Host: " + Host() + "\r\n"
                        "Connection: Keep-Alive\r\n"
                        "Content-Type: application/json; charset=utf-8\r\n"
                        "Accept: application/json\r\n"
                        "User-Agent: " + QByteArray(cUserAgent) + "\r\n"
                        "Cache-Control: no-cache\r\n"
                        "\r\n");
  // clang-format on
}

TEST_F(HttpClientTest, EmptyPostBodyGoesAsContentLengthZero) {
  FSim.Script("/api/print-controller/7/printed", Reply(200, "OK", ""));

  // Qt treats a null and an empty QString as equal, so this accepts either for an empty reply
  // body.
  EXPECT_EQ(FClient.Post(Url("/api/print-controller/7/printed"), QByteArray()), QString());

  const TSimRequest wRequest = Last();
  // The explicit zero tells the server that no body follows. The next two checks make sure that
  // nothing comes after the blank line that ends the headers.
  EXPECT_EQ(wRequest.Header("Content-Length"), QByteArray("0"));
  EXPECT_TRUE(wRequest.Raw.endsWith("\r\n\r\n"));
  EXPECT_TRUE(wRequest.Body.isEmpty());
}

TEST_F(HttpClientTest, LargePostBodyGoesWithoutExpectAndArrivesWhole) {
  FSim.Script("/api/print-controller/get-ehic", Reply(200, "OK", "{}"));
  // 3 << 20 is 3145728 bytes. HTTP clients may announce a body of this size with "Expect:
  // 100-continue" and wait for an answer before sending it, which is what the Expect check rules
  // out.
  const QByteArray wBody = "{\"monitoredUsers\":[" + QByteArray(3 << 20, 'x') + "]}";

  FClient.Post(Url("/api/print-controller/get-ehic"), wBody);

  const TSimRequest wRequest = Last();
  EXPECT_FALSE(wRequest.Header("Expect").has_value());
  EXPECT_EQ(wRequest.Body, wBody);
}

TEST_F(HttpClientTest, TheRequestLineKeepsThePathAsBuilt) {
  struct TCase {
    QString Url;
    QByteArray Target;
  };
  // From here BaseUrl() includes "/print" while Origin() does not, which lets the cases below
  // build addresses with and without a base path.
  FSim.SetBasePath(QStringLiteral("/print"));
  // An empty query loses its "?", so "/auth/login?" arrives as "/auth/login", while a "?" with
  // text after it stays. The double slash and the "/../" must arrive unresolved.
  const TCase cCases[] = {
      {FSim.BaseUrl() + "/auth/login?", "/print/auth/login"},  // base address with a path
      {FSim.Origin() + "/" + "/auth/login?", "//auth/login"},  // base address ending in a slash
      {FSim.BaseUrl() + "/api/print-controller/a?b/printed", "/print/api/print-controller/a?b/printed"},
      {FSim.BaseUrl() + "/api/attachments/download/../x", "/print/api/attachments/download/../x"},
  };
  for (const TCase& wCase : cCases) {
    SCOPED_TRACE(wCase.Url.toStdString());
    // A refusal comes as an exception after the request has been recorded, so Last() is still
    // valid below. A transport failure is not caught, because then there would be no new target to
    // compare.
    try {
      FClient.Post(wCase.Url, "{}");
    } catch (const EHttpProtocolError&) {
      // 404 or 401: the target is what counts here
    }
    EXPECT_EQ(Last().Target, wCase.Target);
  }
}

// --- cookies ---

TEST_F(HttpClientTest, SessionCookieOfTheLoginGoesWithLaterRequests) {
  LogIn();

  const QByteArray wUsers = FClient.Get(Url("/api/print-controller/get-users"));

  EXPECT_EQ(wUsers, "{\"result\":[]}");
  const std::vector<THttpCookie> wCookies = FClient.Cookies();
  // ASSERT rather than EXPECT, since the lines below index the first cookie and must not run on an
  // empty list.
  ASSERT_EQ(wCookies.size(), 1u);
  EXPECT_EQ(wCookies[0].Name, "sid");
  EXPECT_EQ(wCookies[0].Path, "/");
  EXPECT_EQ(Last().Header("Cookie"), ("sid=" + wCookies[0].Value).toUtf8());
  // The tabs on both sides make "sid" match a whole field of a tab-separated line and not a piece
  // of some other value.
  EXPECT_THAT(FClient.CookieList().join('\n').toStdString(), HasSubstr("\tsid\t"));
}

TEST_F(HttpClientTest, CookieGoesOnlyWhereItsPathMatches) {
  // With Path=/base the cookie belongs to /base/next but not to /other. Only "k=v" is sent back;
  // the Path attribute stays with the client.
  FSim.Script("/base/set", Reply(200, "OK", "{}", {{"Set-Cookie", "k=v; Path=/base"}}));
  FSim.Script("/other", Reply(200, "OK", "{}"), TSimRepeat::Always);
  FSim.Script("/base/next", Reply(200, "OK", "{}"), TSimRepeat::Always);
  FClient.Get(Url("/base/set"));

  FClient.Get(Url("/other"));
  EXPECT_FALSE(Last().Header("Cookie").has_value());

  FClient.Post(Url("/base/next"), "{}");
  EXPECT_EQ(Last().Header("Cookie"), QByteArray("k=v"));
}

TEST_F(HttpClientTest, CookieOfARefusedRequestIsKeptToo) {
  FSim.Script("/auth/login", Reply(401, "Unauthorized", "{}", {{"Set-Cookie", "trace=abc; Path=/"}}));
  FSim.Script("/api/print-controller/get-users", Reply(200, "OK", "{}"));

  // The client has to store cookies before it raises the error, or at least regardless of it. The
  // request after this one shows that the cookie survived the exception.
  EXPECT_THROW(FClient.Post(Url("/auth/login?"), "{}"), EHttpProtocolError);
  FClient.Get(Url("/api/print-controller/get-users"));

  EXPECT_EQ(Last().Header("Cookie"), QByteArray("trace=abc"));
}

// --- connections ---

TEST_F(HttpClientTest, GetReusesTheConnectionAndPostClosesItBeforeOpeningItsOwn) {
  FSim.Script("/g", Reply(200, "OK", "{}"), TSimRepeat::Always);
  FSim.Script("/p", Reply(200, "OK", "{}"), TSimRepeat::Always);

  FClient.Get(Url("/g"));
  FClient.Get(Url("/g"));
  FClient.Post(Url("/p"), "{}");
  FClient.Get(Url("/g"));
  FClient.Post(Url("/p"), "{}");

  const QList<TSimRequest> wRequests = FSim.Requests();
  // Stops the test here on a wrong count, since the checks below index all five requests.
  ASSERT_EQ(wRequests.size(), 5);
  EXPECT_EQ(wRequests[0].Connection, 1);
  EXPECT_EQ(wRequests[1].Connection, 1);
  EXPECT_EQ(wRequests[2].Connection, 2);
  EXPECT_EQ(wRequests[3].Connection, 2);  // the POST's reply left it open
  EXPECT_EQ(wRequests[3].Version, "HTTP/1.1");
  EXPECT_EQ(wRequests[4].Connection, 3);
  using K = TSimEventKind;
  // The POST closes connection 1 before 2 is opened, the following GET reuses 2, and the last POST
  // closes 2 and opens 3. Connection 3 has no Closed event because it is still open when the list
  // is read. Numbering starts at 1 because the login attempt in SetUp never connected.
  const std::vector<TSimEvent> wExpected = {{K::Opened, 1}, {K::Request, 1}, {K::Request, 1}, {K::Closed, 1},
                                            {K::Opened, 2}, {K::Request, 2}, {K::Request, 2}, {K::Closed, 2},
                                            {K::Opened, 3}, {K::Request, 3}};
  EXPECT_EQ(FSim.Events(), wExpected);
}

TEST_F(HttpClientTest, GetStaysHttp11AfterAnHttp10Reply) {
  // The GETs follow an HTTP/1.0 reply to a POST and then one to a GET. Neither the server's
  // version nor the POST's own HTTP/1.0 may make the client lower the version of a later GET.
  FSim.SetReplyVersion("HTTP/1.0");
  FSim.Script("/g", Reply(200, "OK", "{}"), TSimRepeat::Always);
  FSim.Script("/p", Reply(200, "OK", "{}"), TSimRepeat::Always);

  FClient.Post(Url("/p"), "{}");
  FClient.Get(Url("/g"));
  FClient.Get(Url("/g"));

  const QList<TSimRequest> wRequests = FSim.Requests();
  ASSERT_EQ(wRequests.size(), 3);
  EXPECT_EQ(wRequests[0].Version, "HTTP/1.0");
  EXPECT_EQ(wRequests[1].Version, "HTTP/1.1");
  EXPECT_EQ(wRequests[2].Version, "HTTP/1.1");
}

// --- replies ---

TEST_F(HttpClientTest, InterimContinueIsSkipped) {
  // The real reply travels as the body of the 100 reply, so the client sees two status lines in a
  // row. Its Content-Length of 7 counts bytes: two quotes, K, two bytes for ő and two exclamation
  // marks.
  TSimReply wReply = Reply(100, "Continue",
                           "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                           "Content-Length: 7\r\n\r\n\"K\xC5\x91\"!!");
  // Without this the simulator would put headers of its own on the interim reply, and the text in
  // Body would no longer stand as a second reply right after it.
  wReply.AutoHeaders = false;
  FSim.Script("/auth/login", wReply);

  EXPECT_EQ(FClient.Post(Url("/auth/login"), "{}"), QStringLiteral("\"Kő\"!!"));
}

TEST_F(HttpClientTest, ReplyCutInsideTheHeadersAfterAnInterimContinueIsATransportFailure) {
  TSimReply wReply = Reply(100, "Continue", "HTTP/1.1 200 OK\r\nContent-Type: appl");
  wReply.AutoHeaders = false;  // no Content-Length: the connection closes after these bytes
  FSim.Script("/auth/login", wReply);

  // The 200 status line has arrived by the time the connection closes, yet a reply with incomplete
  // headers must count as a transport failure and not as a success with an empty body.
  EXPECT_THROW(FClient.Post(Url("/auth/login"), "{}"), EHttpTransportError);
}

TEST_F(HttpClientTest, StatusOutside2xxIsAProtocolFailureWithStatusAndBody) {
  struct TCase {
    int Status;
    QByteArray StatusText;
  };
  // 302 could tempt a client to follow the redirect, and 401 and 407 to repeat the request with
  // credentials. 418 comes with an empty status text to test the shortened status line.
  const TCase cCases[] = {{302, "Found"},
                          {304, "Not Modified"},
                          {401, "Unauthorized"},
                          {404, "Not Found"},
                          {407, "Proxy Authentication Required"},
                          {500, "Internal Server Error"},
                          {503, "Service Unavailable"},
                          {418, ""}};
  for (const TCase& wCase : cCases) {
    for (const bool wPost : {true, false}) {
      SCOPED_TRACE(QByteArray::number(wCase.Status).toStdString() + (wPost ? " POST" : " GET"));
      // HTTP allows no body in a 304 reply, so that case expects empty text.
      const QByteArray wBody = wCase.Status == 304 ? QByteArray() : SimErrorBody(wCase.Status, "Hibás kérés");
      FSim.Script("/x", Reply(wCase.Status, wCase.StatusText, wBody, {{"Location", "/elsewhere"}}));
      // Clears the requests of earlier rounds, so the count of 1 at the end covers this round
      // only.
      FSim.ClearRecording();

      const auto wError = Failure<EHttpProtocolError>([&] {
        if (wPost)
          FClient.Post(Url("/x"), "{}");
        else
          FClient.Get(Url("/x"));
      });

      EXPECT_EQ(wError.StatusCode(), wCase.Status);
      EXPECT_EQ(wError.StatusText(), QString::fromLatin1(wCase.StatusText));
      EXPECT_EQ(wError.BodyText(), QString::fromUtf8(wBody));
      // With an empty status text the space before it goes too, giving "HTTP/1.1 418". The version
      // is that of the reply, so it is 1.1 for a POST as well, although POST requests go out as
      // 1.0.
      const QString wStatusLine = "HTTP/1.1 " + QString::number(wCase.Status) +
                                  (wCase.StatusText.isEmpty() ? "" : " " + QString::fromLatin1(wCase.StatusText));
      EXPECT_EQ(wError.Message(), wStatusLine);
      EXPECT_EQ(FSim.Requests().size(), 1);  // no redirect followed
    }
  }
}

TEST_F(HttpClientTest, ReplyTextIsDecodedByItsCharset) {
  struct TCase {
    QByteArray ContentType;
    QByteArray Body;
    QString Text;
  };
  // The same byte F5 is õ in ISO-8859-1 but ő in windows-1250 and ISO-8859-2, so a wrong charset
  // shows up in the text. For plain utf-16 the mark FF FE selects little-endian and is dropped,
  // and without a mark the bytes 01 51 are read as big-endian U+0151. The explicit lengths keep
  // zero bytes, which would otherwise end the literal.
  const TCase cCases[] = {
      {"application/json; charset=utf-8", "K\xC5\x91 \xC3\xA9", QStringLiteral("Kő é")},
      {"application/json; charset=UTF-8", "\xC5\xB0", QStringLiteral("Ű")},
      {"application/json", "K\xF5 \xE9\xFF", QStringLiteral("K\u00F5 \u00E9\u00FF")},  // one character per byte
      {"application/json; charset=\"ISO-8859-1\"", "\xF5", QStringLiteral("\u00F5")},
      {"text/plain; charset=windows-1250", "K\xF5 \xFB \x8A", QStringLiteral("Kő ű Š")},
      {"text/plain; charset=iso-8859-2", "\xF5\xFB", QStringLiteral("őű")},
      {"text/plain; charset=utf-16le", QByteArray("\x51\x01\x41\x00", 4), QStringLiteral("őA")},
      {"text/plain; charset=utf-16", QByteArray("\xFF\xFE\x51\x01", 4), QStringLiteral("ő")},
      {"text/plain; charset=utf-16", QByteArray("\x01\x51", 2), QStringLiteral("ő")},
  };
  for (const TCase& wCase : cCases) {
    SCOPED_TRACE(wCase.ContentType.toStdString());
    FSim.Script("/text", Reply(200, "OK", wCase.Body, {{"Content-Type", wCase.ContentType}}));
    EXPECT_EQ(FClient.Post(Url("/text"), "{}"), wCase.Text);

    FSim.Script("/text", Reply(400, "Bad Request", wCase.Body, {{"Content-Type", wCase.ContentType}}));
    // A GET returns raw bytes on success, but the body text of its error is decoded by charset
    // just like the reply to a POST.
    EXPECT_EQ(Failure<EHttpProtocolError>([&] { FClient.Get(Url("/text")); }).BodyText(), wCase.Text);
  }
}

TEST_F(HttpClientTest, GetReturnsTheBodyBytesUnchanged) {
  QByteArray wBytes;
  // 5 << 20 is 5242880 bytes. As 7 and 256 share no factor, the pattern runs through all 256 byte
  // values, including zero and sequences that are not valid UTF-8, so decoding by the declared
  // charset would damage it.
  for (int i = 0; i < 5 << 20; ++i)
    wBytes += char(i * 7 % 256);
  FSim.Script("/bin", Reply(200, "OK", wBytes, {{"Content-Type", "application/json; charset=utf-8"}}));

  EXPECT_EQ(FClient.Get(Url("/bin")), wBytes);
}

// --- transport failures ---

TEST_F(HttpClientTest, CutRepliesAreTransportFailures) {
  struct TCase {
    TSimCut Cut;
    const char* Name;
  };
  for (const TCase wCase : {TCase{TSimCut::BeforeReply, "before reply"}, TCase{TSimCut::InHeaders, "in headers"},
                            TCase{TSimCut::InBody, "in body"}}) {
    for (const bool wPost : {true, false}) {
      SCOPED_TRACE(std::string(wCase.Name) + (wPost ? " POST" : " GET"));
      // The script stays in force, so a second attempt by the client would meet the same cut and
      // could not hide the failure.
      FSim.Script("/cut", CutReply(wCase.Cut), TSimRepeat::Always);

      const auto wError = Failure<EHttpTransportError>([&] {
        if (wPost)
          FClient.Post(Url("/cut"), "{}");
        else
          FClient.Get(Url("/cut"));
      });

      EXPECT_THAT(wError.Message().toStdString(), Not(IsEmpty()));
      // Removes the repeating script, so the next round gets its own cut and not this one.
      FSim.ClearScripts();
    }
  }
  // and the client carries on
  FSim.Script("/ok", Reply(200, "OK", "fine"));
  EXPECT_EQ(FClient.Post(Url("/ok"), "{}"), "fine");
}

TEST_F(HttpClientTest, RefusedConnectionIsATransportFailure) {
  // Starting and stopping a second simulator yields a port that was just in use and now has no
  // listener. The address has to be read before Stop().
  TPrintServiceSim wGone;
  wGone.Start();
  const QString wUrl = wGone.BaseUrl() + "/auth/login?";
  wGone.Stop();

  const auto wError = Failure<EHttpTransportError>([&] { FClient.Post(wUrl, "{}"); });

  EXPECT_THAT(wError.Message().toStdString(), HasSubstr("Couldn't connect to server"));
}

TEST_F(HttpClientTest, UnusableAddressIsATransportFailure) {
  // Covers a missing scheme, a scheme other than http and https, a port above 65535 and an empty
  // address.
  const QString cUrls[] = {
      "127.0.0.1:" + QString::number(FSim.Port()) + "/auth/login?",  // no scheme: not completed
      "ftp://127.0.0.1:" + QString::number(FSim.Port()) + "/auth/login?",
      "http://127.0.0.1:99999/auth/login?",
      "",
  };
  for (const QString& wUrl : cUrls) {
    SCOPED_TRACE(wUrl.toStdString());
    const auto wError = Failure<EHttpTransportError>([&] { FClient.Post(wUrl, "{}"); });
    EXPECT_THAT(wError.Message().toStdString(), Not(IsEmpty()));
  }
  // The first two addresses carry the simulator's real port, so a client that completed or ignored
  // the scheme would have left a connection here.
  EXPECT_EQ(FSim.ConnectionCount(), 0);
}

// --- https ---

// openssl s_server with a certificate made for the test.
class TTlsServer {
public:
  // Makes a self-signed certificate for the given name, starts the server and returns only once
  // its port is known, so Url() is usable straight away. Throws if either step fails. The -nodes
  // option leaves the key unencrypted, so the server does not ask for a passphrase.
  explicit TTlsServer(const QString& pSubjectAltName) {
    const QString wKey = FDir.filePath("key.pem");
    FCertificate = FDir.filePath("cert.pem");
    QProcess wRequest;
    wRequest.start("openssl",
                   {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", wKey, "-out", FCertificate, "-days",
                    "1", "-subj", "/CN=zentavo-test", "-addext", "subjectAltName=" + pSubjectAltName});
    if (!wRequest.waitForFinished(60000) || wRequest.exitCode() != 0)
      throw std::runtime_error("openssl req failed: " + wRequest.readAllStandardError().toStdString());
    // Puts the ACCEPT line and any error output into one stream, so the text collected below
    // serves both to find the port and to explain a failed start. It has to be set before the
    // process starts.
    FServer.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system pick a free port, which the server then reports in its ACCEPT line.
    // With -www it answers a GET with an HTML status page, the page that the successful HTTPS test
    // looks for.
    FServer.start("openssl", {"s_server", "-accept", "127.0.0.1:0", "-cert", FCertificate, "-key", wKey, "-www"});
    static const QRegularExpression cAccept("ACCEPT 127\\.0\\.0\\.1:(\\d+)");
    QByteArray wOutput;
    // waitForReadyRead returns false when the server exits or stays silent for 60 seconds. The
    // loop then ends and the collected output goes into the exception.
    while (FServer.waitForReadyRead(60000)) {
      wOutput += FServer.readAll();
      if (const auto wMatch = cAccept.match(QString::fromLatin1(wOutput)); wMatch.hasMatch()) {
        FPort = wMatch.captured(1).toInt();
        return;
      }
    }
    throw std::runtime_error("openssl s_server did not start: " + wOutput.toStdString());
  }
  // s_server runs until it is stopped, so it is killed here. The wait makes sure the process has
  // ended before its QProcess object and the key files are destroyed.
  ~TTlsServer() {
    FServer.kill();
    FServer.waitForFinished();
  }
  QString Url() const { return QStringLiteral("https://127.0.0.1:%1/").arg(FPort); }
  const QString& Certificate() const { return FCertificate; }

private:
  // Declared first and so destroyed last: the directory with the key and certificate is removed
  // only after FServer is gone.
  QTemporaryDir FDir;
  QString FCertificate;
  QProcess FServer;
  int FPort = 0;
};

TEST_F(HttpClientTest, HttpsWithACertificateThatDoesNotVerifyIsATransportFailure) {
  // The certificate names the right address, so the only thing left to fail is trust in its
  // self-signed issuer.
  TTlsServer wServer("IP:127.0.0.1");

  const auto wError = Failure<EHttpTransportError>([&] { FClient.Get(wServer.Url()); });

  EXPECT_THAT(wError.Message().toStdString(), HasSubstr("certificate"));
}

TEST_F(HttpClientTest, HttpsWorksWithATrustedCertificateForTheHost) {
  TTlsServer wServer("IP:127.0.0.1");
  // A self-signed certificate is its own issuer, so naming it as the CA file is enough for it to
  // verify.
  FClient.SetCaFile(wServer.Certificate());

  EXPECT_THAT(FClient.Get(wServer.Url()).toStdString(), HasSubstr("<HTML>"));
}

TEST_F(HttpClientTest, HttpsChecksTheHostName) {
  // The certificate is made trusted below but names another host, so only the host name check can
  // refuse the connection. The error has to mention the address that was asked for.
  TTlsServer wServer("DNS:service.example");
  FClient.SetCaFile(wServer.Certificate());

  const auto wError = Failure<EHttpTransportError>([&] { FClient.Get(wServer.Url()); });

  EXPECT_THAT(wError.Message().toStdString(), HasSubstr("127.0.0.1"));
}

}  // namespace

// One exchange at a time: a second request while the first runs (here from
// another thread) is refused with its own error, and the first one ends
// as if nothing happened.
TEST_F(HttpClientTest, ASecondRequestWhileOneRunsIsRefusedAndTheFirstGoesOn) {
  TSimReply wSlow = SimReply("{\"result\":[]}");
  // Keeps the first exchange open long enough for the second request to be tried while it runs.
  wSlow.DelayMs = 800;
  FSim.Script("/api/print-controller/get-users", wSlow);
  QByteArray wFirst;
  std::thread wRunning([&] { wFirst = FClient.Get(Url("/api/print-controller/get-users")); });
  // Waits until the simulator has recorded the first request. Without this the call below could
  // start before the thread's own and become the first one itself.
  ASSERT_TRUE(WaitUntil([&] { return !FSim.Requests().isEmpty(); }, 10000));
  try {
    FClient.Get(Url("/api/print-controller/get-users"));
    ADD_FAILURE() << "the second request went";
  } catch (const TException& wError) {
    EXPECT_EQ(wError.Message(), QStringLiteral("Another request to the print service is still running"));
  }
  // wFirst is written by the other thread, so it may be read only after the join.
  wRunning.join();
  EXPECT_EQ(wFirst, "{\"result\":[]}");
  EXPECT_EQ(FSim.Requests().size(), 1) << "the refused one never reached the service";
}
