#pragma once

// The soak's command line; Soak.cpp says what each option does.

#include <QString>
#include <QStringList>

#include <cstdint>

struct TSoakOptions {
  QString CupsdDir;
  QString SourceDir;
  QString WorkDir;
  int Cycles = 500;
  int Seconds = 3600;
  uint64_t Seed = 1;
  double FaultRate = 0.25;
  double StationFaultRate = 0.2;
  QStringList StationFaults;  // empty: every kind
  int IntervalMs = 100;
  int DayCycles = 10;
};

// The options of pArgs (the program's arguments, its name first). A wrong
// or missing one prints the usage and ends the program with status 2.
TSoakOptions ParseOptions(const QStringList& pArgs);
