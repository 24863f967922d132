// ZentavoStation: the card station without a window, for machines that run
// unattended. It uses the files of the Zentavo program in its own folder.

#include "data/dmData.h"
#include "platform/AppPaths.h"
#include "platform/Exceptions.h"
#include "platform/FileHandle.h"
#include "platform/FolderLock.h"
#include "station/CardCommands.h"
#include "station/Station.h"
#include "station/StationPassword.h"
#include "station/StationStatus.h"
#include "station/StopSignals.h"

#include <QCoreApplication>

#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString RefusalText(const TFolderLock& pLock) {
  QString wText =
      QStringLiteral("A ZentavoStation nem indul: ebben a mappában (%1) már fut a Zentavo vagy a ZentavoStation")
          .arg(TAppPaths::ExeFolder());
  if (pLock.OwnerPid() > 0)
    wText += QStringLiteral(" (folyamat: %1)").arg(pLock.OwnerPid());
  return wText + u'.';
}

int Usage() {
  std::cerr << "Használat: ZentavoStation [--version | --status [--json] | --cards | --printed AZONOSÍTÓ |\n"
               "                       --reprint AZONOSÍTÓ]\n"
               "A beállításokat a mellette lévő Zentavo.INI fájlból olvassa ([SERVER] URL, [STATION] LOGIN,\n"
               "[PRINTER] PRINTERNAME, [MONITORED_USERS] USERLIST); a jelszót a ZENTAVO_PASSWORD\n"
               "környezeti változóból, a $CREDENTIALS_DIRECTORY/zentavo-password fájlból vagy a\n"
               "terminálról. Leállítás: SIGINT (Ctrl+C) vagy SIGTERM.\n"
               "  --status [--json]    fut-e az állomás, az utolsó lekérdezés, a mai kártyák, a döntésre\n"
               "                       váró kártyák és a késő jelentések (--json: egy JSON objektum);\n"
               "                       kilépési kód: 0 rendben, 1 nem fut, 3 emberre vár, 4 az utolsó\n"
               "                       lekérdezés hibás, 78 nincs kártyanapló\n"
               "  --cards              a kártyanapló nyitott kártyái\n"
               "  --printed AZONOSÍTÓ  a döntésre váró kártya kijött: jelentése a következő figyeléskor indul\n"
               "  --reprint AZONOSÍTÓ  a döntésre váró kártya nem jött ki: újra nyomtatható\n"
               "A parancsok futó állomás mellett is működnek.\n";
  return 2;
}

// The card commands and the status: they read (the card commands also
// write) the journal of this folder and take no lock, so they work beside
// a running station.
int CardCommand(const QStringList& pArgs) {
  const QString wJournal = TdtmData::JournalFileName();
  if (!pArgs.isEmpty() && pArgs[0] == u"--status" &&
      (pArgs.size() == 1 || (pArgs.size() == 2 && pArgs[1] == u"--json")))
    return stationstatus::Show(TAppPaths::LockFileName(), wJournal, pArgs.size() == 2, std::cout);
  if (pArgs.size() == 1 && pArgs[0] == u"--cards")
    return cardcommands::ListCards(wJournal, std::cout, std::cerr);
  if (pArgs.size() == 2 && (pArgs[0] == u"--printed" || pArgs[0] == u"--reprint"))
    return cardcommands::Decide(wJournal, pArgs[1],
                                pArgs[0] == u"--printed" ? TCardDecision::Printed : TCardDecision::Reprint, std::cout,
                                std::cerr);
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "ZentavoStation " ZENTAVO_VERSION "\n";
    return 0;
  }
  QCoreApplication wApplication(argc, argv);

  try {
    // The station is the window program's twin: Zentavo.INI, log/ and
    // temp/ of this folder, so both read and write the same files.
    TAppPaths::SetExePath(TAppPaths::ExeFolder() + QStringLiteral("Zentavo"));
    if (argc > 1)
      return CardCommand(QCoreApplication::arguments().mid(1));
    // One program at a time in a folder: a second one writes nothing.
    TFolderLock wLock;
    if (!wLock.TryLock(TAppPaths::LockFileName())) {
      std::cerr << RefusalText(wLock).toStdString() << std::endl;
      return TStation::ExitFailure;
    }

    TStopSignals wSignals;
    TFileHandle wTerminal;
    if (::isatty(STDIN_FILENO))
      wTerminal = TFileHandle(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    TPasswordSources wSources = TPasswordSources::FromEnvironment(wTerminal.Fd());
    wSources.CancelFd = wSignals.Fd();

    TConsoleDataUi wUi(std::cerr);
    TdtmData wData;
    wData.SetUi(&wUi);
    int wResult = TStation::ExitFailure;
    {
      // Closed before the data module goes, so its closing lines reach the log.
      TStation wStation(wData, std::cout);
      wStation.WatchStopFd(wSignals.Fd(), [&wSignals] { wSignals.Drain(); });
      wResult = wStation.Start(wSources) ? wStation.Run() : wStation.ExitCode();
    }
    return wResult;
  } catch (const std::exception& wError) {
    std::cout.flush();
    std::cerr << ExceptionMessage(wError).toStdString() << std::endl;
    return TStation::ExitFailure;
  }
}
