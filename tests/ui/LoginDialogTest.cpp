/*
 * Drives the login dialog by keys and clicks against a print service simulated in the same
 * process. Each test starts from a shown dialog whose INI names the simulator; an attempt is then
 * judged by the message boxes, the day's log, the requests the simulator recorded and the dialog's
 * result. That result is 1 after a login, 2 after the third failure and 3 after a cancel. Boxes
 * are announced to FBoxes before the action that raises them, because they open while the click is
 * still being handled.
 */
#include "data/dmData.h"
#include "tools/print-service-sim/PrintServiceSim.h"
#include "ui/Application.h"
#include "ui/Login.h"
#include "platform/RegionalFormats.h"

#include <QDir>

#include "tests/support/TestSupport.h"
#include "tests/ui/GuiSupport.h"

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <gtest/gtest.h>

namespace {

const QString cBoxWrongLogin = QStringLiteral("Hiba|Hibás bejelentkezés");

class LoginDialogTest : public ::testing::Test {
protected:
  // The dialog is a member and already built when this runs. The address can still be written here
  // because it is read at the login attempt; Start() comes first since the INI carries the
  // simulator's address.
  void SetUp() override {
    FSim.AddOperator({QStringLiteral("operator"), QStringLiteral("titok"), QStringLiteral("Demo Operátor"),
                      QStringLiteral("Zentavo Kórház")});
    FSim.Start();
    WriteBytes(FScratch.IniPath(), ("[SERVER]\nURL=" + FSim.BaseUrl() + "\n").toUtf8());
    FData.SetUi(&FUi);
    FDialog.show();
    QApplication::setActiveWindow(&FDialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FDialog));
  }

  // One attempt: type into the empty boxes (the name only when empty) and press OK.
  void Attempt(const QString& pName, const QString& pPassword) {
    // A failed attempt leaves the name in its box, so a repeated call types only the password and
    // its pName goes unused.
    if (FDialog.edtLoginName->text().isEmpty()) {
      FDialog.edtLoginName->setFocus();
      TypeText(FDialog.edtLoginName, pName);
    }
    FDialog.edtPassword->setFocus();
    TypeText(FDialog.edtPassword, pPassword);
    // A failing ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(FDialog.btnOk->isEnabled());
    QTest::mouseClick(FDialog.btnOk, Qt::LeftButton);
  }

  // Each line ends in CRLF, so the split leaves an empty piece after the last one; dropping it
  // makes last() the newest log line.
  QStringList LogLines() const {
    return QString::fromLatin1(ReadBytes(FData.LogFileName())).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  }

  // Members are destroyed in reverse order: the dialog goes before the data module it was built
  // on, and that before the UI object whose address it was given.
  TScratchExe FScratch;
  TPrintServiceSim FSim;
  TFormsDataUi FUi;
  TdtmData FData;
  TBoxAnswers FBoxes;
  TModalWatcher FWatcher;
  TfrmLogin FDialog{FData};
};

}  // namespace

TEST_F(LoginDialogTest, LayoutAtTheDesignSize) {
  EXPECT_EQ(FDialog.windowTitle(), QStringLiteral("Bejelentkezés"));
  EXPECT_EQ(FDialog.size(), QSize(285, 136));
  EXPECT_EQ(FDialog.edtLoginName->geometry(), QRect(135, 16, 132, 21));
  EXPECT_EQ(FDialog.edtPassword->geometry(), QRect(135, 44, 132, 21));
  EXPECT_EQ(FDialog.Bevel1->width(), 273);
  EXPECT_EQ(FDialog.btnCancel->x(), 192);
  EXPECT_EQ(FDialog.btnOk->x(), 102);
  EXPECT_EQ(FDialog.btnOk->text(), QStringLiteral("&OK"));
  EXPECT_EQ(FDialog.btnCancel->text(), QStringLiteral("Még&se"));
  EXPECT_EQ(FDialog.edtPassword->maxLength(), 20);
  EXPECT_EQ(FDialog.edtPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(FDialog.edtPassword->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter), int('*'));
  EXPECT_FALSE(FDialog.btnOk->isEnabled());
  EXPECT_TRUE(FDialog.edtLoginName->hasFocus());
  EXPECT_FALSE(FDialog.windowFlags() & Qt::WindowCloseButtonHint);

  // the edit boxes and the buttons follow the right edge
  FDialog.resize(385, 136);
  // The 100 pixels gained, 285 to 385, widen the boxes and shift the buttons: 132 + 100 = 232 and
  // 192 + 100 = 292.
  EXPECT_EQ(FDialog.edtLoginName->width(), 232);
  EXPECT_EQ(FDialog.btnCancel->x(), 292);
}

