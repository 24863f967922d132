// The print-service simulator: the service's rules (login, session cookie,
// poll, download, printed report), its recording and scripting, its demo
// data and the executable. Wire-level cases use a plain socket so that
// nothing between the test and the simulator smooths the bytes over.

#include "platform/HttpClient.h"
#include "tools/print-service-sim/CardPdf.h"
#include "tools/print-service-sim/DemoData.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <rapidjson/document.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Drives an in-process print-service simulator over real HTTP on the loopback address and checks
// both what clients receive and what the simulator records. The fixture fills a fresh simulator
// with two operators, three users and three cards, then starts it. Tests about the service's rules
// go through THttpClient, which keeps the session cookie and throws on refusals. Tests about exact
// bytes, connection reuse and cut replies use TRawConnection, whose buffer keeps whatever arrived
// beyond or short of a whole reply. A login has to come before any call that should get past the
// session check. The closing tests load the demo data and run the built executable as a child
// process.
const QByteArray cUnic = TPrintServiceSim::DefaultUnic;

// Joins the values into JSON without escaping, so they must not contain quotes or backslashes.
// Leaving out pUnic sends the identifier a new simulator accepts.
QByteArray LoginBody(const QByteArray& pUser, const QByteArray& pPassword, const QByteArray& pUnic = cUnic) {
  return "{\"username\":\"" + pUser + "\",\"password\":\"" + pPassword + "\",\"unic\":\"" + pUnic + "\"}";
}

// One client connection with blocking reads that give up after 10 s.
class TRawConnection {
public:
  // Connects at once, so the simulator must already be started. A failed connect throws because
  // gtest's ASSERT macros cannot be used in a constructor.
  explicit TRawConnection(uint16_t pPort) {
    FFd = ::socket(AF_INET, SOCK_STREAM, 0);
    // When this time runs out, recv returns -1 instead of blocking on. ReadMore then reports that
    // nothing came but leaves FClosed false, which is how a silent peer is told from one that
    // closed.
    timeval wTimeout{10, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &wTimeout, sizeof wTimeout);
    sockaddr_in wAddress{};
    wAddress.sin_family = AF_INET;
    wAddress.sin_port = htons(pPort);
    wAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(FFd, reinterpret_cast<sockaddr*>(&wAddress), sizeof wAddress) != 0)
      throw std::runtime_error("connect failed");
  }
  ~TRawConnection() { ::close(FFd); }

  // A fatal assertion returns from this function alone, so after a short send the calling test
  // still runs on to its next line.
  void Send(const QByteArray& pBytes) {
    ASSERT_EQ(::send(FFd, pBytes.constData(), size_t(pBytes.size()), 0), pBytes.size());
  }

  // One reply delimited by its Content-Length; empty when the connection
  // closed before a whole reply arrived (what did arrive stays in Pending()).
  QByteArray ReadReply() {
    // The buffer is examined before the socket is read. When two pipelined replies arrive in one
    // recv, the second call finds its reply here and never has to wait for more bytes.
    for (;;) {
      const qsizetype wHeadEnd = FPending.indexOf("\r\n\r\n");
      if (wHeadEnd >= 0) {
        static const QRegularExpression cLength("\r\nContent-Length: (\\d+)\r\n",
                                                QRegularExpression::CaseInsensitiveOption);
        // The two extra bytes keep the line end of the last header. The pattern wants a line end
        // on both sides, so without them a Content-Length in last place would be missed.
        const auto wMatch = cLength.match(QString::fromLatin1(FPending.left(wHeadEnd + 2)));
        // Head, four bytes of blank line, then the body: a head ending at 40 with Content-Length 7
        // makes 51 bytes. A reply without the header counts as having an empty body.
        const qsizetype wTotal = wHeadEnd + 4 + (wMatch.hasMatch() ? wMatch.captured(1).toLongLong() : 0);
        if (FPending.size() >= wTotal) {
          const QByteArray wReply = FPending.left(wTotal);
          // Takes out just this reply; bytes of a following one stay for the next call.
          FPending.remove(0, wTotal);
          return wReply;
        }
      }
      if (!ReadMore())
        return {};
    }
  }
  // Everything up to the peer's close; false when it did not close.
  bool ReadToClose() {
    // What arrives on the way is added to FPending, so a test can look at a partial reply
    // afterwards. A timeout or a socket error also ends the loop, but with a false result.
    while (ReadMore()) {
    }
    return FClosed;
  }
  const QByteArray& Pending() const { return FPending; }

