// bench-service --card FILE [--cards N] [--list K] [--port N]
// The print service of the benchmarks: an operator "operator"/"bench", one
// monitored user "kartya", and N cards of the same document (4711, 4712,
// ...; 4711 can be downloaded whether printed or not; with N = 0 nothing
// waits to be printed). A poll lists the K oldest cards not yet reported
// printed (0: all): with K = 1, the default, every monitoring cycle prints
// exactly one card, a new one each time.
// Serves on 127.0.0.1 until SIGINT or SIGTERM.

#include "tools/print-service-sim/PrintServiceSim.h"

#include <QFile>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  long wPort = 0;
  long wCards = 5000;
  long wList = 1;
  QString wCardPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string wArg = argv[i];
    if (wArg == "--port")
      wPort = std::strtol(argv[i + 1], nullptr, 10);
    else if (wArg == "--card")
      wCardPath = QString::fromLocal8Bit(argv[i + 1]);
    else if (wArg == "--cards")
      wCards = std::strtol(argv[i + 1], nullptr, 10);
    else if (wArg == "--list")
      wList = std::strtol(argv[i + 1], nullptr, 10);
  }
  QFile wFile(wCardPath);
  if (wCardPath.isEmpty() || !wFile.open(QIODevice::ReadOnly)) {
    std::fputs("usage: bench-service --card FILE [--cards N] [--list K] [--port N]\n", stderr);
    return 2;
  }

  sigset_t wSignals;
  sigemptyset(&wSignals);
  sigaddset(&wSignals, SIGINT);
  sigaddset(&wSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &wSignals, nullptr);

  TPrintServiceSim wSim;
  wSim.AddOperator({QStringLiteral("operator"), QStringLiteral("bench"), QStringLiteral("Bench Operátor"),
                    QStringLiteral("Pénztár")});
  wSim.AddUser({QStringLiteral("kartya"), QStringLiteral("Kártya Kata"), QString()});
  const QByteArray wBytes = wFile.readAll();  // shared by every card
  for (long i = 0; i < wCards; ++i)
    wSim.AddCard({QString::number(4711 + i), false, QStringLiteral("kartya"), QStringLiteral("card.pdf"), wBytes});
  wSim.SetListLimit(int(std::max(0L, wList)));
  try {
    wSim.Start(static_cast<uint16_t>(wPort));
  } catch (const std::exception& pError) {
    std::fprintf(stderr, "bench-service: %s\n", pError.what());
    return 1;
  }
  std::printf("%s\n", wSim.BaseUrl().toStdString().c_str());
  std::fflush(stdout);
  int wSignal = 0;
  sigwait(&wSignals, &wSignal);
  wSim.Stop();
  return 0;
}
