// The unattended station against the simulator and the private cupsd: its
// start refusals, the password sources, and stopping by signal.

#include "data/CardJournal.h"
#include "data/dmData.h"
#include "platform/AppPaths.h"
#include "platform/FolderLock.h"
#include "platform/PrinterWatch.h"
#include "platform/Printers.h"
#include "platform/RegionalFormats.h"
#include "platform/TextLines.h"
#include "station/ServiceNotifier.h"
#include "station/Station.h"
#include "station/StationPassword.h"
#include "station/StopSignals.h"
#include "tests/support/PrintTestSupport.h"
#include "tests/support/SimSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/print-service-sim/CardPdf.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace printtest;

namespace {

// The simulator's operator logs in with this, and StationTest::TearDown searches the log file and
// both streams for it. It has to stay a string that no ordinary log line could contain, or that
// search would fail for the wrong reason.
const char* const cPassword = "S3cret-7f3a-Pw";
const QString cNoLogin = QStringLiteral("Az állomás nem indul: a Zentavo.INI fájlban nincs megadva a STATION LOGIN");
const QString cNoPassword = QStringLiteral(
    "Az állomás nem indul: nincs jelszó: a ZENTAVO_PASSWORD környezeti változó, a "
    "$CREDENTIALS_DIRECTORY/zentavo-password fájl vagy a terminál adhatja meg");
const QString cNoUsers =
    QStringLiteral("Az állomás nem indul: a Zentavo.INI fájlban nincs figyelt felhasználó (MONITORED_USERS USERLIST)");
const QString cClosing = QStringLiteral("Zentavo program leállítása");
const QString cSeparator = QString(61, u'-');
const QString cTwoUsers =
    QStringLiteral(R"([{"username":"anna","full_name":"Kiss Anna"},{"username":"bela","full_name":"Nagy Béla"}])");

// What the settings file holds; a missing value leaves its key out.
struct TSettings {
  // Left unset, it does not leave the key out when the file goes through WriteSettings, which then
  // puts in the simulator's address. A test that wants no server sets a null QString, which
  // IniText writes as an empty URL= line.
  std::optional<QString> Url;
  std::optional<QString> Login = QStringLiteral("operator");
  std::optional<QString> Printer = CardQueue;
  std::optional<QString> UserList = cTwoUsers;
};

// Each value that is set gets a section header of its own and one key line, in a fixed order and
// without escaping. The stall-time test inserts a key by replacing the text "[SERVER]\n", so it
// depends on this layout.
QByteArray IniText(const TSettings& pSettings) {
  QString wText;
  // The three-argument arg() fills the places in one pass, so a %1 inside a value would stay as it
  // is.
  auto wKey = [&wText](const char* pSection, const char* pKey, const std::optional<QString>& pValue) {
    if (pValue)
      wText += QStringLiteral("[%1]\n%2=%3\n").arg(QLatin1String(pSection), QLatin1String(pKey), *pValue);
  };
  wKey("SERVER", "URL", pSettings.Url);
  wKey("STATION", "LOGIN", pSettings.Login);
  wKey("PRINTER", "PRINTERNAME", pSettings.Printer);
  wKey("MONITORED_USERS", "USERLIST", pSettings.UserList);
  return wText.toUtf8();
}

// The other sources keep their defaults, so the password can come from the variable alone.
TPasswordSources FromEnvironment(const QString& pPassword) {
  TPasswordSources wSources;
  wSources.Environment = pPassword;
  return wSources;
}

// Splitting "a\nb\n" gives a, b and an empty piece after the last line end; that one piece is
// dropped. Blank lines in the middle stay, so the result can be compared one to one with
// FileLines. An empty stream gives an empty list.
QStringList Lines(const std::ostringstream& pStream) {
  QStringList wLines = QString::fromStdString(pStream.str()).split(u'\n');
  if (!wLines.isEmpty() && wLines.back().isEmpty())
    wLines.removeLast();
  return wLines;
}

QStringList FileLines(const QString& pPath) {
  TTextLines wLines;
  wLines.LoadFromFile(pPath);
  return wLines.Lines();
}

// A datagram socket bound in a scratch folder, where the service manager
// or the journal listens: what the station sends, message by message.
class TListeningSocket {
public:
  // The socket does not block, so Receive can empty it and return at once. The address starts
  // zeroed and strncpy copies at most one byte less than the field, which keeps the path
  // terminated. A failed bind does not throw: a test has to ask Bound() before it relies on
  // messages.
  TListeningSocket() {
    FSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un wAddress{};
    wAddress.sun_family = AF_UNIX;
    std::strncpy(wAddress.sun_path, Path().constData(), sizeof wAddress.sun_path - 1);
    FBound = ::bind(FSocket, reinterpret_cast<sockaddr*>(&wAddress), sizeof wAddress) == 0;
  }
  ~TListeningSocket() { ::close(FSocket); }
  TListeningSocket(const TListeningSocket&) = delete;
  TListeningSocket& operator=(const TListeningSocket&) = delete;

  bool Bound() const { return FBound; }
  QByteArray Path() const { return FFolder.filePath("socket").toUtf8(); }
  QString Folder() const { return FFolder.path(); }
  // The messages that came since the last call.
  QList<QByteArray> Receive() {
    // The loop ends when recv reports that nothing is waiting; a datagram of no bytes would end it
    // too. Each recv takes exactly one datagram, so the message boundaries survive. Reading also
    // frees room in the socket for the sender.
    QList<QByteArray> wMessages;
    char wBuffer[65536];
    ssize_t n;
    while ((n = ::recv(FSocket, wBuffer, sizeof wBuffer, 0)) > 0)
      wMessages << QByteArray(wBuffer, n);
    return wMessages;
  }

private:
  QTemporaryDir FFolder;
  int FSocket = -1;
  bool FBound = false;
};

// A station in a scratch folder against the simulator (an operator whose
// password is cPassword; anna and bela with one card each) and the cupsd.
class StationTest : public ::testing::Test {
protected:
  // The order counts: the formats are fixed to the C locale and the print server is reset before
  // the printer list is read, and the selected printer is cleared so that a test can tell whether
  // Start chose one. The simulator gets its operator, users and cards before it starts, and the
  // station is made last, on a data module that already has its user interface.
  void SetUp() override {
    TRegionalFormats::SetCurrent(TRegionalFormats(QLocale::c()));
    ResetCupsd();
    TPrinters::Refresh();
    TPrinters::SetPrinterIndex(-1);
    const QString wOrganization = QStringLiteral("Pénztár");
    FSim.AddOperator({"operator", cPassword, QStringLiteral("Tóth Ildikó"), wOrganization});
    FSim.AddUser({"anna", "Kiss Anna", wOrganization});
    FSim.AddUser({"bela", QStringLiteral("Nagy Béla"), wOrganization});
    // Only the first tuple names its type; the second braces take theirs from it. The id serves
    // three times: as the card's id, in its file name (ehic_1001.pdf) and inside the PDF.
    for (const auto& [wId, wOwner, wName] : {std::tuple{"1001", "anna", "Kiss Anna"}, {"1002", "bela", "Nagy Bela"}})
      FSim.AddCard({wId, false, wOwner, QStringLiteral("ehic_%1.pdf").arg(wId),
                    MakeCardPdf({wName, wOwner, wId, wOrganization})});
    FSim.Start();
    FData.SetUi(&FUi);
    FStation = std::make_unique<TStation>(FData, FOut);
  }

