#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <functional>

// Watches for modal windows while it lives: every message box that comes
// up is recorded ("title|text") and closed with OK; any other modal dialog
// is handed to OnDialog, which closes it as the test wants.
class TModalWatcher : public QObject {
public:
  TModalWatcher() {
    FTimer.setInterval(5);
    connect(&FTimer, &QTimer::timeout, this, [this] { Look(); });
    FTimer.start();
  }

  QStringList Boxes;
  std::function<void(QDialog*)> OnDialog;

private:
  void Look() {
    QWidget* wModal = QApplication::activeModalWidget();
    if (!wModal || FSeen.contains(wModal) || !wModal->isVisible())
      return;
    FSeen.insert(wModal);
    // a later window may come up at the same address
    connect(wModal, &QObject::destroyed, this, [this, wModal] { FSeen.remove(wModal); });
    if (auto* wBox = qobject_cast<QMessageBox*>(wModal)) {
      Boxes << wBox->windowTitle() + u'|' + wBox->text();
      QPointer<QMessageBox> wGuard(wBox);
      QTimer::singleShot(0, wBox, [wGuard] {
        if (wGuard)
          wGuard->done(QMessageBox::Ok);
      });
    } else if (auto* wDialog = qobject_cast<QDialog*>(wModal); wDialog && OnDialog) {
      OnDialog(wDialog);
    }
  }

  QTimer FTimer;
  QSet<QWidget*> FSeen;
};

// Types text of any kind into the focused widget; QTest::keyClicks takes ASCII only.
inline void TypeText(QWidget* pWidget, const QString& pText) {
  for (QChar wChar : pText)
    QTest::sendKeyEvent(QTest::Click, pWidget, Qt::Key_unknown, QString(wChar), Qt::NoModifier);
}

// Runs the event loop until the condition holds or the time is up.
inline bool WaitFor(const std::function<bool()>& pCondition, int pTimeoutMs = 5000) {
  return QTest::qWaitFor(pCondition, pTimeoutMs);
}

// Does pAction once pCondition holds, looking every 10 ms on the event loop
// (which keeps turning while a cycle runs on its own thread).
class TWhen : public QObject {
public:
  TWhen(std::function<bool()> pCondition, std::function<void()> pAction)
      : FCondition(std::move(pCondition)), FAction(std::move(pAction)) {
    connect(&FTimer, &QTimer::timeout, this, [this] {
      if (!FDone && FCondition()) {
        FDone = true;
        FTimer.stop();
        FAction();
      }
    });
    FTimer.start(10);
  }
  bool Done() const { return FDone; }

private:
  std::function<bool()> FCondition;
  std::function<void()> FAction;
  QTimer FTimer;
  bool FDone = false;
};