private:
  // One recv into the buffer. A result of 0 is the peer's orderly close and sets FClosed; a
  // negative one is a timeout or an error and does not.
  bool ReadMore() {
    char wBuffer[65536];
    const ssize_t wRead = ::recv(FFd, wBuffer, sizeof wBuffer, 0);
    if (wRead == 0)
      FClosed = true;
    if (wRead <= 0)
      return false;
    FPending.append(wBuffer, wRead);
    return true;
  }
  int FFd = -1;
  QByteArray FPending;
  bool FClosed = false;
};

// Needs a reply whose blank line has arrived. With none, indexOf gives -1 and the result would
// simply start at the fourth byte.
QByteArray BodyOf(const QByteArray& pReply) {
  return pReply.mid(pReply.indexOf("\r\n\r\n") + 4);
}

// The version and its space take nine characters, so "HTTP/1.1 401" yields 401. An empty reply
// yields 0, which makes a failed read show up as a wrong status.
int StatusOf(const QByteArray& pReply) {
  return pReply.mid(9, 3).toInt();
}

// Builds the request byte for byte, so a test can compare it with the recorded one. Lines in
// pExtraHeaders must bring their own line ends. They go between Host and Content-Length, an order
// the recording test relies on. A POST states its length even when the body is empty; other
// methods state none.
QByteArray Request(const QByteArray& pMethod, const QByteArray& pTarget, const QByteArray& pBody = {},
                   const QByteArray& pExtraHeaders = {}, const QByteArray& pVersion = "HTTP/1.1") {
  QByteArray wRequest = pMethod + ' ' + pTarget + ' ' + pVersion + "\r\nHost: 127.0.0.1\r\n" + pExtraHeaders;
  if (pMethod == "POST")
    wRequest += "Content-Length: " + QByteArray::number(pBody.size()) + "\r\n";
  return wRequest + "\r\n" + pBody;
}

class PrintServiceSimTest : public ::testing::Test {
protected:
  // The "operator" login belongs to the same organisation as anna, while zoli belongs to the other
  // one. The empty organisation makes bela visible as well. The flag after a card's identifier
  // decides whether a poll lists it as a number (2002) or as a string ("A-1").
  void SetUp() override {
    FSim.AddOperator({"operator", "titok", "Tóth Ildikó", "Szegedi Pénztár"});
    FSim.AddOperator({"other", "masik", "Más Máté", "Pécsi Pénztár"});
    FSim.AddUser({"anna", "Kiss Anna", "Szegedi Pénztár"});
    FSim.AddUser({"zoli", "Pécsi Zoltán", "Pécsi Pénztár"});
    FSim.AddUser({"bela", "Nagy Béla", ""});  // in every organisation
    FSim.AddCard({"A-1", false, "anna", "a1.pdf", "%PDF-anna"});
    // The length is given explicitly because the first byte is zero; taken as a plain C string the
    // document would be empty.
    FSim.AddCard({"2002", true, "bela", "b.pdf", QByteArray("\x00\xFF\x80", 3)});
    FSim.AddCard({"3003", true, "zoli", "z.pdf", "%PDF-zoli"});
    FSim.Start();
    // A reference into the client, so these header values apply to all its later requests.
    THttpRequestSettings& wRequest = FClient.Request();
    wRequest.Accept = QStringLiteral("application/json");
    wRequest.ContentType = QStringLiteral("application/json");
  }

  // Asks the simulator for its base address on each call, so a base path set in the middle of a
  // test is followed.
  QString Url(const QString& pPath) const { return FSim.BaseUrl() + pPath; }
  // Leaves the session cookie in FClient, which is what lets the later calls of a test through. A
  // refused login throws.
  void LogIn(const QByteArray& pUser = "operator", const QByteArray& pPassword = "titok") {
    FClient.Post(Url("/auth/login"), LoginBody(pUser, pPassword));
  }
  // Turns "anna,bela" into a monitoredUsers array of two objects. The full name is a filler: cards
  // are found although "x" is nobody's name, so the username decides.
  QByteArray Poll(const QByteArray& pUserNames) {
    QByteArray wUsers;
    for (const QByteArray& wName : pUserNames.split(','))
      wUsers += QByteArray(wUsers.isEmpty() ? "" : ",") + "{\"username\":\"" + wName + "\",\"full_name\":\"x\"}";
    return FClient.Post(Url("/api/print-controller/get-ehic"), "{\"monitoredUsers\":[" + wUsers + "]}").toUtf8();
  }
  // Returns the refusal's status, or 200 when nothing was thrown; that 200 stands for "accepted"
  // and is not read from the reply. Exceptions of other types pass through and fail the test.
  static int ProtocolStatus(const std::function<void()>& pRequest) {
    try {
      pRequest();
    } catch (const EHttpProtocolError& pError) {
      return pError.StatusCode();
    }
    return 200;
  }

