#include "station/Station.h"

#include "data/MonitoredUsers.h"
#include "platform/AppPaths.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/Printers.h"
#include "station/ServiceNotifier.h"
#include "station/StationPassword.h"
#include "station/SystemJournal.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QSocketNotifier>

#include "platform/RegionalFormats.h"

#include <iostream>

#include <unistd.h>

void TConsoleDataUi::ShowMessage(const QString& pText) {
  FErr << pText.toStdString() << std::endl;
}

TStation::TStation(TdtmData& pData, std::ostream& pOut, QObject* pParent)
    : QObject(pParent), FData(pData), FOut(pOut), FMonitor(pData) {
  // The window's general error report: said, and monitoring goes on.
  FMonitor.SetOnError([this](const std::exception& pError) {
    FOut.flush();
    std::cerr << ExceptionMessage(pError).toStdString() << std::endl;
  });
  connect(&FMonitor, &TMonitor::CycleFinished, this, &TStation::CycleFinished);
  connect(&FMonitor, &TMonitor::Halted, this, [this] {
    FExitCode = ExitFailure;
    if (FLoop)
      FLoop->quit();
  });
  // Pings come from the event loop while no cycle runs, and while one
  // runs as long as its thread shows it is alive (every wait of a cycle
  // beats): a station stuck anywhere stops pinging.
  tmrWatchdog.setInterval(TServiceNotifier::WatchdogIntervalMs());
  connect(&tmrWatchdog, &QTimer::timeout, this, [this] {
    if (!FMonitor.InCycle() || QDateTime::currentMSecsSinceEpoch() - FData.Heartbeat() < cStuckAfterMs)
      TServiceNotifier::Watchdog();
  });
  FData.SetOnDataLog([this](TdtmData* pSender) { Write(pSender->DataLogSzoveg()); });
  // Under a unit that logs to the journal, the lines go there with their
  // fields instead of as plain output, which the journal would take a
  // second time without them.
  FToJournal = TSystemJournal::IsJournalStream(STDOUT_FILENO);
  if (FToJournal)
    FData.Log().SetOnRecord([](const TLogRecord& pRecord) { TSystemJournal::Send(pRecord); });
  // A stopped printer is news at once, not only after the next cycle.
  connect(&FPrinterWatch, &TPrinterWatch::Changed, this, [this](const TPrinterSnapshot& pSnapshot) {
    TServiceNotifier::Status(StatusLine());
    FData.Metrics().SetPrinterState(pSnapshot.IppState(), pSnapshot.Reasons);
  });
}

TStation::~TStation() {
  try {
    Close();
  } catch (const std::exception& wError) {
    FOut.flush();
    std::cerr << ExceptionMessage(wError).toStdString() << std::endl;
  }
  FData.SetOnDataLog({});
  if (FToJournal)
    FData.Log().SetOnRecord({});
}

void TStation::Write(const QString& pLine) {
  if (FToJournal)
    return;
  FOut << pLine.toStdString() << std::endl;
}

void TStation::AddLog(QString pSzoveg) {
  FData.AddLog(pSzoveg);
  Write(pSzoveg);
}

void TStation::Close() {
  if (!FLoggedIn || FClosed)
    return;
  FClosed = true;
  AddLog(QStringLiteral("Zentavo program leállítása"));
  AddLog(QString(61, u'-'));
}

bool TStation::Refuse(const QString& pReason, int pExitCode) {
  FExitCode = pExitCode;
  AddLog(QStringLiteral("Az állomás nem indul: ") + pReason);
  return false;
}

