// The station's desktop notices on a session bus of the test's own (a
// dbus-daemon in a scratch folder), shown by a notification service the
// test runs on that bus and that records every call.
#include "ui/DesktopNotifier.h"

#include "data/Monitor.h"
#include "tests/support/SimSupport.h"
#include "tests/support/PrintTestSupport.h"
#include "tests/ui/MainFixture.h"
#include "ui/CardList.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

const QString cService = QStringLiteral("org.freedesktop.Notifications");
const QString cPath = QStringLiteral("/org/freedesktop/Notifications");
const QString cInterface = QStringLiteral("org.freedesktop.Notifications");

struct TNotifyCall {
  QString AppName;
  uint ReplacesId = 0;
  QString AppIcon;
  QString Summary;
  QString Body;
  QStringList Actions;
  QVariantMap Hints;
  int ExpireTimeout = 0;
  uint Id = 0;  // what the service answered
};

// The notification service's side of the protocol, recording the calls.
class TNotifyServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
  explicit TNotifyServer(const QString& pAddress)
      : FBus(QDBusConnection::connectToBus(pAddress, QStringLiteral("notify-server"))) {
    EXPECT_TRUE(FBus.registerObject(cPath, this, QDBusConnection::ExportAllSlots));
    EXPECT_TRUE(FBus.registerService(cService));
  }
  ~TNotifyServer() override {
    FBus.unregisterService(cService);
    FBus.unregisterObject(cPath);
    QDBusConnection::disconnectFromBus(QStringLiteral("notify-server"));
  }

  // A click on the notice pId (pKey "default": on its body).
  void Invoke(uint pId, const QString& pKey) {
    QDBusMessage wSignal = QDBusMessage::createSignal(cPath, cInterface, QStringLiteral("ActionInvoked"));
    wSignal << pId << pKey;
    EXPECT_TRUE(FBus.send(wSignal));
  }

  std::vector<TNotifyCall> Calls;

public Q_SLOTS:
  uint Notify(const QString& pAppName, uint pReplacesId, const QString& pAppIcon, const QString& pSummary,
              const QString& pBody, const QStringList& pActions, const QVariantMap& pHints, int pExpireTimeout) {
    const uint wId = pReplacesId != 0 ? pReplacesId : FNextId++;
    Calls.push_back({pAppName, pReplacesId, pAppIcon, pSummary, pBody, pActions, pHints, pExpireTimeout, wId});
    return wId;
  }
  QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

private:
  QDBusConnection FBus;
  uint FNextId = 41;
};

// Every message Qt writes (warnings of its D-Bus layer included) while it lives.
class TQtMessages {
public:
  TQtMessages() {
    gLines = &Lines;
    FPrevious = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& pText) { gLines->append(pText); });
  }
  ~TQtMessages() {
    qInstallMessageHandler(FPrevious);
    gLines = nullptr;
  }
  QStringList Lines;

private:
  static inline QStringList* gLines = nullptr;
  QtMessageHandler FPrevious;
};

// A session bus of its own, in a scratch folder, named by
// DBUS_SESSION_BUS_ADDRESS while it lives. A notification service there
// could be started by the bus on demand: it only leaves a mark, so a call
// that starts it shows.
class TSessionBus {
public:
  TSessionBus() {
    EXPECT_TRUE(FDir.isValid());
    Runtime = FDir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(Runtime);
    QDir().mkpath(FDir.filePath(QStringLiteral("services")));
    WriteFile(FDir.filePath(QStringLiteral("services/notifications.service")),
              QStringLiteral("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/usr/bin/touch %1\n")
                  .arg(StartedMark()));
    WriteFile(FDir.filePath(QStringLiteral("bus.conf")),
              QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path=%1/bus</listen>"
                             "<servicedir>%2</servicedir><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                  .arg(Runtime, FDir.filePath(QStringLiteral("services"))));
    FDaemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + FDir.filePath("bus.conf"),
                                                  QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!FDaemon.waitForReadyRead(30000))
      ADD_FAILURE() << "dbus-daemon: " << FDaemon.readAllStandardError().toStdString();
    Address = QString::fromUtf8(FDaemon.readLine()).trimmed();
    EXPECT_FALSE(Address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", Address.toUtf8());
  }
  ~TSessionBus() {
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray());
    FDaemon.terminate();
    FDaemon.waitForFinished(30000);
  }
  TSessionBus(const TSessionBus&) = delete;
  TSessionBus& operator=(const TSessionBus&) = delete;

