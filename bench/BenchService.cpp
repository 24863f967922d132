// bench-service --card FILE [--id ID] [--port N]
// The print service of the benchmarks: an operator "operator"/"bench", one
// monitored user "kartya", and one card that every poll lists, printed or
// not, so every monitoring cycle handles exactly one card. Serves on
// 127.0.0.1 until SIGINT or SIGTERM.

#include "tools/print-service-sim/PrintServiceSim.h"

#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  long wPort = 0;
  QString wCardPath, wId = QStringLiteral("4711");
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string wArg = argv[i];
    if (wArg == "--port")
      wPort = std::strtol(argv[i + 1], nullptr, 10);
    else if (wArg == "--card")
      wCardPath = QString::fromLocal8Bit(argv[i + 1]);
    else if (wArg == "--id")
      wId = QString::fromLocal8Bit(argv[i + 1]);
  }
  QFile wFile(wCardPath);
  if (wCardPath.isEmpty() || !wFile.open(QIODevice::ReadOnly)) {
    std::fputs("usage: bench-service --card FILE [--id ID] [--port N]\n", stderr);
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
  wSim.AddCard({wId, false, QStringLiteral("kartya"), QStringLiteral("card.pdf"), wFile.readAll()});
  TSimReply wList;
  wList.Body = "{\"result\":[{\"document_attachment_id\":\"" + wId.toUtf8() + "\"}]}";
  wSim.Script("/api/print-controller/get-ehic", wList, TSimRepeat::Always, "POST");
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
