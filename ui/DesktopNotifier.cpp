#include "ui/DesktopNotifier.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QWidget>

#include <thread>

namespace {

const QString cService = QStringLiteral("org.freedesktop.Notifications");
const QString cPath = QStringLiteral("/org/freedesktop/Notifications");
const QString cInterface = QStringLiteral("org.freedesktop.Notifications");
const QString cDefaultAction = QStringLiteral("default");

}  // namespace

TDesktopNotifier::TDesktopNotifier(QWidget* pWindow, QObject* pParent)
    : QObject(pParent),
      FWindow(pWindow),
      FConnectionName(QStringLiteral("zentavo-notifier-%1").arg(quintptr(this), 0, 16)) {
  const QString wAddress = SessionBusAddress();
  if (wAddress.isEmpty())
    return;
  // A connection of our own: the notices never depend on how another part
  // of the program uses the bus, and it ends with this object. It is made
  // on a thread of its own: a bus that does not answer must not hold the
  // window up. The answer comes back through the window's event loop,
  // where this object may be gone by then.
  FConnecting = true;
  const QPointer<TDesktopNotifier> wSelf(this);
  std::thread([wSelf, wAddress, wName = FConnectionName] {
    const QDBusConnection wBus = QDBusConnection::connectToBus(wAddress, wName);
    QMetaObject::invokeMethod(
        qApp,
        [wSelf, wBus, wName] {
          if (wSelf && wBus.isConnected())
            wSelf->Connected(wBus);
          else
            QDBusConnection::disconnectFromBus(wName);
          if (wSelf)
            wSelf->FConnecting = false;
        },
        Qt::QueuedConnection);
  }).detach();
}

TDesktopNotifier::~TDesktopNotifier() {
  // While connecting, the connecting thread lets go of the connection.
  if (FBus) {
    FBus.reset();
    QDBusConnection::disconnectFromBus(FConnectionName);
  }
}

void TDesktopNotifier::Connected(const QDBusConnection& pBus) {
  FBus = pBus;
  // From any sender: which process owns the service's name is not asked
  // (that would be a blocking call); ids that are not ours are ignored.
  FBus->connect(QString(), cPath, cInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(ActionInvoked(uint, QString)));
  FBus->connect(QString(), cPath, cInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(NotificationClosed(uint, uint)));
  // What happened while the connection was being made.
  const std::vector<TPending> wPending = std::move(FPending);
  FPending.clear();
  for (const TPending& wNotice : wPending)
    Notify(wNotice.Topic, wNotice.Summary, wNotice.Body);
}

QString TDesktopNotifier::SessionBusAddress() {
  const QString wAddress = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (!wAddress.isEmpty())
    return wAddress;
  // The per-user bus of systemd's session. Without either, libdbus would
  // launch a bus of its own (X11 autolaunch): we leave that alone.
  const QString wRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (wRuntime.isEmpty())
    return {};
  const QString wSocket = wRuntime + QStringLiteral("/bus");
  if (!QFileInfo(wSocket).exists())
    return {};
  return QStringLiteral("unix:path=") + wSocket;
}

void TDesktopNotifier::CardsAwaitingDecision(int pCount, const QString& pNewestId) {
  const bool wMore = pCount > FDecisions;
  FDecisions = pCount;
  if (!wMore)
    return;
  const QString wBody =
      pCount == 1
          ? QStringLiteral("A(z) %1 azonosítójú kártya döntésre vár: kijött-e a nyomtatóból?").arg(pNewestId)
          : QStringLiteral("%1 kártya vár döntésre, a legutóbbi a(z) %2 azonosítójú.").arg(pCount).arg(pNewestId);
  Notify(TNotifyTopic::Decision, QStringLiteral("Döntésre váró kártya"), wBody);
}

