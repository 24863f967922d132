#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

class QWidget;

// What a desktop notification is about. A click on one raises the window
// and names the topic, so the window can show what the notice was about.
enum class TNotifyTopic {
  Decision,        // cards wait for the operator's decision
  PrinterStopped,  // the card printer stopped
  Overdue,         // a printed card's report has not been accepted for an hour
  SessionRefused,  // the service refused the session
};

// The station's notices on the desktop, through the freedesktop
// notification service (org.freedesktop.Notifications on the session bus).
//
// Each notice is edge-triggered: it goes out when a count goes up or a
// state begins, never again while it lasts, so a state seen at every
// cycle brings one notice. Where no notification service runs (no session
// bus, or nobody owns the service's name) nothing happens and nothing is
// logged: the calls never start the service, never wait for it, and their
// errors are dropped. A notice has one action, "Megnyitás" (also taken by
// a click on its body): it raises the window and emits Activated.
//
// Lives on the window's thread; every method is called there.
class TDesktopNotifier : public QObject {
  Q_OBJECT

public:
  // pWindow: the window a click raises.
  explicit TDesktopNotifier(QWidget* pWindow, QObject* pParent = nullptr);
  ~TDesktopNotifier() override;

  // The uncertain cards without the operator's word (pCount), the latest
  // of them pNewestId: a notice when there are more than last time.
  void CardsAwaitingDecision(int pCount, const QString& pNewestId);
  // Printed cards whose report has not been accepted for an hour: a notice
  // when there are more than last time.
  void ReportsOverdue(int pCount);
  // The service's refusals of the session since the program started, told
  // after every cycle: a notice when the count goes up after a cycle in
  // which it did not, so refusals cycle after cycle bring one. The first
  // value seen is the start: the refusals before it (a failed login) were
  // shown where they happened.
  void SessionRefusals(int pCount);
  // The printer stopped (pReasonWords: why, in words; may be empty): one
  // notice when it stops, and another only when the reason changes or it
  // stops again after PrinterRunning.
  void PrinterStopped(const QString& pPrinter, const QString& pReasonWords);
  // The printer works again.
  void PrinterRunning(const QString& pPrinter);

  // Decision and Overdue are about the card list; the others about the log.
  static bool ShowsCards(TNotifyTopic pTopic) {
    return pTopic == TNotifyTopic::Decision || pTopic == TNotifyTopic::Overdue;
  }

  // The name the program goes by with the service, and its icon's name
  // (packaging/zentavo.desktop, the hicolor theme's "zentavo").
  static QString AppName() { return QStringLiteral("Zentavo"); }
  static QString IconName() { return QStringLiteral("zentavo"); }

Q_SIGNALS:
  // A notice of ours was clicked; the window is raised already.
  void Activated(TNotifyTopic pTopic);

private Q_SLOTS:
  void ActionInvoked(uint pId, const QString& pActionKey);
  void NotificationClosed(uint pId, uint pReason);

private:
  struct TPending {
    TNotifyTopic Topic;
    QString Summary;
    QString Body;
  };

  // The bus's connection is made: signals followed, notices sent that waited for it.
  void Connected(const QDBusConnection& pBus);
  // Sends one notice; the topic's notice still on the screen is replaced.
  void Notify(TNotifyTopic pTopic, const QString& pSummary, const QString& pBody);
  // The session bus's address, without starting a bus: empty when there is none.
  static QString SessionBusAddress();

  QPointer<QWidget> FWindow;
  QString FConnectionName;
  std::optional<QDBusConnection> FBus;
  bool FConnecting = false;
  std::vector<TPending> FPending;  // while connecting
  // Our notices still on the screen, by the service's id.
  QHash<uint, TNotifyTopic> FShown;
  QHash<int, uint> FLastId;  // by topic
  int FDecisions = 0;
  int FOverdue = 0;
  std::optional<int> FRefusals;
  bool FRefusing = false;  // the count went up at the last call
  // The printer's stop the last notice told of; none while it runs.
  std::optional<QString> FStopped;
};