  // Whatever a test did, the password reached neither the log file nor
  // the output streams.
  void TearDown() override {
    // The station goes first because its closing lines are written as it goes; the search below
    // then covers them as well.
    FStation.reset();
    if (!FData.LogFileName().isEmpty()) {
      EXPECT_FALSE(ReadBytes(FData.LogFileName()).contains(cPassword));
    }
    EXPECT_EQ(FOut.str().find(cPassword), std::string::npos);
    EXPECT_EQ(FErr.str().find(cPassword), std::string::npos);
  }

  // Takes a copy because it fills in the address. Only an unset Url is replaced, so a test's own
  // address or an empty one reaches the file as given. The address is the running simulator's, so
  // this belongs after SetUp.
  void WriteSettings(TSettings pSettings) {
    if (!pSettings.Url)
      pSettings.Url = FSim.BaseUrl();
    WriteBytes(FScratch.IniPath(), IniText(pSettings));
  }

  // Counts the station's polls for cards, whatever the answer was, even one the simulator left
  // silent. Zero therefore means that no cycle reached the service.
  int GetEhicRequests() const {
    int wCount = 0;
    for (const TSimRequest& wRequest : FSim.Requests())
      wCount += wRequest.Path() == "/api/print-controller/get-ehic";
    return wCount;
  }

  // The declaration order matters, as members are destroyed in reverse: the station goes before
  // the data module and the stream it was made with, and the user interface before the error
  // stream it writes to. The scratch folder outlives them.
  TScratchExe FScratch;
  TPrintServiceSim FSim;
  std::ostringstream FOut;
  std::ostringstream FErr;
  TConsoleDataUi FUi{FErr};
  TdtmData FData;
  std::unique_ptr<TStation> FStation;
};

// --- starting ---

struct TRefusal {
  const char* Name;
  // Applied to the default settings, which are complete, so each case spoils one thing and the
  // refusal can have no other cause.
  std::function<void(TSettings&)> Change;
  std::optional<QString> Password;  // ZENTAVO_PASSWORD; nothing else gives one
  int ExitCode;
  QString Line;             // the refusal line
  bool LoggedIn;            // the closing lines follow once the station goes
  QString Err = QString();  // what reached standard error
};

// GoogleTest finds this overload by the argument's type and uses it when it prints a parameter;
// without it a failure would show the struct's raw bytes.
void PrintTo(const TRefusal& pCase, std::ostream* pOut) {
  *pOut << pCase.Name;
}

class StationRefusalTest : public StationTest, public ::testing::WithParamInterface<TRefusal> {};

// Checks a refused start in two steps: first with the station alive, when the refusal has to be
// the last log line, then after it is destroyed, when the closing lines may follow. The output
// stream, the settings file and the simulator's request list are compared only after that, so they
// cover the destructor too.
TEST_P(StationRefusalTest, SaysWhatIsMissingAndDoesNotStart) {
  const TRefusal& wCase = GetParam();
  TSettings wSettings;
  wCase.Change(wSettings);
  WriteSettings(wSettings);
  const QByteArray wIniBefore = ReadBytes(FScratch.IniPath());

  // Only the variable is set, so a case with std::nullopt has no password source left at all.
  TPasswordSources wSources;
  wSources.Environment = wCase.Password;
  EXPECT_FALSE(FStation->Start(wSources));
  EXPECT_EQ(FStation->ExitCode(), wCase.ExitCode);
  EXPECT_EQ(QString::fromStdString(FErr.str()).trimmed(), wCase.Err);

  ASSERT_FALSE(FData.LogFileName().isEmpty());
  EXPECT_EQ(LogMessages(FData).back(), wCase.Line);
  FStation.reset();
  // The expected tail has one line, or three after a successful login. With one line the
  // comparison also proves that a station that never logged in adds no closing lines when it goes.
  QStringList wExpectedEnd{wCase.Line};
  if (wCase.LoggedIn)
    wExpectedEnd << cClosing << cSeparator;
  EXPECT_EQ(LogMessages(FData).mid(LogMessages(FData).size() - wExpectedEnd.size()), wExpectedEnd);
  // Every line of the file went to the output too, stamp and all.
  EXPECT_EQ(Lines(FOut), FileLines(FData.LogFileName()));
  EXPECT_EQ(ReadBytes(FScratch.IniPath()), wIniBefore);
  // A refused station must not have asked for cards, even where it got past the login.
  EXPECT_EQ(GetEhicRequests(), 0);
}

// The cases follow the start from the login name to the user list. ExitNotConfigured stands where
// a setting or the password is missing or unusable, ExitFailure where the login or the printer
// lookup fails. LoggedIn is true from the printer cases on, since those are reached only after the
// login. In NoUsableUser one entry has no username and the other an empty one, so neither counts.
// The names become test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Refusals, StationRefusalTest,
    ::testing::Values(
        TRefusal{"NoLoginName", [](TSettings& s) { s.Login.reset(); }, cPassword, TStation::ExitNotConfigured, cNoLogin,
                 false},
        TRefusal{"NoPassword", [](TSettings&) {}, std::nullopt, TStation::ExitNotConfigured, cNoPassword, false},
        TRefusal{"BlankPassword", [](TSettings&) {}, QStringLiteral(" \t "), TStation::ExitNotConfigured, cNoPassword,
                 false},
        TRefusal{"NoServerUrl", [](TSettings& s) { s.Url = QString(); }, cPassword, TStation::ExitNotConfigured,
                 QStringLiteral("Az állomás nem indul: a Zentavo.INI fájlban nincs megadva a SERVER URL"), false,
                 QStringLiteral("A Zentavo.INI fájlban nincs megadva a SERVER URL!")},
        TRefusal{"LoginRefused", [](TSettings&) {}, QStringLiteral("wrong"), TStation::ExitFailure,
                 QStringLiteral("Az állomás nem indul: a bejelentkezés sikertelen"), false},
        TRefusal{"ServiceUnreachable", [](TSettings& s) { s.Url = QStringLiteral("http://127.0.0.1:1"); }, cPassword,
                 TStation::ExitFailure, QStringLiteral("Az állomás nem indul: a bejelentkezés sikertelen"), false},
        TRefusal{"NoPrinterName", [](TSettings& s) { s.Printer.reset(); }, cPassword, TStation::ExitNotConfigured,
                 QStringLiteral("Az állomás nem indul: a Zentavo.INI fájlban nincs megadva a PRINTER PRINTERNAME"),
                 true},
        TRefusal{"PrinterNotInstalled", [](TSettings& s) { s.Printer = QStringLiteral("Card Printer 2"); }, cPassword,
                 TStation::ExitFailure,
                 QStringLiteral("Az állomás nem indul: a(z) Card Printer 2 nyomtató nincs telepítve (telepített "
                                "nyomtatók: ZentavoCard, ZentavoCardNoMargin, ZentavoRaw)"),
                 true},
        TRefusal{"NoUserList", [](TSettings& s) { s.UserList.reset(); }, cPassword, TStation::ExitNotConfigured,
                 cNoUsers, true},
        TRefusal{"EmptyUserList", [](TSettings& s) { s.UserList = QStringLiteral("[]"); }, cPassword,
                 TStation::ExitNotConfigured, cNoUsers, true},
        TRefusal{"NoUsableUser",
                 [](TSettings& s) { s.UserList = QStringLiteral(R"([{"full_name":"X"},{"username":""}])"); }, cPassword,
                 TStation::ExitNotConfigured, cNoUsers, true},
        TRefusal{"UserListNoJson", [](TSettings& s) { s.UserList = QStringLiteral("anna,bela"); }, cPassword,
                 TStation::ExitNotConfigured, cNoUsers, true}),
    [](const ::testing::TestParamInfo<TRefusal>& pInfo) { return std::string(pInfo.param.Name); });