  QString StartedMark() const { return FDir.filePath(QStringLiteral("service-started")); }
  // A folder that holds no bus.
  QString Elsewhere() const { return FDir.filePath(QStringLiteral("services")); }

  // The bus's address, and the runtime folder that has the bus as "bus".
  QString Address;
  QString Runtime;

private:
  static void WriteFile(const QString& pName, const QString& pText) {
    QFile wFile(pName);
    EXPECT_TRUE(wFile.open(QIODevice::WriteOnly));
    wFile.write(pText.toUtf8());
  }

  QTemporaryDir FDir;
  QProcess FDaemon;
};

// Until the service has had pCount calls, and a little after, so that a
// call too many shows too.
void WaitForCalls(const TNotifyServer& pServer, size_t pCount) {
  (void)QTest::qWaitFor([&] { return pServer.Calls.size() >= pCount; }, 10000);
  QTest::qWait(100);
  EXPECT_EQ(pServer.Calls.size(), pCount);
}

class DesktopNotifierTest : public ::testing::Test {
protected:
  void TearDown() override { FServer.reset(); }

  TNotifyServer& StartServer() {
    FServer = std::make_unique<TNotifyServer>(FBus.Address);
    return *FServer;
  }
  void WaitForCalls(size_t pCount) { ::WaitForCalls(*FServer, pCount); }

  TSessionBus FBus;
  std::unique_ptr<TNotifyServer> FServer;
};

struct TNotice {
  QString Summary;
  QString Body;
};

using TCycle = std::function<void(TDesktopNotifier&)>;

struct TEventCase {
  const char* Name;
  // What the window tells the notifier, one cycle (or refresh) after another.
  std::vector<TCycle> Cycles;
  std::vector<TNotice> Notices;
};

TCycle Decision(int pCount, const char* pNewestId) {
  return [=](TDesktopNotifier& n) { n.CardsAwaitingDecision(pCount, QString::fromLatin1(pNewestId)); };
}
TCycle Overdue(int pCount) {
  return [=](TDesktopNotifier& n) { n.ReportsOverdue(pCount); };
}
TCycle Refusals(int pCount) {
  return [=](TDesktopNotifier& n) { n.SessionRefusals(pCount); };
}
TCycle Stopped(const QString& pReason) {
  return [=](TDesktopNotifier& n) { n.PrinterStopped(QStringLiteral("Kártyanyomtató"), pReason); };
}
TCycle Running() {
  return [](TDesktopNotifier& n) { n.PrinterRunning(QStringLiteral("Kártyanyomtató")); };
}

