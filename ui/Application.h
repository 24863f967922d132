#pragma once

#include "data/dmData.h"

#include <QApplication>

#include <exception>

class TFolderLock;

// The application object. An error that escapes an event handler ends up
// here and is shown in an error message box; the program carries on.
class TApplication : public QApplication {
  Q_OBJECT

public:
  TApplication(int& pArgc, char** pArgv);

  bool notify(QObject* pReceiver, QEvent* pEvent) override;

  // The general error report: a message box with the error's text.
  static void ShowException(const std::exception& pError);
  // Runs a handler and reports what escapes it. Qt's own frames are not
  // built for errors passing through them, so handlers stop them here;
  // notify() is only the last resort.
  template <class TFunction>
  static void Guarded(TFunction&& pHandler) {
    try {
      pHandler();
    } catch (const std::exception& wError) {
      ShowException(wError);
    }
  }
  static QString Title() { return QStringLiteral("Zentavo"); }
  // Takes the program folder's lock; when another program holds it, says
  // so in a message box and gives false.
  static bool LockFolder(TFolderLock& pLock);
};

// The windows' side of what the data module asks of the user interface.
class TFormsDataUi : public TDataUi {
public:
  void ShowMessage(const QString& pText) override;
  int RunLoginDialog(TdtmData& pData) override;
};
