#pragma once

// A logged-in station for the window tests (LoggedInFixture.h): the demo
// print service in process, the private cupsd, a scratch folder posing as
// the program's.

#include "data/dmData.h"
#include "platform/Printers.h"
#include "platform/RegionalFormats.h"
#include "tools/print-service-sim/DemoData.h"
#include "tools/print-service-sim/PrintServiceSim.h"
#include "ui/Application.h"
#include "ui/Main.h"

#include "tests/support/LoggedInFixture.h"
#include "tests/support/PrintTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/GuiSupport.h"

#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

// The card printer chosen and anna monitored, for the settings file.
inline const QString cWithPrinterAndUsers = QStringLiteral(
    "[PRINTER]\nPRINTERNAME=ZentavoCard\n[MONITORED_USERS]\n"
    "USERLIST=[{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"}]\n");

class MainFixture : public TLoggedInFixture {
protected:
  MainFixture() {
    FOperator.Login = QString::fromLatin1(TDemoData::OperatorLogin);
    FOperator.Password = QString::fromLatin1(TDemoData::OperatorPassword);
  }

  void SetUp() override {
    printtest::ResetCupsd();
    TPrinters::Refresh();
    TPrinters::SetPrinterIndex(-1);
    TLoggedInFixture::SetUp();
  }

  void TearDown() override {
    FMain.reset();
    TLoggedInFixture::TearDown();
  }

  // The demo print service, its operator among its people.
  void FillService() override { TDemoData::Load(FSim); }
  void BeforeLogin() override { FData->SetUi(&FUi); }

  QString Ini() const { return QString::fromUtf8(ReadBytes(FScratch.IniPath())); }

  TfrmMain& OpenMain() {
    FMain = std::make_unique<TfrmMain>(*FData);
    FMain->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(FMain.get()));
    QApplication::setActiveWindow(FMain.get());
    Idle();
    return *FMain;
  }

  // Lets the event loop fall idle, so the actions' update handlers run.
  static void Idle() {
    QEventLoop wLoop;
    QTimer::singleShot(30, &wLoop, &QEventLoop::quit);
    wLoop.exec();
  }

  QStringList ViewLines() const { return FMain->mmoNaplo->toPlainText().split(u'\n'); }

  // The messages of the view's lines, stamps removed.
  QStringList ViewMessages() const { return MessagesOf(ViewLines()); }

  TFormsDataUi FUi;
  TBoxAnswers FBoxes;
  TModalWatcher FWatcher;
  std::unique_ptr<TfrmMain> FMain;
};