// The settings give the printer's name in lower case. The start has to find the installed queue
// all the same and take over its spelling in memory, while the file keeps what the operator wrote.
TEST_F(StationTest, StartsWithThePrinterAsInstalledAndLeavesTheSettingsFileAlone) {
  TSettings wSettings;
  wSettings.Printer = QStringLiteral("zentavocard");
  WriteSettings(wSettings);
  const QByteArray wIniBefore = ReadBytes(FScratch.IniPath());

  ASSERT_TRUE(FStation->Start(FromEnvironment(cPassword)));
  // A successful start already leaves the exit code of an orderly stop; Run returns the same value
  // later.
  EXPECT_EQ(FStation->ExitCode(), TStation::ExitStopped);
  EXPECT_EQ(FData.PrinterName, CardQueue);
  // The index was set to -1 in SetUp, so this passes only if Start selected the queue. value()
  // gives an empty string for an index outside the list, so a missing choice shows as a plain
  // mismatch.
  EXPECT_EQ(TPrinters::Printers().value(TPrinters::PrinterIndex()), CardQueue);
  QStringList wUsers;
  for (FData.mdaMonitoredUsers.First(); !FData.mdaMonitoredUsers.Eof(); FData.mdaMonitoredUsers.Next())
    wUsers << FData.mdaMonitoredUsers.Field("USERNAME") + u'|' + FData.mdaMonitoredUsers.Field("FULLNAME");
  EXPECT_EQ(wUsers, (QStringList{"anna|Kiss Anna", QStringLiteral("bela|Nagy Béla")}));
  EXPECT_EQ(ReadBytes(FScratch.IniPath()), wIniBefore);  // the window would write the key back

  EXPECT_EQ(LogMessages(FData), (QStringList{"Bejelentkezés indítása. Felhasználó:operator",
                                             "Sikeres bejelentkezés. Felhasználó:operator"}));
  // The login has to be the first request, and its body has to carry the password: that shows the
  // value was really used, while TearDown shows it was not logged.
  const auto wLogin = FSim.Requests().front();
  EXPECT_EQ(wLogin.Path(), "/auth/login");
  EXPECT_TRUE(wLogin.Body.contains(QByteArray("\"password\":\"") + cPassword + '"'));
}

// --- stopping ---

class StationStopTest : public StationTest {
protected:
  // Each stop test begins with a station that is logged in but not yet running. The stop
  // descriptor is attached before the start, and its callback drains it so that one signal is not
  // reported again and again. FLoginLines keeps the log's length at this point, so the tests
  // compare only what Run adds.
  void SetUp() override {
    StationTest::SetUp();
    FStation->WatchStopFd(FSignals.Fd(), [this] { FSignals.Drain(); });
    WriteSettings({});
    ASSERT_TRUE(FStation->Start(FromEnvironment(cPassword)));
    FLoginLines = LogMessages(FData).size();
  }
  // A handler may hold references to variables of the test body, which are gone by now while the
  // simulator still runs; it is taken off before anything else.
  void TearDown() override {
    FSim.SetOnPrinted({});
    StationTest::TearDown();
  }

  // While this lives, SIGINT and SIGTERM arrive at its descriptor instead of ending the test
  // process. It is destroyed before the members of the base class, so the station that watches the
  // descriptor has to be gone by then; StationTest::TearDown sees to that.
  TStopSignals FSignals;
  qsizetype FLoginLines = 0;
};

TEST_F(StationStopTest, SignalWhileWaitingStopsAtOnce) {
  // Were the stop to wait for the timer, a cycle would run first.
  FStation->SetInterval(60000);
  // A timer of zero fires on the first turn of the event loop, so the signal comes once Run is
  // already waiting for its first cycle.
  QTimer::singleShot(0, [] { ::raise(SIGTERM); });
  EXPECT_EQ(FStation->Run(), TStation::ExitStopped);

  EXPECT_EQ(LogMessages(FData).mid(FLoginLines), (QStringList{"Figyelés indítása", cClosing, cSeparator}));
  EXPECT_EQ(GetEhicRequests(), 0);
  EXPECT_EQ(Lines(FOut), FileLines(FData.LogFileName()));
}

// A signal while the cycle waits for the service ends the exchange at once;
// the card in hand stays where the journal says.
TEST_F(StationStopTest, SignalDuringACycleEndsItAtOnce) {
  FStation->SetInterval(50);
  // Ctrl+C right when the first card's report reaches the service.
  std::atomic<bool> wSent{false};
  // The handler runs for each card reported, but exchange() lets only the first call send the
  // signal. The flag is atomic, so it does not matter which thread the simulator calls from.
  FSim.SetOnPrinted([&wSent](const QString&) {
    if (!wSent.exchange(true))
      ::kill(::getpid(), SIGINT);
  });
  EXPECT_EQ(FStation->Run(), TStation::ExitStopped);

  // Without this a run that ended for some other reason could pass for a stop by signal.
  ASSERT_TRUE(wSent);
  EXPECT_EQ(GetEhicRequests(), 1);
  const QStringList wLines = LogMessages(FData).mid(FLoginLines);
  // Eight is the six lines up to the start of the report plus the closing line and the separator.
  // Lines on how the report ended may stand between them, which is why the start and the end are
  // compared separately.
  ASSERT_GE(wLines.size(), 8) << wLines.join('\n').toStdString();
  EXPECT_EQ(wLines.mid(0, 6), (QStringList{"Figyelés indítása", "Sikeres lekérés. Nyomtatandó adat 2 db.",
                                           "Nyomtatandó fájl letöltése (1001)", "Fájl mentve",
                                           QStringLiteral("A 1001 azonosítójú csatolmány ki lett nyomtatva"),
                                           QStringLiteral("Nyomtatottként megjelölés indítása")}));
  EXPECT_EQ(wLines.mid(wLines.size() - 2), (QStringList{cClosing, cSeparator}));
  EXPECT_FALSE(wLines.join('\n').contains("1002")) << "no further card after the stop";
  // Printed and reported, or printed with its report due: never printed again.
  const TCardState wState = FData.Journal()->Find("1001")->State;
  // Both states are right because the signal races with the service's answer: if the answer is
  // taken in, the card is Reported, and if the exchange is cut off first, it stays Printed. The
  // service has the report in either case, and the queue must have received one job.
  EXPECT_TRUE(wState == TCardState::Printed || wState == TCardState::Reported);
  EXPECT_EQ(Lines(FOut), FileLines(FData.LogFileName()));
  EXPECT_TRUE(FSim.IsPrinted("1001"));
  EXPECT_EQ(CapturedCount(CardQueue), 1);
}