TEST_F(DesktopNotifierTest, EachEventIsNotifiedOnceHoweverLongItsStateLasts) {
  const QString cDecision = QStringLiteral("Döntésre váró kártya");
  const QString cOverdue = QStringLiteral("Késő jelentés");
  const QString cStopped = QStringLiteral("A nyomtató leállt");
  const QString cRefused = QStringLiteral("A szolgáltatás elutasította a munkamenetet");
  const QString cRefusedBody =
      QStringLiteral("A nyomtatási szolgáltatás bejelentkezés hiányában elutasította a kérést. Részletek a naplóban.");
  const QString cOut = QStringLiteral("kifogyott a kártya");
  const QString cOpen = QStringLiteral("nyitva a fedél");
  const std::vector<TEventCase> cCases = {
      {"a card to decide, then more; fewer are no event",
       {Decision(1, "1001"), Decision(1, "1001"), Decision(1, "1001"), Decision(3, "1003"), Decision(3, "1003"),
        Decision(2, "1003"), Decision(0, ""), Decision(1, "1007")},
       {{cDecision, QStringLiteral("A(z) 1001 azonosítójú kártya döntésre vár: kijött-e a nyomtatóból?")},
        {cDecision, QStringLiteral("3 kártya vár döntésre, a legutóbbi a(z) 1003 azonosítójú.")},
        {cDecision, QStringLiteral("A(z) 1007 azonosítójú kártya döntésre vár: kijött-e a nyomtatóból?")}}},
      {"overdue reports going up",
       {Overdue(0), Overdue(0), Overdue(1), Overdue(1), Overdue(1), Overdue(2), Overdue(2), Overdue(1)},
       {{cOverdue,
         QStringLiteral("1 kinyomtatott kártya nyomtatottként megjelölését a szolgáltatás egy órája nem fogadta el.")},
        {cOverdue, QStringLiteral(
                       "2 kinyomtatott kártya nyomtatottként megjelölését a szolgáltatás egy órája nem fogadta el.")}}},
      {"session refusals from the first value seen, one notice for each run of cycles with refusals",
       {Refusals(2), Refusals(2), Refusals(3), Refusals(4), Refusals(6), Refusals(6), Refusals(6), Refusals(7),
        Refusals(8)},
       {{cRefused, cRefusedBody}, {cRefused, cRefusedBody}}},
      {"the printer stops, changes its reason, runs, stops again",
       {Stopped(cOut), Stopped(cOut), Stopped(cOut), Stopped(cOpen), Stopped(cOpen), Running(), Running(),
        Stopped(QString()), Stopped(QString())},
       {{cStopped, QStringLiteral("A(z) Kártyanyomtató nyomtató leállt: kifogyott a kártya")},
        {cStopped, QStringLiteral("A(z) Kártyanyomtató nyomtató leállt: nyitva a fedél")},
        {cStopped, QStringLiteral("A(z) Kártyanyomtató nyomtató leállt.")}}},
  };
  for (const TEventCase& wCase : cCases) {
    SCOPED_TRACE(wCase.Name);
    TNotifyServer& wServer = StartServer();
    TDesktopNotifier wNotifier(nullptr);
    for (const TCycle& wCycle : wCase.Cycles) {
      wCycle(wNotifier);
      // The service's answer is back before the next cycle.
      QTest::qWait(50);
    }
    WaitForCalls(wCase.Notices.size());
    for (size_t i = 0; i < std::min(wServer.Calls.size(), wCase.Notices.size()); ++i) {
      const TNotifyCall& wCall = wServer.Calls[i];
      EXPECT_EQ(wCall.Summary, wCase.Notices[i].Summary) << i;
      EXPECT_EQ(wCall.Body, wCase.Notices[i].Body) << i;
      EXPECT_EQ(wCall.AppName, QStringLiteral("Zentavo"));
      EXPECT_EQ(wCall.AppIcon, QStringLiteral("zentavo"));
      EXPECT_EQ(wCall.Actions, QStringList({QStringLiteral("default"), QStringLiteral("Megnyitás")}));
      EXPECT_EQ(wCall.Hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("zentavo"));
      EXPECT_EQ(wCall.ExpireTimeout, -1);
      // A later notice of the topic takes the place of the one on the screen.
      EXPECT_EQ(wCall.ReplacesId, i == 0 ? 0u : wServer.Calls[i - 1].Id) << i;
    }
    FServer.reset();
  }
}

