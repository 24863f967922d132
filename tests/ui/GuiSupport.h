#pragma once

#include "ui/MessageBoxes.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

// Answers the program's message boxes for a test through the message-box
// layer (TMessageBoxes), so that none is shown: Expect queues the answers
// to the boxes the test's next steps bring, and each box that takes one is
// recorded ("title|text"). Every queued answer must be taken by the time
// it goes.
class TBoxAnswers {
public:
  TBoxAnswers() { TMessageBoxes::ClearAnswers(); }
  ~TBoxAnswers() {
    EXPECT_EQ(TMessageBoxes::Unanswered(), 0) << "fewer message boxes came than the test expected";
    TMessageBoxes::ClearAnswers();
  }
  TBoxAnswers(const TBoxAnswers&) = delete;
  TBoxAnswers& operator=(const TBoxAnswers&) = delete;

  // The next pCount boxes are closed with pButton.
  void Expect(int pCount = 1, QMessageBox::StandardButton pButton = QMessageBox::Ok) {
    for (int i = 0; i < pCount; ++i)
      TMessageBoxes::AnswerNext([this, pButton](const QMessageBox& pBox) {
        Boxes << pBox.windowTitle() + u'|' + pBox.text();
        return int(pButton);
      });
  }

  QStringList Boxes;
};

// Watches for modal dialogs while it lives and hands each to OnDialog,
// which drives it as the test wants. Message boxes are answered before they
// show (TBoxAnswers): one that shows all the same had no answer queued, so
// it fails the test, and it is closed so that the test does not hang.
class TModalWatcher : public QObject {
public:
  TModalWatcher() {
    FTimer.setInterval(5);
    connect(&FTimer, &QTimer::timeout, this, [this] { Look(); });
    FTimer.start();
  }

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
      ADD_FAILURE() << "a message box the test did not expect: "
                    << (wBox->windowTitle() + u'|' + wBox->text()).toStdString();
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