void TDesktopNotifier::ReportsOverdue(int pCount) {
  const bool wMore = pCount > FOverdue;
  FOverdue = pCount;
  if (!wMore)
    return;
  Notify(TNotifyTopic::Overdue, QStringLiteral("Késő jelentés"),
         QStringLiteral("%1 kinyomtatott kártya nyomtatottként megjelölését a szolgáltatás egy órája nem fogadta el.")
             .arg(pCount));
}

void TDesktopNotifier::SessionRefusals(int pCount) {
  // The count goes on rising at every cycle while the service refuses: the
  // notice is for the first cycle of a run of refusals.
  const bool wRefusing = FRefusals && pCount > *FRefusals;
  const bool wBegins = wRefusing && !FRefusing;
  FRefusals = pCount;
  FRefusing = wRefusing;
  if (!wBegins)
    return;
  Notify(
      TNotifyTopic::SessionRefused, QStringLiteral("A szolgáltatás elutasította a munkamenetet"),
      QStringLiteral("A nyomtatási szolgáltatás bejelentkezés hiányában elutasította a kérést. Részletek a naplóban."));
}

void TDesktopNotifier::PrinterStopped(const QString& pPrinter, const QString& pReasonWords) {
  const QString wState = pPrinter + u'\n' + pReasonWords;
  if (FStopped == wState)
    return;
  FStopped = wState;
  Notify(TNotifyTopic::PrinterStopped, QStringLiteral("A nyomtató leállt"),
         pReasonWords.isEmpty() ? QStringLiteral("A(z) %1 nyomtató leállt.").arg(pPrinter)
                                : QStringLiteral("A(z) %1 nyomtató leállt: %2").arg(pPrinter, pReasonWords));
}

void TDesktopNotifier::PrinterRunning(const QString&) {
  FStopped.reset();
}

void TDesktopNotifier::Notify(TNotifyTopic pTopic, const QString& pSummary, const QString& pBody) {
  if (!FBus) {
    if (FConnecting)
      FPending.push_back({pTopic, pSummary, pBody});
    return;
  }
  QDBusMessage wCall = QDBusMessage::createMethodCall(cService, cPath, cInterface, QStringLiteral("Notify"));
  // Nobody to show it: the bus answers with an error instead of starting a
  // notification service, and the error is dropped.
  wCall.setAutoStartService(false);
  QVariantMap wHints;
  wHints.insert(QStringLiteral("desktop-entry"), IconName());
  wHints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(pTopic == TNotifyTopic::PrinterStopped ? 2 : 1)));
  const uint wReplaces = FLastId.value(int(pTopic), 0);
  wCall << AppName() << wReplaces << IconName() << pSummary << pBody
        << QStringList{cDefaultAction, QStringLiteral("Megnyitás")} << wHints << int(-1);
  auto* wWatcher = new QDBusPendingCallWatcher(FBus->asyncCall(wCall), this);
  connect(wWatcher, &QDBusPendingCallWatcher::finished, this, [this, pTopic](QDBusPendingCallWatcher* pWatcher) {
    pWatcher->deleteLater();
    const QDBusPendingReply<uint> wReply = *pWatcher;
    if (wReply.isError())
      return;
    const uint wId = wReply.value();
    FShown.insert(wId, pTopic);
    FLastId.insert(int(pTopic), wId);
  });
}

void TDesktopNotifier::ActionInvoked(uint pId, const QString& pActionKey) {
  const auto wShown = FShown.constFind(pId);
  if (wShown == FShown.cend() || pActionKey != cDefaultAction)
    return;
  const TNotifyTopic wTopic = *wShown;
  if (FWindow) {
    FWindow->show();
    FWindow->setWindowState(FWindow->windowState() & ~Qt::WindowMinimized);
    FWindow->raise();
    FWindow->activateWindow();
  }
  Q_EMIT Activated(wTopic);
}

void TDesktopNotifier::NotificationClosed(uint pId, uint) {
  const auto wShown = FShown.find(pId);
  if (wShown == FShown.end())
    return;
  if (FLastId.value(int(*wShown)) == pId)
    FLastId.remove(int(*wShown));
  FShown.erase(wShown);
}