TEST_F(DesktopNotifierTest, NothingHappensWhereNoNotificationServiceRuns) {
  TQtMessages wMessages;
  {
    // The bus runs, but nobody owns the service's name.
    TDesktopNotifier wNotifier(nullptr);
    wNotifier.CardsAwaitingDecision(1, QStringLiteral("1001"));
    wNotifier.PrinterStopped(QStringLiteral("Kártyanyomtató"), QStringLiteral("kifogyott a kártya"));
    wNotifier.ReportsOverdue(1);
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(FBus.StartedMark())) << "the call started the notification service";

    // A service that comes later shows the next event, not the ones before.
    StartServer();
    wNotifier.ReportsOverdue(2);
    WaitForCalls(1);
    EXPECT_EQ(
        FServer->Calls.front().Body,
        QStringLiteral("2 kinyomtatott kártya nyomtatottként megjelölését a szolgáltatás egy órája nem fogadta el."));
  }
  {
    // No bus at all: no address, and no per-user bus in the runtime folder.
    // The same bus is reachable as the runtime folder's "bus", as the
    // notifier finds it where the environment names none.
    const QByteArray wAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray wRuntime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", FBus.Elsewhere().toUtf8());
    {
      TDesktopNotifier wNotifier(nullptr);
      wNotifier.CardsAwaitingDecision(1, QStringLiteral("1001"));
      wNotifier.ReportsOverdue(3);
      QTest::qWait(300);
    }
    EXPECT_EQ(FServer->Calls.size(), 1u);
    qputenv("XDG_RUNTIME_DIR", FBus.Runtime.toUtf8());
    {
      TDesktopNotifier wNotifier(nullptr);
      wNotifier.ReportsOverdue(4);
      WaitForCalls(2);
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", wAddress);
    qputenv("XDG_RUNTIME_DIR", wRuntime);
  }
  EXPECT_EQ(wMessages.Lines, QStringList());
}

TEST_F(DesktopNotifierTest, AClickOnOurNoticeRaisesTheWindowAndNamesItsTopic) {
  TNotifyServer& wServer = StartServer();
  QWidget wWindow;
  wWindow.setWindowTitle(QStringLiteral("Zentavo"));
  QWidget wOther;
  TDesktopNotifier wNotifier(&wWindow);
  std::vector<TNotifyTopic> wActivated;
  QObject::connect(&wNotifier, &TDesktopNotifier::Activated,
                   [&](TNotifyTopic pTopic) { wActivated.push_back(pTopic); });
  wNotifier.CardsAwaitingDecision(1, QStringLiteral("1001"));
  wNotifier.PrinterStopped(QStringLiteral("Kártyanyomtató"), QStringLiteral("kifogyott a kártya"));
  wNotifier.SessionRefusals(0);
  wNotifier.SessionRefusals(1);
  wNotifier.ReportsOverdue(1);
  WaitForCalls(4);
  ASSERT_EQ(wServer.Calls.size(), 4u);
  const uint wDecision = wServer.Calls[0].Id, wStopped = wServer.Calls[1].Id, wRefused = wServer.Calls[2].Id,
             wOverdue = wServer.Calls[3].Id;
  // The ids are the service's answers, reached back over the bus.
  QTest::qWait(100);

  // Not ours, or not the notice's default action: nothing.
  wOther.show();
  wOther.activateWindow();
  wServer.Invoke(4242, QStringLiteral("default"));
  wServer.Invoke(wDecision, QStringLiteral("other"));
  QTest::qWait(300);
  EXPECT_FALSE(wWindow.isVisible());
  EXPECT_TRUE(wActivated.empty());

  const std::vector<std::pair<uint, TNotifyTopic>> cClicks = {{wDecision, TNotifyTopic::Decision},
                                                              {wStopped, TNotifyTopic::PrinterStopped},
                                                              {wRefused, TNotifyTopic::SessionRefused},
                                                              {wOverdue, TNotifyTopic::Overdue}};
  for (const auto& [wId, wTopic] : cClicks) {
    SCOPED_TRACE(int(wTopic));
    wWindow.hide();
    wOther.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &wOther; }, 5000));
    wActivated.clear();
    wServer.Invoke(wId, QStringLiteral("default"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !wActivated.empty(); }, 10000));
    EXPECT_EQ(wActivated, std::vector<TNotifyTopic>{wTopic});
    EXPECT_TRUE(wWindow.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &wWindow; }, 5000));
  }
}

// The window on the demo service, with the bus and a notification service
// there before the window opens.
class WindowNotifyTest : public MainFixture {
protected:
  void TearDown() override {
    MainFixture::TearDown();
    FServer.reset();
  }