  // Declared before the client, so it is destroyed after it and outlives the client's connections.
  TPrintServiceSim FSim;
  THttpClient FClient;
};

// --- login and session ---

TEST_F(PrintServiceSimTest, LoginAnswersWhoLoggedInAndSetsTheSessionCookie) {
  TRawConnection wConnection(FSim.Port());
  wConnection.Send(Request("POST", "/auth/login", LoginBody("operator", "titok")));
  const QByteArray wReply = wConnection.ReadReply();

  EXPECT_TRUE(wReply.startsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(wReply.toStdString(), HasSubstr("\r\nContent-Type: application/json; charset=utf-8\r\n"));
  // The line ends on both sides tie the match to one complete header line, so an additional cookie
  // attribute would fail it.
  static const QRegularExpression cCookie("\r\nSet-Cookie: sid=[0-9a-f]{32}; Path=/; HttpOnly\r\n");
  EXPECT_TRUE(cCookie.match(QString::fromLatin1(wReply)).hasMatch()) << wReply.toStdString();
  EXPECT_EQ(BodyOf(wReply), QStringLiteral(R"({"result":{"username":"operator","fullname":"Tóth Ildikó",)"
                                           R"("organization":"Szegedi Pénztár"}})")
                                .toUtf8());
}

// A wrong password, an unknown name and a name in the wrong case get the same text, so the answer
// does not tell which part was wrong. A missing field and unreadable JSON are 400 instead of 401.
TEST_F(PrintServiceSimTest, LoginRefusals) {
  struct TCase {
    QByteArray Body;
    int Status;
    QString Error;
  };
  const TCase cCases[] = {
      {LoginBody("operator", "rossz"), 401, "Hibás felhasználónév vagy jelszó"},
      {LoginBody("senki", "titok"), 401, "Hibás felhasználónév vagy jelszó"},
      {LoginBody("Operator", "titok"), 401, "Hibás felhasználónév vagy jelszó"},
      {LoginBody("operator", "titok", "00000000000000000000000000000000"), 401, "Ismeretlen kliens"},
      {"{\"username\":\"operator\",\"password\":\"titok\"}", 400, "Hiányzó adat a bejelentkezésben"},
      {"nem json", 400, "Hibás kérés"},
  };
  for (const TCase& wCase : cCases) {
    SCOPED_TRACE(wCase.Body.toStdString());
    try {
      FClient.Post(Url("/auth/login"), wCase.Body);
      // Reached when the login was not refused. The failure is non-fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted";
    } catch (const EHttpProtocolError& pError) {
      EXPECT_EQ(pError.StatusCode(), wCase.Status);
      EXPECT_EQ(pError.BodyText(), QString::fromUtf8(SimErrorBody(wCase.Status, wCase.Error)));
    }
  }
  // After all the refusals the client holds no cookie, so none of them opened a session.
  EXPECT_TRUE(FClient.Cookies().empty());
}

TEST_F(PrintServiceSimTest, TheAcceptedClientIdentifierCanBeChanged) {
  FSim.SetUnic("0123456789abcdef0123456789abcdef");

  // LogIn still sends the default identifier, which the new one has replaced rather than joined.
  EXPECT_EQ(ProtocolStatus([&] { LogIn(); }), 401);
  EXPECT_EQ(ProtocolStatus([&] {
              FClient.Post(Url("/auth/login"), LoginBody("operator", "titok", "0123456789abcdef0123456789abcdef"));
            }),
            200);
}

// Each path is tried with no cookie and with a well-formed but invented one. Some of these paths
// do not take GET and would answer 404 after a login; getting 401 shows that the session is
// checked before the route.
TEST_F(PrintServiceSimTest, ApiPathsWantAValidSessionCookie) {
  const QString cPaths[] = {"/api/print-controller/get-users", "/api/attachments/download/A-1",
                            "/api/print-controller/get-ehic", "/api/print-controller/A-1/printed"};
  for (const QString& wPath : cPaths) {
    SCOPED_TRACE(wPath.toStdString());
    EXPECT_EQ(ProtocolStatus([&] { FClient.Get(Url(wPath)); }), 401);
    TRawConnection wConnection(FSim.Port());
    wConnection.Send(Request("GET", wPath.toUtf8(), {}, "Cookie: sid=0123456789abcdef0123456789abcdef\r\n"));
    EXPECT_EQ(StatusOf(wConnection.ReadReply()), 401);
  }
  // The refused report must leave no mark on the card.
  EXPECT_FALSE(FSim.IsPrinted("A-1"));
}

// --- the service ---

TEST_F(PrintServiceSimTest, UsersOfTheOperatorsOrganisation) {
  // The expected list has no zoli, who belongs to the other organisation, but does have bela, who
  // belongs to none in particular.
  LogIn();
  EXPECT_EQ(QString::fromUtf8(FClient.Get(Url("/api/print-controller/get-users"))),
            QStringLiteral(R"({"result":[{"username":"anna","full_name":"Kiss Anna"},)"
                           R"({"username":"bela","full_name":"Nagy Béla"}]})"));
}

TEST_F(PrintServiceSimTest, PollDownloadAndPrintedReport) {
  QStringList wPrintedBack;
  std::mutex wLock;
  // The list is guarded because the callback need not run on the test's thread. It captures locals
  // by reference while FSim outlives them, so no report may be sent after the test body ends.
  FSim.SetOnPrinted([&](const QString& pId) {
    std::lock_guard wGuard(wLock);
    wPrintedBack.append(pId);
  });
  LogIn();

  // string and numeric identifiers as the service lists them; other users' cards are not listed
  EXPECT_EQ(Poll("anna,bela"), R"({"result":[{"document_attachment_id":"A-1"},{"document_attachment_id":2002}]})");
  EXPECT_EQ(Poll("bela"), R"({"result":[{"document_attachment_id":2002}]})");
  // A name the simulator does not know gives an empty list, not an error.
  EXPECT_EQ(Poll("nobody"), R"({"result":[]})");

  // The document's bytes 00 FF 80 travel as unsigned decimal numbers; signed ones would read 0,
  // -1, -128.
  EXPECT_EQ(FClient.Get(Url("/api/attachments/download/2002")),
            R"({"result":{"fileName":"b.pdf","file":{"type":"Buffer","data":[0,255,128]}}})");

  FClient.Post(Url("/api/print-controller/2002/printed"), {});
  EXPECT_TRUE(FSim.IsPrinted("2002"));
  EXPECT_FALSE(FSim.IsPrinted("A-1"));
  // A printed card drops out of later polls, so the same poll as above now lists one card instead
  // of two.
  EXPECT_EQ(Poll("anna,bela"), R"({"result":[{"document_attachment_id":"A-1"}]})");

  // a second report is accepted and counted
  FClient.Post(Url("/api/print-controller/2002/printed"), {});
  EXPECT_EQ(FSim.PrintedCount("2002"), 2);
  EXPECT_EQ(FSim.PrintedIds(), QStringList({"2002", "2002"}));
  std::lock_guard wGuard(wLock);
  EXPECT_EQ(wPrintedBack, QStringList({"2002", "2002"}));
}

TEST_F(PrintServiceSimTest, UnknownThingsGetTheServicesErrorObject) {
  // Without a session the API paths would answer 401 and the 404 cases would not be reached.
  LogIn();
  struct TCase {
    bool Post;
    QString Path;
    QString Error;
  };
  const TCase cCases[] = {
      {false, "/api/attachments/download/999", "Nincs ilyen csatolmány: 999"},
      {true, "/api/print-controller/999/printed", "Nincs ilyen csatolmány: 999"},
      {false, "/api/print-controller/get-ehic", "Nincs ilyen útvonal"},  // wrong method
      {true, "/api/nothing", "Nincs ilyen útvonal"},
      {true, "/elsewhere", "Nincs ilyen útvonal"},
  };
  for (const TCase& wCase : cCases) {
    SCOPED_TRACE(wCase.Path.toStdString());
    try {
      if (wCase.Post)
        FClient.Post(Url(wCase.Path), {});
      else
        FClient.Get(Url(wCase.Path));
      ADD_FAILURE() << "accepted";
    } catch (const EHttpProtocolError& pError) {
      EXPECT_EQ(pError.StatusCode(), 404);
      EXPECT_EQ(pError.BodyText(), QString::fromUtf8(SimErrorBody(404, wCase.Error)));
    }
  }
}

TEST_F(PrintServiceSimTest, TheApiLivesUnderTheBasePath) {
  FSim.SetBasePath("/print");
  EXPECT_EQ(FSim.BaseUrl(), FSim.Origin() + "/print");

  // Once a prefix is set, the address without it is no longer served, not even for the login.
  EXPECT_EQ(ProtocolStatus([&] { FClient.Post(FSim.Origin() + "/auth/login", LoginBody("operator", "titok")); }), 404);
  LogIn();
  EXPECT_EQ(ProtocolStatus([&] { FClient.Get(Url("/api/print-controller/get-users")); }), 200);
  // The recorded target keeps the prefix as the client sent it.
  EXPECT_EQ(FSim.LastRequest()->Target, "/print/api/print-controller/get-users");
}

TEST_F(PrintServiceSimTest, DownloadOfAMultiMegabyteDocument) {
  // 4 << 20 is 4,194,304 bytes. The loop below fills them with a running pattern that starts 0, 3,
  // 7, 11, so lost, doubled or swapped stretches can show in the comparison.
  QByteArray wBytes(4 << 20, Qt::Uninitialized);
  for (qsizetype i = 0; i < wBytes.size(); ++i)
    wBytes[i] = char((i * 31) >> 3);
  FSim.AddCard({"big", false, "anna", "big.pdf", wBytes});
  LogIn();

  const QByteArray wBody = FClient.Get(Url("/api/attachments/download/big"));

  rapidjson::Document wDocument;
  wDocument.Parse(wBody.constData(), size_t(wBody.size()));
  ASSERT_FALSE(wDocument.HasParseError());
  const rapidjson::Value& wData = wDocument["result"]["file"]["data"];
  // Fatal on purpose: the copy loop below writes one byte per array element, and a longer array
  // would run past the end of wBack.
  ASSERT_EQ(qsizetype(wData.Size()), wBytes.size());
  QByteArray wBack(wBytes.size(), Qt::Uninitialized);
  for (rapidjson::SizeType i = 0; i < wData.Size(); ++i)
    wBack[i] = char(wData[i].GetInt());
  EXPECT_EQ(wBack, wBytes);
}

// --- connections, recording ---

TEST_F(PrintServiceSimTest, RecordsEveryRequestAsItsBytesWithItsConnection) {
  // Combines a query, a lower-case header name, a header without a value and the older version, so
  // that any tidying of the recorded bytes would be noticed.
  const QByteArray wFirst = Request("POST", "/auth/login?x=1", LoginBody("operator", "titok"),
                                    "content-type: application/json\r\nX-Empty:\r\n", "HTTP/1.0");
  const QByteArray wSecond = Request("GET", "/api/print-controller/get-users");
  {
    TRawConnection wConnection(FSim.Port());
    wConnection.Send(wFirst);  // HTTP/1.0 without keep-alive: closed after the reply
    EXPECT_EQ(StatusOf(wConnection.ReadReply()), 200);
    // Waiting for the close before connecting again is what puts the first connection's Closed
    // event ahead of the second's Opened in the list below.
    EXPECT_TRUE(wConnection.ReadToClose());
  }
  TRawConnection wConnection(FSim.Port());
  // Both requests leave in one send. They carry no cookie, hence two 401 replies.
  wConnection.Send(wSecond + wSecond);  // pipelined on one connection
  EXPECT_EQ(StatusOf(wConnection.ReadReply()), 401);
  EXPECT_EQ(StatusOf(wConnection.ReadReply()), 401);

  const QList<TSimRequest> wRequests = FSim.Requests();
  ASSERT_EQ(wRequests.size(), 3);
  EXPECT_EQ(wRequests[0].Raw, wFirst);
  EXPECT_EQ(wRequests[0].Connection, 1);
  EXPECT_EQ(wRequests[0].Method, "POST");
  EXPECT_EQ(wRequests[0].Target, "/auth/login?x=1");
  EXPECT_EQ(wRequests[0].Path(), "/auth/login");
  EXPECT_EQ(wRequests[0].Version, "HTTP/1.0");
  EXPECT_EQ(wRequests[0].Header("Content-Type"), QByteArray("application/json"));
  // A header that is present without a value gives an empty value, whereas an absent one, such as
  // Cookie below, gives no value at all.
  EXPECT_EQ(wRequests[0].Header("x-empty"), QByteArray());
  EXPECT_FALSE(wRequests[0].Header("Cookie").has_value());
  EXPECT_THAT(wRequests[0].HeaderNames(), ElementsAre("Host", "content-type", "X-Empty", "Content-Length"));
  EXPECT_EQ(wRequests[0].Body, LoginBody("operator", "titok"));
  EXPECT_EQ(wRequests[1].Raw, wSecond);
  EXPECT_EQ(wRequests[1].Connection, 2);
  EXPECT_EQ(wRequests[2].Connection, 2);
  EXPECT_EQ(FSim.ConnectionCount(), 2);
  using K = TSimEventKind;
  // The second connection has no Closed event because wConnection is still open here.
  EXPECT_EQ(FSim.Events(),
            (std::vector<TSimEvent>{
                {K::Opened, 1}, {K::Request, 1}, {K::Closed, 1}, {K::Opened, 2}, {K::Request, 2}, {K::Request, 2}}));

  FSim.ClearRecording();
  EXPECT_TRUE(FSim.Requests().isEmpty());
  EXPECT_FALSE(FSim.LastRequest().has_value());
}

TEST_F(PrintServiceSimTest, KeepAliveFollowsTheRequestsVersionAndConnectionHeader) {
  struct TCase {
    QByteArray Version;
    QByteArray Connection;
    bool KeptOpen;
  };
  const TCase cCases[] = {{"HTTP/1.1", "", true},
                          {"HTTP/1.1", "Connection: close\r\n", false},
                          {"HTTP/1.0", "", false},
                          {"HTTP/1.0", "Connection: Keep-Alive\r\n", true}};
  for (const TCase& wCase : cCases) {
    SCOPED_TRACE((wCase.Version + ' ' + wCase.Connection).toStdString());
    TRawConnection wConnection(FSim.Port());
    wConnection.Send(Request("POST", "/auth/login", LoginBody("operator", "titok"), wCase.Connection, wCase.Version));
    const QByteArray wReply = wConnection.ReadReply();
    EXPECT_THAT(wReply.toStdString(),
                HasSubstr(wCase.KeptOpen ? "\r\nConnection: keep-alive\r\n" : "\r\nConnection: close\r\n"));
    if (wCase.KeptOpen) {
      // A second request on the same socket proves that the connection really stayed open, beyond
      // what the header says. The 401 is expected, since no cookie is sent.
      wConnection.Send(Request("GET", "/api/print-controller/get-users"));
      EXPECT_EQ(StatusOf(wConnection.ReadReply()), 401);
    } else {
      EXPECT_TRUE(wConnection.ReadToClose());
    }
  }
}

// --- scripting ---

TEST_F(PrintServiceSimTest, ScriptedReplyGoesOutAsGivenOnceOrAlways) {
  TSimReply wReply;
  wReply.Status = 503;
  wReply.StatusText = "Karbantartás";
  wReply.Headers = {{"Content-Type", "text/plain"}, {"X-Test", "1"}};
  wReply.Body = "szünet";
  FSim.Script("/auth/login", wReply, TSimRepeat::Once, "POST");
  // Changing the reply after scripting it does not touch the first script: the login below still
  // gets 503, so Script keeps its own copy.
  wReply.Status = 500;
  FSim.Script("/api/print-controller/get-users", wReply, TSimRepeat::Always);
  FSim.SetReplyVersion("HTTP/1.0");

  TRawConnection wConnection(FSim.Port());
  // This request falls through to the ordinary rules and leaves the one-time script unused for the
  // POST that follows.
  wConnection.Send(Request("GET", "/auth/login"));  // other method: not scripted
  EXPECT_EQ(StatusOf(wConnection.ReadReply()), 404);
  wConnection.Send(Request("POST", "/auth/login?q", LoginBody("operator", "titok")));
  // The query is ignored when a script is matched. Scripted headers come first, then the length
  // and connection lines. The length is 7 for six letters because ü takes two bytes in UTF-8.
  EXPECT_EQ(wConnection.ReadReply(),
            "HTTP/1.0 503 Karbantartás\r\nContent-Type: text/plain\r\nX-Test: 1\r\n"
            "Content-Length: 7\r\nConnection: keep-alive\r\n\r\nszünet");
  wConnection.Send(Request("POST", "/auth/login", LoginBody("operator", "titok")));  // used up
  EXPECT_EQ(StatusOf(wConnection.ReadReply()), 200);
  for (int i = 0; i < 2; ++i) {
    wConnection.Send(Request("GET", "/api/print-controller/get-users"));
    EXPECT_EQ(StatusOf(wConnection.ReadReply()), 500);
  }
  FSim.ClearScripts();
  wConnection.Send(Request("GET", "/api/print-controller/get-users"));
  EXPECT_EQ(StatusOf(wConnection.ReadReply()), 401);
}

TEST_F(PrintServiceSimTest, ScriptedCutsCloseTheConnectionWhereAsked) {
  TSimReply wReply;
  wReply.Body = "0123456789";
  // Padding gives the cut in the headers room to fall after the status line and before the blank
  // line.
  wReply.Headers = {{"X-Padding", QByteArray(60, 'p')}};
  struct TCase {
    TSimCut Cut;
    const char* Name;
  };
  for (const TCase wCase :
       {TCase{TSimCut::BeforeReply, "before"}, TCase{TSimCut::InHeaders, "headers"}, TCase{TSimCut::InBody, "body"}}) {
    SCOPED_TRACE(wCase.Name);
    wReply.Cut = wCase.Cut;
    FSim.Script("/cut", wReply);
    TRawConnection wConnection(FSim.Port());
    wConnection.Send(Request("GET", "/cut"));

    // In none of the three cases does a whole reply arrive, so ReadReply gives up empty and leaves
    // the fragment in Pending for the checks below.
    EXPECT_TRUE(wConnection.ReadReply().isEmpty());
    EXPECT_TRUE(wConnection.ReadToClose());
    const QByteArray& wReceived = wConnection.Pending();
    switch (wCase.Cut) {
      case TSimCut::BeforeReply: EXPECT_TRUE(wReceived.isEmpty()); break;
      case TSimCut::InHeaders:
        EXPECT_TRUE(wReceived.startsWith("HTTP/1.1 200 OK\r\n"));
        EXPECT_FALSE(wReceived.contains("\r\n\r\n"));
        break;
      default:
        // The head still promises ten bytes while five arrive, so a client can tell from the
        // length that the body is incomplete.
        EXPECT_THAT(wReceived.toStdString(), HasSubstr("\r\nContent-Length: 10\r\n"));
        EXPECT_TRUE(wReceived.endsWith("\r\n\r\n01234"));
    }
  }
}

TEST_F(PrintServiceSimTest, StopDoesNotWaitForOpenConnectionsOrDelays) {
  TSimReply wSlow;
  // Ten minutes, far longer than the 10 s for which a read waits, so a Stop that sat out the delay
  // could not go unnoticed.
  wSlow.DelayMs = 600000;
  FSim.Script("/slow", wSlow);
  TRawConnection wIdle(FSim.Port());
  wIdle.Send(Request("GET", "/api/print-controller/get-users"));
  EXPECT_EQ(StatusOf(wIdle.ReadReply()), 401);  // and kept open
  TRawConnection wWaiting(FSim.Port());
  wWaiting.Send(Request("GET", "/slow"));
  // Makes sure the slow request has been taken before Stop is called; otherwise Stop might run
  // with no delayed reply pending. The count of two includes the idle connection's request.
  ASSERT_TRUE(WaitUntil([&] { return FSim.Requests().size() >= 2; }))
      << "the simulator did not take the slow request within 60 s";

  FSim.Stop();

  EXPECT_FALSE(FSim.Running());
  EXPECT_TRUE(wIdle.ReadToClose());
  EXPECT_TRUE(wWaiting.ReadToClose());
  // The delayed reply is dropped whole; no part of it is sent at shutdown.
  EXPECT_TRUE(wWaiting.Pending().isEmpty());
}

// --- demo data and the executable ---

QString RunTool(const QString& pProgram, const QStringList& pArguments, int* pExitCode = nullptr) {
  // Runs a program to its end, for at most 60 s, and returns its standard output; what it writes
  // to standard error is not returned. The exit code is stored when the caller passes a place for
  // it.
  QProcess wProcess;
  wProcess.start(pProgram, pArguments);
  wProcess.waitForFinished(60000);
  if (pExitCode)
    *pExitCode = wProcess.exitCode();
  return QString::fromUtf8(wProcess.readAllStandardOutput());
}

TEST(PrintServiceSimDemo, DemoDataServesCardPdfsOfCr80SizeWithTheHoldersName) {
  TPrintServiceSim wSim;
  TDemoData::Load(wSim);
  wSim.Start();
  THttpClient wClient;
  wClient.Post(wSim.BaseUrl() + "/auth/login", LoginBody(TDemoData::OperatorLogin, TDemoData::OperatorPassword));

  const QByteArray wUsers = wClient.Get(wSim.BaseUrl() + "/api/print-controller/get-users");
  for (const char* wUser :
       {R"({"username":"anna","full_name":"Kiss Anna"})", R"({"username":"bela","full_name":"Nagy Béla"})",
        R"({"username":"cecil","full_name":"Kovács Cecil"})"})
    EXPECT_THAT(wUsers.toStdString(), HasSubstr(wUser));
  // These two letters lie outside Latin-1, so they would be lost if names were narrowed to it on
  // the way.
  EXPECT_THAT(wUsers.toStdString(), HasSubstr("ő"));
  EXPECT_THAT(wUsers.toStdString(), HasSubstr("ű"));

  const QString wPoll = wClient.Post(wSim.BaseUrl() + "/api/print-controller/get-ehic",
                                     R"({"monitoredUsers":[{"username":"anna"},{"username":"erno"}]})");
  // The opening quote is optional, so identifiers listed as strings and as numbers are both picked
  // up.
  const QRegularExpression cId("\"document_attachment_id\":\"?(\\d+)");
  auto wIds = cId.globalMatch(wPoll);
  QTemporaryDir wDir;
  int wCards = 0;
  while (wIds.hasNext()) {
    const QString wId = wIds.next().captured(1);
    SCOPED_TRACE(wId.toStdString());
    const QByteArray wReply = wClient.Get(wSim.BaseUrl() + "/api/attachments/download/" + wId);
    rapidjson::Document wDocument;
    wDocument.Parse(wReply.constData(), size_t(wReply.size()));
    ASSERT_FALSE(wDocument.HasParseError());
    QByteArray wPdf;
    for (const rapidjson::Value& wByte : wDocument["result"]["file"]["data"].GetArray())
      wPdf += char(wByte.GetInt());
    const QString wPath = wDir.filePath(wId + ".pdf");
    QFile wFile(wPath);
    ASSERT_TRUE(wFile.open(QIODevice::WriteOnly));
    wFile.write(wPdf);
    // Closing flushes the file; the tools below open it by path and could otherwise read an
    // incomplete document.
    wFile.close();

    int wExitCode = -1;
    RunTool("qpdf", {"--check", wPath}, &wExitCode);
    EXPECT_EQ(wExitCode, 0);
    // At 72 points to the inch this is 85.6 x 54 mm: 242.65 / 72 * 25.4 = 85.6.
    EXPECT_THAT(RunTool("pdfinfo", {wPath}).toStdString(), HasSubstr("Page size:       242.65 x 153.07 pts"));
    ++wCards;
    const QString wText = RunTool("pdftotext", {wPath, "-"});
    EXPECT_TRUE(wText.contains("Kiss Anna") || wText.contains("Fűzi Ernő")) << wText.toStdString();
  }
  // Without this count an empty poll would skip the loop and the test would pass having checked no
  // card.
  EXPECT_EQ(wCards, 2);
}

TEST(PrintServiceSimDemo, CardPdfWritesEveryHungarianLetter) {
  QTemporaryDir wDir;
  const QString wPath = wDir.filePath("card.pdf");
  // Besides the accented letters, the name has parentheses and a backslash, which have a meaning
  // of their own inside PDF literal strings and must come out as plain text.
  const QString wName = QStringLiteral("ÁÉÍÓÖŐÚÜŰ áéíóöőúüű (x) \\");
  QFile wFile(wPath);
  ASSERT_TRUE(wFile.open(QIODevice::WriteOnly));
  wFile.write(MakeCardPdf({wName, "u", "1", "o"}));
  wFile.close();

  int wExitCode = -1;
  RunTool("qpdf", {"--check", wPath}, &wExitCode);
  EXPECT_EQ(wExitCode, 0);
  EXPECT_TRUE(RunTool("pdftotext", {wPath, "-"}).contains(wName));
}

TEST(PrintServiceSimExecutable, ServesTheDemoAndReportsPrintedCards) {
  // Expects the simulator one directory above the test binary, so moving either in the build
  // breaks this test.
  const QString wProgram = QCoreApplication::applicationDirPath() + "/../print-service-sim";
  ASSERT_TRUE(QFile::exists(wProgram)) << wProgram.toStdString();
  QProcess wProcess;
  // Port 0 lets the system choose a free port, so the test has to learn the address from the
  // program's first output line.
  wProcess.start(wProgram, {"--demo", "--port", "0", "--base-path", "/print"});
  ASSERT_TRUE(wProcess.waitForReadyRead(60000)) << "the simulator said nothing within 60 s";
  const QString wFirstLine = QString::fromUtf8(wProcess.readLine()).trimmed();
  static const QRegularExpression cListening("^listening on (http://127\\.0\\.0\\.1:\\d+/print)$");
  const auto wMatch = cListening.match(wFirstLine);
  ASSERT_TRUE(wMatch.hasMatch()) << wFirstLine.toStdString();

  THttpClient wClient;
  wClient.Post(wMatch.captured(1) + "/auth/login", LoginBody(TDemoData::OperatorLogin, TDemoData::OperatorPassword));
  // Card 1001 has to exist in the demo data; for an unknown identifier the service answers 404 and
  // Post throws.
  wClient.Post(wMatch.captured(1) + "/api/print-controller/1001/printed", {});
  ASSERT_TRUE(wProcess.waitForReadyRead(60000)) << "no line about the printed report within 60 s";
  EXPECT_EQ(QString::fromUtf8(wProcess.readLine()).trimmed(), "printed 1001");

  ::kill(pid_t(wProcess.processId()), SIGTERM);
  ASSERT_TRUE(wProcess.waitForFinished(60000)) << "the simulator did not stop within 60 s of SIGTERM";
  // A process ended by the signal itself would count as crashed. A normal exit with code 0 shows
  // that the program handles SIGTERM and leaves on its own.
  EXPECT_EQ(wProcess.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(wProcess.exitCode(), 0);
}

}  // namespace
