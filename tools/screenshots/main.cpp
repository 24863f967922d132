// Takes the README's pictures of the login dialog, the main window, the
// user selection dialog and the printer choice: a real run against the demo print service, in a
// scratch folder, rendered offscreen.
//
//   zentavo-screenshots OUTPUT_FOLDER     (CUPS_SERVER names the scheduler)

#include "data/dmData.h"
#include "platform/AppPaths.h"
#include "platform/Printers.h"
#include "tools/print-service-sim/DemoData.h"
#include "tools/print-service-sim/PrintServiceSim.h"
#include "ui/Application.h"
#include "ui/CardList.h"
#include "ui/Login.h"
#include "ui/Main.h"
#include "ui/PrinterChoice.h"
#include "ui/UserSelect.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Runs the event loop for 300 ms instead of sleeping, so that pending layout, paint and timer
// events are handled before a picture is taken.
void Settle() {
  QEventLoop wLoop;
  QTimer::singleShot(300, &wLoop, &QEventLoop::quit);
  wLoop.exec();
}

bool Save(QWidget& pWindow, const QString& pPath) {
  Settle();
  // Grab renders the widget itself into a pixmap, so no visible screen is needed.
  const bool wSaved = pWindow.grab().save(pPath);
  std::printf("%s %s\n", wSaved ? "wrote" : "could not write", qPrintable(pPath));
  return wSaved;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to precede the application object, which picks its platform plugin when it is constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication wApp(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: zentavo-screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  const QString wOut = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QDir().mkpath(wOut);

  QTemporaryDir wFolder;
  // Set before the ini file name is asked for below. The temporary folder is removed when wFolder
  // is destroyed at the end of main.
  TAppPaths::SetExePath(wFolder.filePath(QStringLiteral("Zentavo")));
  TPrintServiceSim wSim;
  TDemoData::Load(wSim);
  TDemoData::LoadDirectory(wSim);
  // Started before the ini file is written, because the file takes the server's URL from it.
  wSim.Start();
  QFile wIni(TAppPaths::IniFileName());
  if (!wIni.open(QIODevice::WriteOnly))
    return 1;
  wIni.write(("[SERVER]\nURL=" + wSim.BaseUrl() +
              "\n[PRINTER]\nPRINTERNAME=ZentavoCard\n[MONITORED_USERS]\n"
              "USERLIST=[{\"username\":\"anna\",\"full_name\":\"Kiss Anna\"},"
              "{\"username\":\"bela\",\"full_name\":\"Nagy Béla\"},"
              "{\"username\":\"dora\",\"full_name\":\"Szőke Dóra\"}]\n")
                 .toUtf8());
  // Closing flushes the text to disk before the data module is created.
  wIni.close();

  TFormsDataUi wUi;
  TdtmData wData;
  wData.SetUi(&wUi);
  bool wOk = true;
  {
    // Only shown and filled in for the picture; the login itself is the DoLogin call after this
    // block.
    TfrmLogin wLogin(wData);
    wLogin.show();
    wLogin.edtLoginName->setText(QString::fromLatin1(TDemoData::OperatorLogin));
    wLogin.edtPassword->setText(QString::fromLatin1(TDemoData::OperatorPassword));
    wLogin.edtPassword->setFocus();
    // The &= still runs each Save after an earlier one failed, so one bad picture does not stop
    // the rest but does make the exit code 1.
    wOk &= Save(wLogin, wOut + QStringLiteral("/login-dialog.png"));
  }
  if (!wData.DoLogin(QString::fromLatin1(TDemoData::OperatorLogin), QString::fromLatin1(TDemoData::OperatorPassword))) {
    std::fprintf(stderr, "the demo login failed\n");
    return 1;
  }
  {
    TfrmMain wMain(wData);
    wMain.show();
    wMain.AddLog(QStringLiteral("Figyelés indítása"));
    wData.DoMonitoring();
    wMain.tmrNaplo->start();
    wOk &= Save(wMain, wOut + QStringLiteral("/main-window.png"));
    // The day's cards, all of them reported by now.
    wMain.tabNaplo->setCurrentWidget(wMain.fraKartyak);
    wOk &= Save(wMain, wOut + QStringLiteral("/card-list.png"));
    wMain.tabNaplo->setCurrentIndex(0);
    // A printer stopped with a reason, as the status line tells it.
    QProcess::execute(QStringLiteral("cupsdisable"),
                      {QStringLiteral("-r"), QStringLiteral("cover open"), QStringLiteral("ZentavoCard")});
    // Three seconds in the event loop rather than a sleep: the window's timers keep running and it
    // can pick up the stopped printer.
    QEventLoop wWait;
    QTimer::singleShot(3000, &wWait, &QEventLoop::quit);
    wWait.exec();
    wOk &= Save(wMain, wOut + QStringLiteral("/status-line.png"));
    // Enables the printer again as soon as the picture is taken, so that it does not stay stopped
    // after the run.
    QProcess::execute(QStringLiteral("cupsenable"), {QStringLiteral("ZentavoCard")});

    if (wData.GetUsers()) {
      // The dialog is a local with wMain as its parent. Being declared later, it is destroyed
      // first and leaves the parent's child list, so it is not deleted twice.
      TfrmUserSelect wSelect(wData, &wMain);
      wSelect.show();
      wOk &= Save(wSelect, wOut + QStringLiteral("/user-select.png"));
      // Someone among the 800, typed without accents.
      wSelect.edtUsersFilter->setText(QStringLiteral("kovacs cec"));
      wOk &= Save(wSelect, wOut + QStringLiteral("/user-select-filtered.png"));
    }
    {
      TfrmPrinterChoice wChoice(&TPrinters::Current(), &wMain);
      wChoice.show();
      wOk &= Save(wChoice, wOut + QStringLiteral("/printer-choice.png"));
      // Page indexes start at 0, so this turns to the second page for the last picture.
      wChoice.pgcBeallitasok->setCurrentIndex(1);
      wOk &= Save(wChoice, wOut + QStringLiteral("/printer-choice-properties.png"));
    }
  }
  return wOk ? 0 : 1;
}
