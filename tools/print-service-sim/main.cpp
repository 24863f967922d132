// print-service-sim [--port N] [--demo] [--base-path P] [--faults SEED [--fault-rate R]]
// Serves the print service on 127.0.0.1 until SIGINT or SIGTERM. With
// --faults, a share R (default 0.25) of the requests get a random fault,
// each one reported on standard output.

#include "tools/print-service-sim/DemoData.h"
#include "tools/print-service-sim/PrintServiceSim.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

// Lines come from more than one thread; the lock keeps a line and its newline together.
std::mutex gOutputLock;

void PrintLine(const std::string& pLine) {
  std::lock_guard wGuard(gOutputLock);
  std::fputs(pLine.c_str(), stdout);
  std::fputc('\n', stdout);
  // Output to a pipe or file is buffered in blocks, so without the flush a reader would get the
  // lines late.
  std::fflush(stdout);
}

int Usage() {
  std::fputs("usage: print-service-sim [--port N] [--demo] [--base-path P] [--faults SEED [--fault-rate R]]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long wPort = 0;
  bool wDemo = false;
  QString wBasePath;
  std::optional<unsigned long long> wFaultSeed;
  double wFaultRate = 0.25;
  // An option that lacks its value fails the i + 1 < argc test and ends in the usage text, like an
  // unknown one.
  for (int i = 1; i < argc; ++i) {
    const std::string wArg = argv[i];
    if (wArg == "--demo") {
      wDemo = true;
    } else if (wArg == "--port" && i + 1 < argc) {
      char* wEnd = nullptr;
      wPort = std::strtol(argv[++i], &wEnd, 10);
      // Text left after the number, as in "80x", is refused. The range is what the cast to
      // uint16_t at Start needs.
      if (*wEnd != '\0' || wPort < 0 || wPort > 65535)
        return Usage();
    } else if (wArg == "--base-path" && i + 1 < argc) {
      wBasePath = QString::fromLocal8Bit(argv[++i]);
      // Brings the path to the form "/sim": "sim/" loses its last slash and gains a first one, and
      // "/" becomes empty.
      if (wBasePath.endsWith(u'/'))
        wBasePath.chop(1);
      if (!wBasePath.isEmpty() && !wBasePath.startsWith(u'/'))
        wBasePath.prepend(u'/');
    } else if (wArg == "--faults" && i + 1 < argc) {
      char* wEnd = nullptr;
      wFaultSeed = std::strtoull(argv[++i], &wEnd, 10);
      if (*wEnd != '\0')
        return Usage();
    } else if (wArg == "--fault-rate" && i + 1 < argc) {
      char* wEnd = nullptr;
      wFaultRate = std::strtod(argv[++i], &wEnd);
      // Written as a negated range so that NaN, which strtod accepts, fails as well.
      if (*wEnd != '\0' || !(wFaultRate >= 0 && wFaultRate <= 1))
        return Usage();
    } else {
      return Usage();
    }
  }

  // Block the stop signals before any thread starts, so that only sigwait sees them.
  sigset_t wSignals;
  sigemptyset(&wSignals);
  sigaddset(&wSignals, SIGINT);
  sigaddset(&wSignals, SIGTERM);
  // New threads inherit the mask of the thread that starts them.
  pthread_sigmask(SIG_BLOCK, &wSignals, nullptr);

  TPrintServiceSim wSim;
  wSim.SetBasePath(wBasePath);
  if (wDemo) {
    TDemoData::Load(wSim);
    TDemoData::LoadDirectory(wSim);
  }
  // Set before Start, so that the first printed report already finds its handler.
  wSim.SetOnPrinted([](const QString& pId) { PrintLine("printed " + pId.toStdString()); });
  try {
    wSim.Start(static_cast<uint16_t>(wPort));
  } catch (const std::exception& pError) {
    std::fprintf(stderr, "print-service-sim: %s\n", pError.what());
    return 1;
  }
  if (wFaultSeed)
    wSim.SetFaults(*wFaultSeed, wFaultRate);
  PrintLine("listening on " + wSim.BaseUrl().toStdString());

  // Faults are reported as they happen: a watcher polls the record.
  std::atomic<bool> wDone = false;
  std::thread wFaultReporter;
  if (wFaultSeed)
    wFaultReporter = std::thread([&] {
      while (!wDone) {
        for (const TSimFaultRecord& wFault : wSim.TakeFaults()) {
          PrintLine("fault " + std::string(SimFaultName(wFault.Fault)) + " " + wFault.Method.toStdString() + " " +
                    wFault.Path.toStdString());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  int wSignal = 0;
  // Holds the main thread here until one of the two blocked signals arrives.
  sigwait(&wSignals, &wSignal);
  wDone = true;
  // The reporter uses wSim and wDone by reference, so it has to end before either goes away. It
  // sees the flag after its current round, at the latest once the 50 ms sleep is over.
  if (wFaultReporter.joinable())
    wFaultReporter.join();
  wSim.Stop();
  return 0;
}