bool TStation::Start(const TPasswordSources& pSources) {
  FExitCode = ExitStopped;
  const QString wIniName = QFileInfo(TAppPaths::IniFileName()).fileName();
  const TIniFile wIni(TAppPaths::IniFileName());

  const QString wLogin = wIni.ReadString(QStringLiteral("STATION"), QStringLiteral("LOGIN"), QString());
  if (wLogin.isEmpty())
    return Refuse(QStringLiteral("a %1 fájlban nincs megadva a STATION LOGIN").arg(wIniName), ExitNotConfigured);

  QString wPassword;
  try {
    wPassword = TStationPassword::Read(pSources);
  } catch (const EPasswordCancelled& wError) {
    return Refuse(wError.Message(), ExitCancelled);
  } catch (const TException& wError) {
    return Refuse(wError.Message(), ExitNotConfigured);
  }

  const bool wAccepted = FData.DoLogin(wLogin, wPassword);
  if (!wAccepted) {
    if (FData.ServerURL().isEmpty())
      return Refuse(QStringLiteral("a %1 fájlban nincs megadva a SERVER URL").arg(wIniName), ExitNotConfigured);
    return Refuse(QStringLiteral("a bejelentkezés sikertelen"), ExitFailure);
  }
  FLoggedIn = true;

  // The main window's printer choice, except that the settings file is
  // only read here: the station leaves the window's key as it found it.
  const QString wPrinterName = wIni.ReadString(QStringLiteral("PRINTER"), QStringLiteral("PRINTERNAME"), QString());
  if (wPrinterName.isEmpty())
    return Refuse(QStringLiteral("a %1 fájlban nincs megadva a PRINTER PRINTERNAME").arg(wIniName), ExitNotConfigured);
  const int i = TPrinters::IndexOf(wPrinterName, Qt::CaseInsensitive);
  if (i < 0) {
    if (TPrinters::Printers().isEmpty())
      return Refuse(QStringLiteral("a(z) %1 nyomtató nem érhető el: a nyomtatási rendszer nem válaszol, "
                                   "vagy nincs telepített nyomtató")
                        .arg(wPrinterName),
                    ExitFailure);
    return Refuse(QStringLiteral("a(z) %1 nyomtató nincs telepítve (telepített nyomtatók: %2)")
                      .arg(wPrinterName, TPrinters::Printers().join(QStringLiteral(", "))),
                  ExitFailure);
  }
  TPrinters::SetPrinterIndex(i);
  FData.PrinterName = TPrinters::Printers()[i];

  LoadMonitoredUsers(wIni, FData.mdaMonitoredUsers);
  if (!FData.mdaMonitoredUsers.Active() || FData.mdaMonitoredUsers.RecordCount() == 0)
    return Refuse(QStringLiteral("a %1 fájlban nincs figyelt felhasználó (MONITORED_USERS USERLIST)").arg(wIniName),
                  ExitNotConfigured);
  // Without its card journal the station prints nothing; the journal's own
  // line says which file and what to do.
  if (!FData.OpenJournal()) {
    FExitCode = ExitNotConfigured;
    return false;
  }
  // For a monitoring system, when the settings ask for it; an address that
  // cannot be had is said and the station goes on without.
  FData.Metrics().Serve(TStationMetrics::ListenSetting());
  return true;
}

QString TStation::StatusLine() const {
  const TCycleOutcome& wCycle = FData.LastCycle();
  QString wLine;
  // What the printer says of itself first, once it has said anything.
  if (FPrinterWatch.Snapshot().State != TPrinterSnapshot::TState::None)
    wLine = FPrinterWatch.Snapshot().Line() + QStringLiteral("; ");
  if (FCycles == 0) {
    wLine += QStringLiteral("Figyelés: az első lekérdezésre vár");
  } else {
    wLine += QStringLiteral("Utolsó lekérdezés: %1, kinyomtatott kártya: %2")
                 .arg(TRegionalFormats::Current().FormatDateTime(wCycle.Ended))
                 .arg(wCycle.Printed);
    wLine += wCycle.LastFailure.isEmpty() ? QStringLiteral(", hiba nélkül")
                                          : QStringLiteral(", utolsó hiba: ") + wCycle.LastFailure;
  }
  // What needs a person, whatever the last cycle did.
  const TCardCounts wCounts = FData.CardCounts();
  if (wCounts.Uncertain > 0)
    wLine += QStringLiteral(", döntésre vár: %1 kártya").arg(wCounts.Uncertain);
  if (wCounts.Overdue > 0)
    wLine += QStringLiteral(", késő jelentés: %1 kártya").arg(wCounts.Overdue);
  return wLine;
}

void TStation::CycleFinished() {
  ++FCycles;
  TServiceNotifier::Watchdog();
  TServiceNotifier::Status(StatusLine());
  if (!FMonitor.Active() && FLoop)
    FLoop->quit();
}

void TStation::WatchStopFd(int pFd, std::function<void()> pDrain) {
  delete FStopNotifier;
  FDrain = std::move(pDrain);
  FStopNotifier = new QSocketNotifier(pFd, QSocketNotifier::Read, this);
  connect(FStopNotifier, &QSocketNotifier::activated, this, [this] {
    if (FDrain)
      FDrain();
    if (!FStopRequested || !FLoop) {
      RequestStop();
      return;
    }
    // Asked twice: no more waiting for anything.
    try {
      Close();
    } catch (const std::exception&) {
    }
    FOut.flush();
    std::cout.flush();
    ::_exit(ExitStopped);
  });
}

int TStation::Run() {
  QEventLoop wLoop;
  FLoop = &wLoop;
  FExitCode = ExitStopped;
  AddLog(QStringLiteral("Figyelés indítása"));
  TServiceNotifier::Ready();
  FPrinterWatch.SetPrinter(FData.PrinterName);
  TServiceNotifier::Status(StatusLine());
  if (!FStopRequested && FMonitor.Start()) {
    if (tmrWatchdog.interval() > 0)
      tmrWatchdog.start();
    wLoop.exec();
  }
  FLoop = nullptr;
  tmrWatchdog.stop();
  FPrinterWatch.SetPrinter(QString());
  FMonitor.Quit();
  TServiceNotifier::Stopping();
  Close();
  return FExitCode;
}

void TStation::RequestStop() {
  FStopRequested = true;
  const bool wInCycle = FMonitor.InCycle();
  FMonitor.Quit();
  // A running cycle lets go first; its end leaves the loop.
  if (!wInCycle && FLoop)
    FLoop->quit();
}