// The simulator accepts the poll and never answers, so the station hangs in the middle of a
// request. With a 50 ms interval, the poll is under way when the signal comes after 500 ms.
TEST_F(StationStopTest, SignalDuringASilentPollEndsItAtOnce) {
  TSimReply wSilence;
  wSilence.Silent = true;
  FSim.Script("/api/print-controller/get-ehic", wSilence);
  FStation->SetInterval(50);
  QElapsedTimer wClock;
  QTimer::singleShot(500, [&] {
    // Started just before the signal, so the limit below measures the stop alone and not the half
    // second before it.
    wClock.start();
    ::raise(SIGTERM);
  });
  EXPECT_EQ(FStation->Run(), TStation::ExitStopped);
  // Without the stop the poll would wait a minute for a byte.
  EXPECT_LT(wClock.elapsed(), 5000);
  EXPECT_EQ(GetEhicRequests(), 1);
  // A poll ended by the stop leaves no error line: the log goes straight from the start of
  // watching to the closing lines.
  EXPECT_EQ(LogMessages(FData).mid(FLoginLines), (QStringList{"Figyelés indítása", cClosing, cSeparator}));
}

TEST_F(StationStopTest, ASilentPollFailsAfterTheStallTimeAndTheNextCyclePrints) {
  // The fixture has already written the settings and logged in, so the key is added to the
  // existing section and a second login makes it count. FLoginLines is taken again after that, or
  // the second login's lines would be compared as well.
  WriteBytes(FScratch.IniPath(), ReadBytes(FScratch.IniPath()).replace("[SERVER]\n", "[SERVER]\nSTALLTIMEOUT=1\n"));
  ASSERT_TRUE(FData.DoLogin("operator", cPassword));  // the time-outs are read at the login
  FLoginLines = LogMessages(FData).size();
  TSimReply wSilence;
  wSilence.Silent = true;
  // Without a repeat argument the silent answer is used up by the first poll; the second one gets
  // the simulator's real list of two cards.
  FSim.Script("/api/print-controller/get-ehic", wSilence);
  FStation->SetInterval(50);
  // The stop comes with the report of the second card, so both cards get through before Run ends.
  FSim.SetOnPrinted([](const QString& pId) {
    if (pId == "1002")
      ::kill(::getpid(), SIGTERM);
  });
  EXPECT_EQ(FStation->Run(), TStation::ExitStopped);
  const QStringList wLines = LogMessages(FData).mid(FLoginLines);
  ASSERT_GE(wLines.size(), 4) << wLines.join('\n').toStdString();
  EXPECT_EQ(wLines.mid(0, 3), (QStringList{"Figyelés indítása",
                                           "Hibás lekérés! Hiba: Operation timed out: nothing received for 1 seconds",
                                           "Sikeres lekérés. Nyomtatandó adat 2 db."}));
  EXPECT_TRUE(FSim.IsPrinted("1001"));
  EXPECT_TRUE(FSim.IsPrinted("1002"));
}

// The service manager hears that the station is ready, alive (after each
// cycle and while a cycle waits), what the last cycle came to, and that it
// stops.
TEST(ServiceNotifierTest, PingsOnlyWhereTheServiceManagerWatches) {
  // Outside systemd's watchdog there is nothing to ping: no timer may wake
  // the idle station for it.
  const struct {
    // The service manager's limit in microseconds; null leaves both variables unset and expects no
    // pinging. 600000 is 600 ms and gives 200, a third of it. A third of 60 s would be 20 s, but
    // 5000 is expected, and a third of 30 ms would be 10, but 100 is expected: the result is held
    // at an upper and a lower bound.
    const char* Usec;
    int Ms;
  } cCases[] = {{nullptr, 0}, {"600000", 200}, {"60000000", 5000}, {"30000", 100}};
  for (const auto& wCase : cCases) {
    if (wCase.Usec) {
      qputenv("WATCHDOG_USEC", wCase.Usec);
      // By systemd's convention the watchdog time is meant for the process named here, so the test
      // has to give its own id.
      qputenv("WATCHDOG_PID", QByteArray::number(::getpid()));
    }
    const int wMs = TServiceNotifier::WatchdogIntervalMs();
    // Cleared before the comparison, so nothing stays behind for the next case or for later tests
    // in this process.
    qunsetenv("WATCHDOG_USEC");
    qunsetenv("WATCHDOG_PID");
    EXPECT_EQ(wMs, wCase.Ms) << (wCase.Usec ? wCase.Usec : "none");
  }
}

TEST_F(StationTest, TheServiceManagerIsToldHowTheStationIsDoing) {
  TListeningSocket wSocket;
  ASSERT_TRUE(wSocket.Bound());
  qputenv("NOTIFY_SOCKET", wSocket.Path());
  qputenv("WATCHDOG_USEC", "600000");  // a ping every 200 ms
  qputenv("WATCHDOG_PID", QByteArray::number(::getpid()));
  // An ASSERT leaves the test early; the guard still clears the variables, so later stations in
  // this process do not report to a socket that is gone.
  const auto wRestore = qScopeGuard([] {
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("WATCHDOG_USEC");
    qunsetenv("WATCHDOG_PID");
  });

  // Holds each job for a second and a half, so the first cycle is still waiting at the printer
  // when the pings are counted.
  SetJobDelay(CardQueue, 1.5);
  WriteSettings({});
  FStation.reset();                                    // the fixture's station lets go of the data module's log first
  FStation = std::make_unique<TStation>(FData, FOut);  // it reads the watchdog time when made
  TStopSignals wSignals;
  FStation->WatchStopFd(wSignals.Fd(), [&wSignals] { wSignals.Drain(); });
  ASSERT_TRUE(FStation->Start(FromEnvironment(cPassword))) << LogMessages(FData).join('\n').toStdString();
  FStation->SetInterval(50);
  QStringList wMessages;
  auto wReceive = [&] {
    for (const QByteArray& wMessage : wSocket.Receive())
      wMessages << QString::fromUtf8(wMessage);
  };
  // Read as the service manager does: a full socket would hold the sender.
  QTimer wReader;
  QObject::connect(&wReader, &QTimer::timeout, wReceive);
  wReader.start(20);
  // Stays -1 if the timer below never fires, which the later check for at least 3 would show.
  int wWaitingPings = -1;
  FSim.SetOnPrinted([](const QString& pId) {
    if (pId == "1002")
      ::kill(::getpid(), SIGTERM);
  });
  // While the first card is at the printer.
  QTimer::singleShot(1200, [&] {
    wReceive();
    wWaitingPings = int(wMessages.filter("WATCHDOG=1").size());
  });
  EXPECT_EQ(FStation->Run(), TStation::ExitStopped);
  // Run sends its last message after the reader timer's last tick, so the socket is emptied once
  // more.
  wReceive();

  ASSERT_FALSE(wMessages.isEmpty());
  EXPECT_EQ(wMessages.front(), "READY=1");
  EXPECT_GE(wWaitingPings, 3) << "pings while the cycle waits for the printer";
  EXPECT_EQ(wMessages.back(), "STOPPING=1");
  // The anchor keeps only messages that begin with STATUS=; a plain text filter would match it
  // anywhere.
  const QStringList wStatus = wMessages.filter(QRegularExpression("^STATUS="));
  ASSERT_GE(wStatus.size(), 2);
  EXPECT_TRUE(wStatus.back().contains(QStringLiteral("kinyomtatott kártya: 2, hiba nélkül")))
      << wStatus.back().toStdString();
}

