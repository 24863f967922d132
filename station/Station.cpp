#include "station/Station.h"

#include "data/MonitoredUsers.h"
#include "platform/AppPaths.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/Printers.h"
#include "station/StationPassword.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QSocketNotifier>

#include <iostream>

void TConsoleDataUi::ShowMessage(const QString& pText) {
  FErr << pText.toStdString() << std::endl;
}

TStation::TStation(TdtmData& pData, std::ostream& pOut, QObject* pParent)
    : QObject(pParent), FData(pData), FOut(pOut) {
  tmrMonitoring.setObjectName(QStringLiteral("tmrMonitoring"));
  tmrMonitoring.setInterval(DefaultInterval);
  connect(&tmrMonitoring, &QTimer::timeout, this, &TStation::tmrMonitoringTimer);
  FData.SetOnDataLog([this](TdtmData* pSender) { Write(pSender->DataLogSzoveg()); });
}

TStation::~TStation() {
  try {
    Close();
  } catch (const std::exception& wError) {
    FOut.flush();
    std::cerr << ExceptionMessage(wError).toStdString() << std::endl;
  }
  FData.SetOnDataLog({});
}

void TStation::Write(const QString& pLine) {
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
    return Refuse(QStringLiteral("a %1 fájlban nincs megadva a PRINTER PRINTERNAME").arg(wIniName),
                  ExitNotConfigured);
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
  return true;
}

void TStation::WatchStopFd(int pFd, std::function<void()> pDrain) {
  delete FStopNotifier;
  FDrain = std::move(pDrain);
  FStopNotifier = new QSocketNotifier(pFd, QSocketNotifier::Read, this);
  connect(FStopNotifier, &QSocketNotifier::activated, this, [this] {
    if (FDrain)
      FDrain();
    RequestStop();
  });
}

int TStation::Run() {
  QEventLoop wLoop;
  FLoop = &wLoop;
  FMonitoring = true;
  AddLog(QStringLiteral("Figyelés indítása"));
  if (!FStopRequested) {
    tmrMonitoring.start();
    wLoop.exec();
  }
  FLoop = nullptr;
  FMonitoring = false;
  tmrMonitoring.stop();
  Close();
  FExitCode = ExitStopped;
  return FExitCode;
}

void TStation::RequestStop() {
  FStopRequested = true;
  FMonitoring = false;
  // A running cycle ends first; its handler then leaves the loop.
  if (FInCycle)
    return;
  tmrMonitoring.stop();
  if (FLoop)
    FLoop->quit();
}

void TStation::tmrMonitoringTimer() {
  tmrMonitoring.stop();
  FInCycle = true;
  try {
    FData.DoMonitoring();
    // What arrived meanwhile (a stop signal) is handled before re-arming.
    QCoreApplication::processEvents();
  } catch (const std::exception& wError) {
    // The window's general error report: said, and monitoring goes on.
    std::cerr << ExceptionMessage(wError).toStdString() << std::endl;
  }
  FInCycle = false;
  if (FMonitoring)
    tmrMonitoring.start();
  else if (FLoop)
    FLoop->quit();
}
