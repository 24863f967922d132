// libzentavo-operator.so: the operator of the idle benchmark, preloaded
// into the real, unchanged Zentavo (LD_PRELOAD) on any Qt platform, the
// offscreen one too, where nothing can type into a window from outside.
// It logs in with ZENTAVO_BENCH_LOGIN and ZENTAVO_BENCH_PASSWORD as an
// operator would (the login dialog's fields and its OK button), then
// presses "Figyelés indítása" once the main window allows it, writes
// "monitoring" to standard error and stops its own timer: from then on it
// adds nothing to the program's wake-ups.

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

QWidget* VisibleTopLevel(const char* pName) {
  for (QWidget* wWidget : QApplication::topLevelWidgets())
    if (wWidget->isVisible() && wWidget->objectName() == QLatin1String(pName))
      return wWidget;
  return nullptr;
}

template <class T>
T* Child(QWidget* pParent, const char* pName) {
  return pParent->findChild<T*>(QLatin1String(pName));
}

void Operate() {
  auto* wTimer = new QTimer(QCoreApplication::instance());
  wTimer->setInterval(100);
  QObject::connect(wTimer, &QTimer::timeout, wTimer, [wTimer] {
    if (QWidget* wLogin = VisibleTopLevel("frmLogin")) {
      auto* wName = Child<QLineEdit>(wLogin, "edtLoginName");
      auto* wPassword = Child<QLineEdit>(wLogin, "edtPassword");
      auto* wOk = Child<QAbstractButton>(wLogin, "btnOk");
      if (wName && wPassword && wOk) {
        wName->setText(QString::fromLocal8Bit(std::getenv("ZENTAVO_BENCH_LOGIN")));
        wPassword->setText(QString::fromLocal8Bit(std::getenv("ZENTAVO_BENCH_PASSWORD")));
        wOk->click();
      }
      return;
    }
    QWidget* wMain = VisibleTopLevel("frmMain");
    auto* wButton = wMain ? Child<QAbstractButton>(wMain, "btnFigyeles") : nullptr;
    if (!wButton || !wButton->isEnabled())
      return;
    if (wButton->text() == QStringLiteral("Figyelés indítása")) {
      wButton->click();
      return;
    }
    wTimer->stop();
    wTimer->deleteLater();
    std::fputs("monitoring\n", stderr);
    std::fflush(stderr);
  });
  wTimer->start();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Operate)