// The printer's state is news for the service manager as soon as the
// scheduler tells it, not only after the next cycle.
TEST_F(StationTest, TheServiceManagerHearsAtOnceThatThePrinterStopped) {
  TListeningSocket wSocket;
  ASSERT_TRUE(wSocket.Bound());
  qputenv("NOTIFY_SOCKET", wSocket.Path());
  // cupsdisable -r changes the queue itself, which other tests share, so it is enabled and set to
  // accept jobs again however the test ends. The guard's commands do nothing to a queue that was
  // never stopped.
  const auto wRestore = qScopeGuard([] {
    qunsetenv("NOTIFY_SOCKET");
    RunTool(QStringLiteral("cupsenable"), {CardQueue});
    RunTool(QStringLiteral("cupsaccept"), {CardQueue});
  });

  WriteSettings({});
  ASSERT_TRUE(FStation->Start(FromEnvironment(cPassword))) << LogMessages(FData).join('\n').toStdString();
  FStation->SetInterval(600000);  // no cycle: whatever the line says of the printer came from its watch
  // The fallback read a minute away: the stop is heard by the scheduler's event.
  FStation->PrinterWatch().SetIntervals(TPrinterWatch::DefaultEventMs, 60000);
  QStringList wStatus;
  bool wDisabled = false;
  QTimer wReader;
  // Works in steps: it collects status lines until the queue is shown as ready, then stops the
  // queue once, then ends the run when the line with the reason "cover open" appears. contains()
  // compares whole entries, so the text after the seven characters of "STATUS=" must match
  // exactly.
  QObject::connect(&wReader, &QTimer::timeout, [&] {
    for (const QByteArray& wMessage : wSocket.Receive())
      if (wMessage.startsWith("STATUS="))
        wStatus << QString::fromUtf8(wMessage.mid(7));
    if (!wDisabled && wStatus.contains(QStringLiteral("ZentavoCard: Kész; Figyelés: az első lekérdezésre vár"))) {
      wDisabled = true;
      RunTool(QStringLiteral("cupsdisable"), {QStringLiteral("-r"), QStringLiteral("cover open"), CardQueue});
    }
    if (wStatus.contains(QStringLiteral("ZentavoCard: Leállítva – cover open; Figyelés: az első lekérdezésre vár")))
      FStation->RequestStop();
  });
  wReader.start(20);
  // With a ten-minute interval and no stop signal, a missed event would leave Run waiting; after
  // 20 seconds it returns and the checks below report what was missing.
  QTimer::singleShot(20000, [&] { FStation->RequestStop(); });  // the bound
  EXPECT_EQ(FStation->Run(), TStation::ExitStopped);

  ASSERT_FALSE(wStatus.isEmpty());
  EXPECT_EQ(wStatus.front(), QStringLiteral("Figyelés: az első lekérdezésre vár")) << "before the scheduler answered";
  EXPECT_TRUE(wDisabled) << wStatus.join('\n').toStdString();
  EXPECT_TRUE(
      wStatus.contains(QStringLiteral("ZentavoCard: Leállítva – cover open; Figyelés: az első lekérdezésre vár")))
      << wStatus.join('\n').toStdString();
}

// --- the password ---

