/*
 * Sets up the Qt application in Hungarian and puts errors, the folder lock's refusal and the data
 * module's messages into modal boxes. Exceptions reach ShowException through Guarded, notify or
 * LockFolder. TFormsDataUi lets the data module show a message or run the login without knowing
 * the windows.
 */
#include "ui/Application.h"

#include "platform/AppPaths.h"
#include "platform/Exceptions.h"
#include "platform/FolderLock.h"
#include "ui/Login.h"
#include "ui/MessageBoxes.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

// QApplication keeps the reference to pArgc, so the caller's variable must live as long as the
// application.
TApplication::TApplication(int& pArgc, char** pArgv) : QApplication(pArgc, pArgv) {
  setApplicationName(Title());
  // The program speaks Hungarian whatever the desktop's language, and so
  // do Qt's own dialogs and buttons (Debian's qt6-translations-l10n).
  auto* wTranslator = new QTranslator(this);
  // When no translation file is found, nothing is installed and Qt's own texts stay untranslated.
  if (wTranslator->load(QLocale(QLocale::Hungarian, QLocale::Hungary), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    installTranslator(wTranslator);
}

bool TApplication::notify(QObject* pReceiver, QEvent* pEvent) {
  try {
    return QApplication::notify(pReceiver, pEvent);
  } catch (const std::exception& wError) {
    ShowException(wError);
  } catch (...) {
    ShowException(TException(QStringLiteral("Unknown error")));
  }
  // Reached only after an error was shown; tells Qt that the event was not handled.
  return false;
}

void TApplication::ShowException(const std::exception& pError) {
  QMessageBox wBox(QMessageBox::Critical, Title(), ExceptionMessage(pError), QMessageBox::Ok,
                   QApplication::activeWindow());
  wBox.setObjectName(QStringLiteral("ExceptionBox"));
  TMessageBoxes::Exec(wBox);
}

bool TApplication::LockFolder(TFolderLock& pLock) {
  try {
    if (pLock.TryLock(TAppPaths::LockFileName()))
      return true;
    QString wText = QStringLiteral(
                        "A Zentavo már fut ebben a mappában (%1): itt egyszerre csak egy Zentavo vagy "
                        "ZentavoStation dolgozhat.")
                        .arg(TAppPaths::ExeFolder());
    // The process number is added only when the lock knows one.
    if (pLock.OwnerPid() > 0)
      wText += QStringLiteral("\nA futó program folyamatszáma: %1.").arg(pLock.OwnerPid());
    QMessageBox wBox(QMessageBox::Critical, Title(), wText, QMessageBox::Ok);
    wBox.setObjectName(QStringLiteral("FolderLockedBox"));
    TMessageBoxes::Exec(wBox);
  } catch (const std::exception& wError) {
    ShowException(wError);
  }
  // Both a lock held elsewhere and an error while locking end here, each after its own box.
  return false;
}

void TFormsDataUi::ShowMessage(const QString& pText) {
  QMessageBox wBox(QMessageBox::NoIcon, TApplication::Title(), pText, QMessageBox::Ok, QApplication::activeWindow());
  wBox.setObjectName(QStringLiteral("MessageBox"));
  TMessageBoxes::Exec(wBox);
}

int TFormsDataUi::RunLoginDialog(TdtmData& pData) {
  TfrmLogin frmLogin(pData);  // lives for this one modal run, on every path
  // The dialog's result code goes back to the data module unchanged.
  return frmLogin.exec();
}