  // Monitoring on with cycles 10 ms apart, until pCycles have finished.
  void RunCycles(TfrmMain& pMain, int pCycles) {
    int wFinished = 0;
    const QMetaObject::Connection wCounter =
        QObject::connect(pMain.Monitor, &TMonitor::CycleFinished, [&] { ++wFinished; });
    pMain.btnFigyeles->click();
    pMain.tmrMonitoring->setInterval(10);
    pMain.tmrMonitoring->start();
    EXPECT_TRUE(WaitFor([&] { return wFinished >= pCycles; }, 60000)) << wFinished << " cycles";
    pMain.btnFigyeles->click();
    EXPECT_TRUE(WaitFor([&] { return !pMain.Monitor->InCycle(); }, 30000));
    QObject::disconnect(wCounter);
  }

  TSessionBus FBus;
  std::unique_ptr<TNotifyServer> FServer = std::make_unique<TNotifyServer>(FBus.Address);
};

// Every poll of every cycle is refused for want of a session: one notice
// for all of them; a click on it brings the window back, for the log.
TEST_F(WindowNotifyTest, ASessionRefusedCycleAfterCycleIsNotifiedOnce) {
  WriteSettings(cWithPrinterAndUsers);
  FSim.Script("/api/print-controller/get-ehic",
              SimReply(R"({"errorCode":"401","error":"Nincs bejelentkezve"})", 401, "Unauthorized"),
              TSimRepeat::Always);
  TfrmMain& wMain = OpenMain();
  std::vector<TNotifyTopic> wActivated;
  QObject::connect(wMain.Notifier, &TDesktopNotifier::Activated,
                   [&](TNotifyTopic pTopic) { wActivated.push_back(pTopic); });
  RunCycles(wMain, 4);
  EXPECT_GE(FData->Session().SessionRefusals(), 4);
  WaitForCalls(*FServer, 1);
  ASSERT_EQ(FServer->Calls.size(), 1u);
  EXPECT_EQ(FServer->Calls[0].Summary, QStringLiteral("A szolgáltatás elutasította a munkamenetet"));

  QWidget wOther;
  wOther.show();
  wOther.activateWindow();
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &wOther; }));
  FServer->Invoke(FServer->Calls[0].Id, QStringLiteral("default"));
  EXPECT_TRUE(WaitFor([&] { return !wActivated.empty(); }, 10000));
  EXPECT_EQ(wActivated, std::vector<TNotifyTopic>{TNotifyTopic::SessionRefused});
  EXPECT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &wMain; }));
}

// The printer's watch tells the desktop once that the printer stopped,
// with its reason; a click on a notice opens the window on its page.
TEST_F(WindowNotifyTest, AStoppedPrinterIsNotifiedWithItsReasonAndANoticeOpensItsPage) {
  WriteSettings(cWithPrinterAndUsers);
  TfrmMain& wMain = OpenMain();
  const auto wEnable = qScopeGuard([] { printtest::RunTool(QStringLiteral("cupsenable"), {printtest::CardQueue}); });
  wMain.tabNaplo->setCurrentWidget(wMain.fraKartyak);
  printtest::RunTool(QStringLiteral("cupsdisable"),
                     {QStringLiteral("-r"), QStringLiteral("cover open"), printtest::CardQueue});
  WaitForCalls(*FServer, 1);
  ASSERT_EQ(FServer->Calls.size(), 1u);
  EXPECT_EQ(FServer->Calls[0].Summary, QStringLiteral("A nyomtató leállt"));
  EXPECT_TRUE(FServer->Calls[0].Body.contains(QStringLiteral("cover open"))) << FServer->Calls[0].Body.toStdString();
  // Still stopped a while later: no second notice.
  QTest::qWait(2500);
  EXPECT_EQ(FServer->Calls.size(), 1u);

  FServer->Invoke(FServer->Calls[0].Id, QStringLiteral("default"));
  EXPECT_TRUE(WaitFor([&] { return wMain.tabNaplo->currentIndex() == 0; }, 10000));

  wMain.Notifier->CardsAwaitingDecision(1, QStringLiteral("4711"));
  WaitForCalls(*FServer, 2);
  ASSERT_EQ(FServer->Calls.size(), 2u);
  FServer->Invoke(FServer->Calls[1].Id, QStringLiteral("default"));
  EXPECT_TRUE(WaitFor([&] { return wMain.tabNaplo->currentWidget() == wMain.fraKartyak; }, 10000));
}

}  // namespace

#include "DesktopNotifierTest.moc"