// A terminal for the prompt: the test plays the operator on the master side.
class TPty {
public:
  TPty() {
    if (::openpty(&FMaster, &FSlave, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty");
  }
  ~TPty() {
    CloseSlave();
    ::close(FMaster);
  }
  int Slave() const { return FSlave; }
  // Can be called twice: the descriptor is set to -1 after closing, so the destructor does not
  // close it again.
  void CloseSlave() {
    if (FSlave >= 0)
      ::close(FSlave);
    FSlave = -1;
  }
  // Reads the setting through the slave side, which therefore has to be still open. The terminal
  // keeps one set of attributes, so a change made by the password prompt shows here.
  bool EchoOn() const {
    termios wAttr{};
    ::tcgetattr(FSlave, &wAttr);
    return wAttr.c_lflag & ECHO;
  }
  // Everything the terminal shows until pText has appeared (or the slave
  // side is closed); empty when nothing comes within pTimeoutMs.
  QByteArray ReadUntil(const QByteArray& pText, int pTimeoutMs = 10000) {
    // The time limit starts anew with each piece that arrives, so it bounds the silence and not
    // the whole call. What was read is returned even if pText never came; the caller has to
    // compare.
    QByteArray wSeen;
    while (!wSeen.contains(pText)) {
      pollfd wFd{FMaster, POLLIN, 0};
      if (::poll(&wFd, 1, pTimeoutMs) <= 0)
        break;
      char wBuffer[256];
      const ssize_t n = ::read(FMaster, wBuffer, sizeof wBuffer);
      if (n <= 0)
        break;
      wSeen.append(wBuffer, n);
    }
    return wSeen;
  }
  // The terminal hands its reader whole lines, so the text has to end with a line end before a
  // prompt gets it.
  void Type(const QByteArray& pText) { [[maybe_unused]] auto n = ::write(FMaster, pText.constData(), pText.size()); }

private:
  int FMaster = -1;
  int FSlave = -1;
};

struct TSourceCase {
  const char* Name;
  std::optional<QString> Environment;
  std::optional<QByteArray> CredentialFile;  // contents of zentavo-password
  QString Expected;
};

// Each case has a credentials folder of its own, and the file is written only where the case has
// one. The variable wins over the file unless it is blank, but its blanks are kept when it holds
// more: " pw ord " comes back unchanged. From the file only the first line counts, without \r\n,
// read as UTF-8.
TEST(StationPasswordTest, SourcesInOrder) {
  const TSourceCase wCases[] = {
      {"the variable comes first", QStringLiteral("from-env"), QByteArray("from-file\n"), "from-env"},
      {"the variable as it is, blanks kept", QStringLiteral(" pw ord "), std::nullopt, " pw ord "},
      {"a blank variable is passed over", QStringLiteral("  "), QByteArray("from-file\n"), "from-file"},
      {"first line of the file, its line end dropped", std::nullopt, QByteArray("from-file\r\nsecond\n"), "from-file"},
      {"a file without a line end", std::nullopt, QByteArray("jelsz\xC3\xB3"), QStringLiteral("jelszó")},
  };
  for (const TSourceCase& wCase : wCases) {
    SCOPED_TRACE(wCase.Name);
    QTemporaryDir wCredentials;
    TPasswordSources wSources;
    wSources.Environment = wCase.Environment;
    wSources.CredentialsDirectory = wCredentials.path();
    if (wCase.CredentialFile)
      WriteBytes(wCredentials.filePath("zentavo-password"), *wCase.CredentialFile);
    EXPECT_EQ(TStationPassword::Read(wSources), wCase.Expected);
  }
}

TEST(StationPasswordTest, NoSourceGivesOne) {
  QTemporaryDir wCredentials;
  WriteBytes(wCredentials.filePath("zentavo-password"), "\n");
  // Three ways to have nothing: no source set, an empty variable beside a file whose first line is
  // blank, and a folder that does not exist. The two -1 values stand for no terminal and no stop
  // descriptor.
  for (const TPasswordSources& wSources :
       {TPasswordSources{}, TPasswordSources{QString(), wCredentials.path(), -1, -1},
        TPasswordSources{std::nullopt, QDir::tempPath() + "/no-such-credentials", -1, -1}}) {
    // Caught by hand instead of with EXPECT_THROW, because the message is checked too.
    try {
      TStationPassword::Read(wSources);
      ADD_FAILURE() << "a password from nowhere";
    } catch (const TException& wError) {
      EXPECT_TRUE(wError.Message().startsWith("nincs jelszó")) << wError.what();
    }
  }
}

TEST(StationPasswordTest, TerminalAskedLastWithTheEchoOff) {
  TPty wPty;
  QTemporaryDir wCredentials;  // holds no password file
  TPasswordSources wSources{std::nullopt, wCredentials.path(), wPty.Slave(), -1};

  QByteArray wShown;
  bool wEchoWhileAsking = true;
  // Read blocks until an answer comes, so the operator needs a thread. It waits for the prompt
  // before it looks at the echo and types, which means the echo has to be off by the time the
  // prompt is visible; otherwise the password could be shown.
  std::thread wOperator([&] {
    wShown = wPty.ReadUntil(QByteArrayLiteral("Jelsz\xC3\xB3: "));
    wEchoWhileAsking = wPty.EchoOn();
    wPty.Type("tty-secret\n");
    wShown += wPty.ReadUntil("\n");
  });
  const QString wPassword = TStationPassword::Read(wSources);
  // The thread writes wShown and wEchoWhileAsking without a lock; they may be read only after the
  // join.
  wOperator.join();

  EXPECT_EQ(wPassword, "tty-secret");
  EXPECT_FALSE(wEchoWhileAsking);
  EXPECT_TRUE(wPty.EchoOn());
  // Only the prompt and a line end may be seen, nothing of the typed text. The terminal turns the
  // \n written to it into \r\n.
  EXPECT_EQ(wShown, QByteArrayLiteral("Jelsz\xC3\xB3: \r\n"));
}

TEST(StationPasswordTest, TerminalNotAskedWhenAnEarlierSourceGivesIt) {
  TPty wPty;
  EXPECT_EQ(TStationPassword::Read(TPasswordSources{QStringLiteral("from-env"), QString(), wPty.Slave(), -1}),
            "from-env");
  // The wait is short because silence is the expected result: an empty array means that no prompt
  // was written.
  EXPECT_EQ(wPty.ReadUntil("Jelsz", 200), QByteArray());
}

// An answer of blanks counts as none, as it does for the variable, and the echo has to come back
// although Read ends with an exception.
TEST(StationPasswordTest, EmptyAnswerOnTheTerminalIsNoPassword) {
  TPty wPty;
  std::thread wOperator([&] {
    wPty.ReadUntil(QByteArrayLiteral("Jelsz\xC3\xB3: "));
    wPty.Type("   \n");
  });
  EXPECT_THROW(TStationPassword::Read(TPasswordSources{std::nullopt, QString(), wPty.Slave(), -1}), TException);
  wOperator.join();
  EXPECT_TRUE(wPty.EchoOn());
}

TEST(StationPasswordTest, StopSignalEndsThePromptAndTheEchoComesBack) {
  TPty wPty;
  // Made before the thread starts, so SIGINT is already caught when it is sent; otherwise it would
  // end the test process.
  TStopSignals wSignals;
  std::thread wOperator([&] {
    wPty.ReadUntil(QByteArrayLiteral("Jelsz\xC3\xB3: "));
    ::kill(::getpid(), SIGINT);  // Ctrl+C
  });
  // The fourth value is the descriptor Read watches beside the terminal. A signal there ends the
  // prompt with an exception type of its own, so a caller can tell a cancelled prompt from a
  // missing password.
  EXPECT_THROW(TStationPassword::Read(TPasswordSources{std::nullopt, QString(), wPty.Slave(), wSignals.Fd()}),
               EPasswordCancelled);
  wOperator.join();
  EXPECT_TRUE(wPty.EchoOn());
  // Read leaves the signal in place, so the caller can still learn which one it was.
  EXPECT_EQ(wSignals.Drain(), SIGINT);
}

// --- the program ---

// build/ZentavoStation copied into a scratch folder, so its files land there.
class StationProgramTest : public StationTest {
protected:
  // The simulator and its cards come from the base class; the station under test is a separate
  // process. The password variables are taken out of the inherited environment, so the machine
  // cannot supply one by chance. Each test adds its own to FEnv and hands that to FProcess before
  // starting it.
  void SetUp() override {
    StationTest::SetUp();
    const QString wBuilt = QCoreApplication::applicationDirPath() + "/../ZentavoStation";
    ASSERT_TRUE(QFile::exists(wBuilt)) << wBuilt.toStdString();
    ASSERT_TRUE(QFile::copy(wBuilt, FFolder.filePath("ZentavoStation")));
    QFile::setPermissions(FFolder.filePath("ZentavoStation"), QFile::ExeOwner | QFile::ReadOwner);
    FProcess.setProgram(FFolder.filePath("ZentavoStation"));
    FProcess.setWorkingDirectory(FFolder.path());
    QProcessEnvironment wEnv = QProcessEnvironment::systemEnvironment();
    wEnv.remove("ZENTAVO_PASSWORD");
    wEnv.remove("CREDENTIALS_DIRECTORY");
    FEnv = wEnv;
  }

  // Gives a path only if there is exactly one log file; with none or several it is empty, and the
  // test fails on the comparison or assertion that follows.
  QString LogFile() const {
    const QStringList wFiles = QDir(FFolder.filePath("log")).entryList({"Zentavo_*.log"}, QDir::Files);
    return wFiles.size() == 1 ? FFolder.filePath("log/" + wFiles.front()) : QString();
  }

  QTemporaryDir FFolder;
  QProcess FProcess;
  QProcessEnvironment FEnv;
};

TEST_F(StationProgramTest, RefusesWithoutSettingsAndLogsBesideItself) {
  FEnv.insert("ZENTAVO_PASSWORD", cPassword);
  FProcess.setProcessEnvironment(FEnv);
  FProcess.start();
  ASSERT_TRUE(FProcess.waitForFinished(30000));
  EXPECT_EQ(FProcess.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(FProcess.exitCode(), TStation::ExitNotConfigured);
  const QString wOut = QString::fromUtf8(FProcess.readAllStandardOutput());
  EXPECT_TRUE(wOut.trimmed().endsWith(cNoLogin)) << wOut.toStdString();
  ASSERT_FALSE(LogFile().isEmpty());
  // The refusal has to be the file's only line, so no login was tried.
  EXPECT_EQ(MessagesOf(FileLines(LogFile())), QStringList{cNoLogin});
  // It reads the window's settings file and makes none of its own.
  EXPECT_FALSE(QFile::exists(FFolder.filePath("ZentavoStation.INI")));
}

TEST_F(StationProgramTest, RunsWithTheCredentialFileAndStopsOnSigterm) {
  // The braces set only the first field, the address; login, printer and users keep their
  // defaults. WriteSettings would not do here, as it writes to the other scratch folder.
  WriteBytes(FFolder.filePath("Zentavo.INI"), IniText({FSim.BaseUrl()}));
  QTemporaryDir wCredentials;
  WriteBytes(wCredentials.filePath("zentavo-password"), QByteArray(cPassword) + "\n");
  FEnv.insert("CREDENTIALS_DIRECTORY", wCredentials.path());
  FProcess.setProcessEnvironment(FEnv);
  FProcess.start();

  QByteArray wOut;
  // The signal may be sent only once the station is watching, so the output is read up to that
  // line. The wait also ends when the process exits or stays quiet for 30 seconds, and the
  // assertion below then shows both outputs.
  while (!wOut.contains("Figyelés indítása") && FProcess.waitForReadyRead(30000))
    wOut += FProcess.readAllStandardOutput();
  ASSERT_TRUE(wOut.contains("Figyelés indítása"))
      << wOut.toStdString() << FProcess.readAllStandardError().toStdString();
  FProcess.terminate();
  ASSERT_TRUE(FProcess.waitForFinished(30000));
  wOut += FProcess.readAllStandardOutput();
  EXPECT_EQ(FProcess.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(FProcess.exitCode(), TStation::ExitStopped);

  const QStringList wFile = FileLines(LogFile());
  EXPECT_EQ(MessagesOf(wFile),
            (QStringList{"Bejelentkezés indítása. Felhasználó:operator", "Sikeres bejelentkezés. Felhasználó:operator",
                         "Figyelés indítása", cClosing, cSeparator}));
  // Both sides hold whole lines with their stamps, so this shows that the output and the file
  // received the same text in the same order.
  EXPECT_EQ(QString::fromUtf8(wOut).split(u'\n', Qt::SkipEmptyParts), wFile);
  EXPECT_FALSE(wOut.contains(cPassword));
  EXPECT_FALSE(ReadBytes(LogFile()).contains(cPassword));
}

// A unit that logs to the journal (JOURNAL_STREAM names the station's
// output) gets every line there, with the card and its job as fields and a
// priority by the line's weight, and not a second time as plain output. The
// journal's socket is the test's own: the station runs in a mount
// namespace whose /run/systemd/journal is a scratch folder.
TEST_F(StationProgramTest, UnderTheJournalEachLineGoesThereWithItsCardJobAndPriority) {
  TListeningSocket wJournal;  // its folder is the namespace's /run/systemd/journal
  ASSERT_TRUE(wJournal.Bound());

  // 1001 prints; 1002's download fails.
  FSim.Script("/api/attachments/download/1002", SimReply("", 500, "Internal Server Error"), TSimRepeat::Always);
  WriteBytes(FFolder.filePath("Zentavo.INI"), IniText({FSim.BaseUrl()}));
  FEnv.insert("ZENTAVO_PASSWORD", cPassword);
  FProcess.setProcessEnvironment(FEnv);
  FProcess.setProgram(QStringLiteral("unshare"));
  // The shell's arguments after the script are $0, the journal folder as $1 and the program as $2.
  // Private propagation keeps the mounts out of the host's view. The device and inode are read
  // from /proc/$$/fd/1 because inside $( ) the standard output is the substitution's own pipe.
  // exec keeps the process id, so terminate() reaches the station and not a shell.
  FProcess.setArguments({"--mount", "--propagation", "private", "sh", "-c",
                         "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/journal &&"
                         " mount --bind \"$1\" /run/systemd/journal || exit 97\n"
                         "export JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1)\n"
                         "exec \"$2\"",
                         "sh", wJournal.Folder(), FFolder.filePath("ZentavoStation")});
  FProcess.start();

  // Each datagram: FIELD=value lines.
  QList<QMap<QString, QString>> wEntries;
  auto wReceive = [&] {
    for (const QByteArray& wMessage : wJournal.Receive()) {
      QMap<QString, QString> wFields;
      for (const QByteArray& wLine : wMessage.split('\n'))
        if (const qsizetype i = wLine.indexOf('='); i > 0)
          wFields.insert(QString::fromUtf8(wLine.left(i)), QString::fromUtf8(wLine.mid(i + 1)));
      wEntries << wFields;
    }
  };
  auto wHas = [&](const QString& pText) {
    return std::any_of(wEntries.begin(), wEntries.end(),
                       [&](const auto& e) { return e.value("MESSAGE").contains(pText); });
  };
  QElapsedTimer wClock;
  wClock.start();
  // The first cycle comes one interval (15 s) after the start.
  while (!(wHas("1001 azonosítójú csatolmány nyomtatottként megjelölve") &&
           wHas("1002 azonosítójú csatolmány letöltése")) &&
         FProcess.state() != QProcess::NotRunning && wClock.elapsed() < 90000) {
    // Serves as a pause of 200 ms that also notices when the process ends. The loop waits for both
    // cards' outcomes, gives up if the station is gone, and is bounded at 90 seconds.
    FProcess.waitForFinished(200);
    wReceive();
  }
  FProcess.terminate();
  ASSERT_TRUE(FProcess.waitForFinished(30000));
  wReceive();
  // The script exits with 97 when its mounts fail. Checking that first tells a machine that allows
  // no mount namespace from a station that went wrong.
  ASSERT_NE(FProcess.exitCode(), 97) << "no mount namespace: " << FProcess.readAllStandardError().toStdString();
  EXPECT_EQ(FProcess.exitCode(), TStation::ExitStopped) << FProcess.readAllStandardError().toStdString();

  // Every line of the day's file, in order, and nothing else; none as plain output.
  QStringList wMessages;
  for (const auto& wEntry : wEntries) {
    wMessages << wEntry.value("MESSAGE");
    EXPECT_EQ(wEntry.value("SYSLOG_IDENTIFIER"), "zentavo-station");
  }
  // Equal lists rule out lost, doubled and reordered lines in one comparison; the empty standard
  // output below shows that nothing was written twice.
  EXPECT_EQ(wMessages, MessagesOf(FileLines(LogFile())));
  EXPECT_EQ(FProcess.readAllStandardOutput(), QByteArray());

  struct TExpected {
    // Matched against the first entry that contains it. The priorities are syslog levels: 6 is
    // informational, 3 an error.
    const char* Message;  // a part of the line
    const char* Priority;
    const char* Card;  // empty: no card field
    bool Job;          // the card's job id as a field
  };
  const TExpected wTable[] = {
      {"Sikeres bejelentkezés", "6", "", false},
      {"1001 azonosítójú csatolmány ki lett nyomtatva", "6", "1001", true},
      {"1001 azonosítójú csatolmány nyomtatottként megjelölve", "6", "1001", true},
      {"1002 azonosítójú csatolmány letöltése nem sikerült", "3", "1002", false},
  };
  for (const TExpected& wCase : wTable) {
    const auto wEntry = std::find_if(wEntries.begin(), wEntries.end(),
                                     [&](const auto& e) { return e.value("MESSAGE").contains(wCase.Message); });
    ASSERT_NE(wEntry, wEntries.end()) << wCase.Message << "\n" << wMessages.join('\n').toStdString();
    EXPECT_EQ(wEntry->value("PRIORITY"), wCase.Priority) << wCase.Message;
    EXPECT_EQ(wEntry->value("ZENTAVO_CARD"), wCase.Card) << wCase.Message;
    // value() gives an empty string both for an absent field and an empty one, so the job is
    // tested with contains(). The failed download has no job, as nothing was sent to the printer.
    EXPECT_EQ(wEntry->contains("ZENTAVO_JOB"), wCase.Job) << wCase.Message;
    if (wCase.Job) {
      // toInt() gives 0 for text that is no number, so this rejects that as well.
      EXPECT_GT(wEntry->value("ZENTAVO_JOB").toInt(), 0) << wCase.Message;
    }
  }
  // One card's whole story: the download's lines are the card's too.
  QStringList wStory;
  for (const auto& wEntry : wEntries)
    if (wEntry.value("ZENTAVO_CARD") == "1001")
      wStory << wEntry.value("MESSAGE");
  EXPECT_EQ(wStory,
            (QStringList{"Nyomtatandó fájl letöltése (1001)", "Fájl mentve",
                         "A 1001 azonosítójú csatolmány ki lett nyomtatva", "Nyomtatottként megjelölés indítása",
                         "A 1001 azonosítójú csatolmány nyomtatottként megjelölve"}));
}

// One program at a time in a folder: a second station, or a window where a
// station runs, refuses at once and writes nothing.
TEST_F(StationProgramTest, ASecondProgramInTheFolderIsRefusedAndWritesNothing) {
  WriteBytes(FFolder.filePath("Zentavo.INI"), IniText({FSim.BaseUrl()}));
  // The test process itself plays the running program by holding the lock, which is why its own
  // process id has to appear in the refusal.
  TFolderLock wRunning;  // the program already there
  ASSERT_TRUE(wRunning.TryLock(FFolder.filePath("Zentavo.lock")));
  // One line per entry with name, size and time of change to the millisecond, hidden files
  // included. A new, removed, resized or rewritten file changes the list. It is first taken after
  // the lock, so the lock file is part of both pictures.
  auto wFolderState = [this] {
    QStringList wState;
    for (const QString& wName : QDir(FFolder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
      wState << wName + u' ' + QString::number(QFileInfo(FFolder.filePath(wName)).size()) + u' ' +
                    QFileInfo(FFolder.filePath(wName)).lastModified().toString(Qt::ISODateWithMs);
    return wState;
  };
  const QStringList wBefore = wFolderState();

  FEnv.insert("ZENTAVO_PASSWORD", cPassword);
  FProcess.setProcessEnvironment(FEnv);
  FProcess.start();
  ASSERT_TRUE(FProcess.waitForFinished(30000));
  EXPECT_EQ(FProcess.exitCode(), TStation::ExitFailure);
  const QStringList wErr = QString::fromUtf8(FProcess.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
  // Exactly one line: the refusal goes to standard error alone, without a log line on the output.
  ASSERT_EQ(wErr.size(), 1) << wErr.join('\n').toStdString();
  EXPECT_TRUE(wErr[0].contains(QStringLiteral("már fut a Zentavo vagy a ZentavoStation"))) << wErr[0].toStdString();
  EXPECT_TRUE(wErr[0].contains(QString::number(::getpid()))) << "it names the running process";
  EXPECT_TRUE(FProcess.readAllStandardOutput().isEmpty());
  EXPECT_EQ(wFolderState(), wBefore);
  EXPECT_TRUE(FSim.Requests().isEmpty()) << "not even a login";

  // The window, started there, shows its refusal (and waits for the operator
  // to read it) without writing anything either.
  const QString wWindow = QCoreApplication::applicationDirPath() + "/../Zentavo";
  ASSERT_TRUE(QFile::copy(wWindow, FFolder.filePath("Zentavo")));
  QFile::setPermissions(FFolder.filePath("Zentavo"), QFile::ExeOwner | QFile::ReadOwner);
  QProcess wWindowProcess;
  // The window gets the same environment, password included; only the display is replaced, so it
  // can run without a screen.
  QProcessEnvironment wEnv = FEnv;
  wEnv.insert("QT_QPA_PLATFORM", "offscreen");
  wWindowProcess.setProcessEnvironment(wEnv);
  wWindowProcess.start(FFolder.filePath("Zentavo"), {});
  ASSERT_TRUE(wWindowProcess.waitForStarted(10000));
  // Still running after two seconds is the expected result here, since nobody closes the box; the
  // process is then killed.
  EXPECT_FALSE(wWindowProcess.waitForFinished(2000)) << "the box waits for the operator";
  wWindowProcess.kill();
  wWindowProcess.waitForFinished(10000);
  QStringList wAfter = wFolderState();
  // Drops the copied window program, which the first picture did not have. The blank after the
  // name matters: "Zentavo.INI", "Zentavo.lock" and "ZentavoStation" do not match and stay in the
  // comparison.
  wAfter.removeIf([](const QString& pLine) { return pLine.startsWith(QStringLiteral("Zentavo ")); });
  EXPECT_EQ(wAfter, wBefore);
  EXPECT_TRUE(FSim.Requests().isEmpty());
}

}  // namespace
