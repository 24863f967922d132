// Zentavo: the desktop client of a card-printing station.
#include "data/dmData.h"
#include "platform/AppPaths.h"
#include "platform/FolderLock.h"
#include "ui/Application.h"
#include "ui/Main.h"

#include <cstring>
#include <iostream>
#include <memory>

int main(int argc, char** argv) {
  // For administrators and scripts, before anything needs a display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "Zentavo " ZENTAVO_VERSION "\n";
    return 0;
  }
  TApplication Application(argc, argv);
  Application.setQuitOnLastWindowClosed(true);

  // One program at a time in a folder: a second one writes nothing.
  TFolderLock wLock;
  if (!TApplication::LockFolder(wLock))
    return 1;

  TFormsDataUi wUi;
  auto wData = std::make_unique<TdtmData>();
  wData->SetUi(&wUi);

  bool wLoggedIn = false;
  try {
    wLoggedIn = wData->Login();
  } catch (const std::exception& wError) {
    TApplication::ShowException(wError);
  }
  if (!wLoggedIn) {
    wData.reset();
    return 0;
  }

  int wResult = 0;
  {
    // Destroyed before the data module, so its closing lines reach the log.
    TfrmMain wMain(*wData);
    wMain.show();
    wResult = Application.exec();
  }
  wData.reset();
  return wResult;
}