TEST_F(LoginDialogTest, OkIsEnabledOnlyWithTwoNonBlankTexts) {
  struct TCase {
    QString Name;
    QString Password;
    bool Enabled;
  };
  // U+0001 with a space counts as blank, yet the same character before a letter is accepted. That
  // password is written as two literals because "\x01b" in one piece would be read as the single
  // character 0x1B.
  const TCase wCases[] = {
      {"", "", false},
      {"anna", "", false},
      {"", "x", false},
      {"   ", "x", false},
      {"anna", " \t ", false},
      {QString(QChar(1)) + " ", "x", false},
      {" anna ", "x", true},
      {"a",
       "\x01"
       "b",
       true},
      {QStringLiteral("ő"), QStringLiteral("é"), true},
  };
  for (const TCase& wCase : wCases) {
    FDialog.edtLoginName->setText(wCase.Name);
    FDialog.edtPassword->setText(wCase.Password);
    EXPECT_EQ(FDialog.btnOk->isEnabled(), wCase.Enabled)
        << wCase.Name.toStdString() << "/" << wCase.Password.toStdString();
  }
}

TEST_F(LoginDialogTest, EnterMovesTheFocusLikeTab) {
  QTest::keyClick(FDialog.edtLoginName, Qt::Key_Return);
  EXPECT_TRUE(FDialog.edtPassword->hasFocus());
  // OK still disabled: Enter goes on to the cancel button
  QTest::keyClick(FDialog.edtPassword, Qt::Key_Return);
  EXPECT_TRUE(FDialog.btnCancel->hasFocus());

  FDialog.edtLoginName->setText(QStringLiteral("operator"));
  FDialog.edtPassword->setText(QStringLiteral("x"));
  FDialog.edtPassword->setFocus();
  QTest::keyClick(FDialog.edtPassword, Qt::Key_Enter);
  EXPECT_TRUE(FDialog.btnOk->hasFocus());
  QTest::keyClick(FDialog.edtPassword, Qt::Key_Return, Qt::ShiftModifier);
  // Focus is put back so that the next Shift+Enter starts from the password box, wherever the one
  // above left it.
  FDialog.edtPassword->setFocus();
  QTest::keyClick(FDialog.edtPassword, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_TRUE(FDialog.edtLoginName->hasFocus());
  EXPECT_TRUE(FDialog.isVisible()) << "Enter in an edit box never presses a button";
  EXPECT_TRUE(FSim.Requests().isEmpty());

  // Enter on a focused button presses it: on the cancel button it ends the dialog
  FDialog.edtPassword->clear();
  FDialog.edtPassword->setFocus();
  QTest::keyClick(FDialog.edtPassword, Qt::Key_Return);
  ASSERT_TRUE(FDialog.btnCancel->hasFocus());
  QTest::keyClick(FDialog.btnCancel, Qt::Key_Return);
  EXPECT_FALSE(FDialog.isVisible());
  EXPECT_EQ(FDialog.result(), 3);
}

TEST_F(LoginDialogTest, AFailedAttemptEmptiesThePasswordAndKeepsTheName) {
  FBoxes.Expect();
  // The blanks are part of the name here: the log's "Felhasználó: operator " is the label
  // "Felhasználó:" followed directly by this text.
  Attempt(QStringLiteral(" operator "), QStringLiteral("wrong"));
  EXPECT_EQ(FBoxes.Boxes, QStringList{cBoxWrongLogin});
  EXPECT_TRUE(FDialog.isVisible());
  EXPECT_EQ(FDialog.edtLoginName->text(), QStringLiteral(" operator "));
  EXPECT_TRUE(FDialog.edtPassword->text().isEmpty());
  // focusWidget() tells which child holds the focus within the dialog even if the window is not
  // the active one after the box, where hasFocus() would also need the activation.
  EXPECT_EQ(FDialog.focusWidget(), FDialog.edtPassword);
  EXPECT_FALSE(FDialog.btnOk->isEnabled());
  // the name goes with its blanks, in the log too
  EXPECT_TRUE(LogLines().last().endsWith(QStringLiteral(" - Hibás bejelentkezés. Felhasználó: operator ")))
      << LogLines().join("\n").toStdString();
}

TEST_F(LoginDialogTest, TheThirdFailureClosesTheDialogAfterTheBox) {
  for (int i = 0; i < 3; ++i) {
    FBoxes.Expect();
    Attempt(QStringLiteral("operator"), QStringLiteral("wrong"));
    // Expect() does not clear Boxes, so the list grows over the attempts: one entry after the
    // first, three after the last.
    EXPECT_EQ(FBoxes.Boxes, QStringList(i + 1, cBoxWrongLogin)) << "the box of each failure, at once";
  }
  EXPECT_FALSE(FDialog.isVisible());
  EXPECT_EQ(FDialog.result(), 2);
  EXPECT_EQ(FSim.Requests().size(), 3);
}

TEST_F(LoginDialogTest, SuccessOnTheThirdAttemptIsAccepted) {
  // Only two boxes are announced, for the two failures; the third attempt must log in without one.
  FBoxes.Expect(2);
  Attempt(QStringLiteral("operator"), QStringLiteral("wrong"));
  Attempt(QStringLiteral("operator"), QStringLiteral("wrong"));
  Attempt(QStringLiteral("operator"), QStringLiteral("titok"));
  EXPECT_EQ(FBoxes.Boxes, QStringList(2, cBoxWrongLogin));
  EXPECT_FALSE(FDialog.isVisible());
  EXPECT_EQ(FDialog.result(), 1);
  EXPECT_EQ(FData.LoginUser(), QStringLiteral("operator"));
  EXPECT_EQ(FData.Organization(), QStringLiteral("Zentavo Kórház"));
}

TEST_F(LoginDialogTest, AWebPageAtTheServiceAddressIsAFailedLogin) {
  // any web server at a wrong [SERVER] URL
  TSimReply wPage;
  wPage.Headers.push_back({"Content-Type", "text/html; charset=utf-8"});
  wPage.Body = "<!DOCTYPE html>\n<html><body><h1>It works!</h1></body></html>\n";
  FSim.Script("/auth/login", wPage, TSimRepeat::Always);
  FBoxes.Expect();
  // These are the credentials SetUp registered, so the failure can only come from the page sent as
  // the reply.
  Attempt(QStringLiteral("operator"), QStringLiteral("titok"));
  EXPECT_EQ(FBoxes.Boxes, QStringList{cBoxWrongLogin});
  EXPECT_TRUE(FDialog.isVisible());
  EXPECT_TRUE(LogLines().last().endsWith(QStringLiteral(" - Hibás bejelentkezés. Felhasználó:operator")))
      << LogLines().join("\n").toStdString();
  EXPECT_TRUE(FData.LoginUser().isEmpty());
}

TEST_F(LoginDialogTest, WithoutAServerAddressTwoBoxesComeInTurn) {
  WriteBytes(FScratch.IniPath(), "[SERVER]\nURL=\n");
  FBoxes.Expect(2);
  Attempt(QStringLiteral("operator"), QStringLiteral("titok"));
  EXPECT_EQ(FBoxes.Boxes,
            (QStringList{QStringLiteral("Zentavo|A Zentavo.INI fájlban nincs megadva a SERVER URL!"), cBoxWrongLogin}));
  EXPECT_TRUE(FData.LogFileName().isEmpty()) << "nothing is logged for that attempt";
  // the address is read afresh at the next attempt
  WriteBytes(FScratch.IniPath(), ("[SERVER]\nURL=" + FSim.BaseUrl() + "\n").toUtf8());
  Attempt(QStringLiteral("operator"), QStringLiteral("titok"));
  EXPECT_EQ(FDialog.result(), 1);
}

TEST_F(LoginDialogTest, EscapeAndTheCancelButtonEndWithAbort) {
  QTest::keyClick(FDialog.edtLoginName, Qt::Key_Escape);
  EXPECT_FALSE(FDialog.isVisible());
  EXPECT_EQ(FDialog.result(), 3);

  TfrmLogin wSecond(FData);
  wSecond.show();
  QTest::mouseClick(wSecond.btnCancel, Qt::LeftButton);
  EXPECT_EQ(wSecond.result(), 3);
  EXPECT_TRUE(FSim.Requests().isEmpty());
  EXPECT_TRUE(FData.LogFileName().isEmpty()) << "cancelling logs nothing";
}

TEST_F(LoginDialogTest, LoginRunsTheDialogAndAcceptsOnlyResultOne) {
  // Login() runs a dialog of its own, which the watcher hands to OnDialog; the fixture's dialog is
  // not the one under test here.
  FDialog.hide();
  FWatcher.OnDialog = [](QDialog* pDialog) {
    auto* wLogin = qobject_cast<TfrmLogin*>(pDialog);
    ASSERT_TRUE(wLogin);
    wLogin->edtLoginName->setText(QStringLiteral("operator"));
    wLogin->edtPassword->setText(QStringLiteral("titok"));
    // Queued, so that the click comes from the event loop after this handler has returned.
    QTimer::singleShot(0, wLogin->btnOk, &QPushButton::click);
  };
  EXPECT_TRUE(FData.Login());

  FWatcher.OnDialog = [](QDialog* pDialog) { QTimer::singleShot(0, pDialog, &QDialog::reject); };
  EXPECT_FALSE(FData.Login());
}

TEST_F(LoginDialogTest, AnErrorEscapingTheLoginGoesToTheErrorReport) {
  // The log cannot be written: a folder stands where the day's file goes.
  TTestClock wClock(QDateTime(QDate(2024, 3, 15), QTime(9, 0)));
  TRegionalFormats::SetCurrent(TRegionalFormats(QLocale::c()));
  // The clock set above decides the day in the log's name, so this folder stands exactly where the
  // file would be created.
  QDir().mkpath(FScratch.Path("log/Zentavo_2024 03 15.log"));
  for (int i = 1; i <= 3; ++i) {
    // The texts are set, not typed through Attempt(): the password box keeps its text after this
    // error, and typing would add to it.
    FDialog.edtLoginName->setText(QStringLiteral("operator"));
    FDialog.edtPassword->setText(QStringLiteral("titok"));
    FBoxes.Expect();
    QTest::mouseClick(FDialog.btnOk, Qt::LeftButton);
    ASSERT_EQ(FBoxes.Boxes.size(), i);
    EXPECT_TRUE(FBoxes.Boxes.last().startsWith(QStringLiteral("Zentavo|Cannot create file")))
        << FBoxes.Boxes.last().toStdString();
    EXPECT_EQ(FDialog.edtPassword->text(), QStringLiteral("titok")) << "the password box keeps its text";
    // An escaped error counts as a failed attempt: the dialog stays open for i = 1 and 2 and
    // closes at 3 with the same result, 2, as after three wrong passwords.
    EXPECT_EQ(FDialog.isVisible(), i < 3);
  }
  EXPECT_EQ(FDialog.result(), 2);
  // The log line is written before the service is asked, so an attempt that cannot log sends no
  // request.
  EXPECT_TRUE(FSim.Requests().isEmpty());
}
