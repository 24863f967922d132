/*
 * Reads the arguments as pairs of an option and its value into a TSoakOptions, whose defaults
 * stand for what is not given. Every error ends in Usage, which does not return, so the parser
 * needs no error result.
 */
#include "soak/SoakOptions.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Usage() {
  std::fputs(
      "usage: zentavo-soak --cupsd DIR --source DIR --work DIR [--cycles N] [--seconds S] [--seed N]\n"
      "                    [--fault-rate R] [--interval-ms M] [--day-cycles D]\n"
      "                    [--station-faults NAME,...] [--station-fault-rate R]\n",
      stderr);
  std::exit(2);
}

}  // namespace

TSoakOptions ParseOptions(const QStringList& pArgs) {
  TSoakOptions wOptions;
  for (qsizetype i = 1; i < pArgs.size(); ++i) {
    const QString& wArg = pArgs[i];
    // Each option takes a value, so a name in last place is an error, whether it is known or not.
    if (i + 1 >= pArgs.size())
      Usage();
    const QString wValue = pArgs[++i];
    // Stays true for the text options; the number conversions set it to false when the text is not
    // a number of their type.
    bool wOk = true;
    if (wArg == u"--cupsd")
      wOptions.CupsdDir = wValue;
    else if (wArg == u"--source")
      wOptions.SourceDir = wValue;
    else if (wArg == u"--work")
      wOptions.WorkDir = wValue;
    else if (wArg == u"--cycles")
      wOptions.Cycles = wValue.toInt(&wOk);
    else if (wArg == u"--seconds")
      wOptions.Seconds = wValue.toInt(&wOk);
    else if (wArg == u"--seed")
      wOptions.Seed = wValue.toULongLong(&wOk);
    else if (wArg == u"--fault-rate")
      wOptions.FaultRate = wValue.toDouble(&wOk);
    else if (wArg == u"--station-fault-rate")
      wOptions.StationFaultRate = wValue.toDouble(&wOk);
    else if (wArg == u"--station-faults")
      wOptions.StationFaults = wValue.split(u',', Qt::SkipEmptyParts);
    else if (wArg == u"--interval-ms")
      wOptions.IntervalMs = wValue.toInt(&wOk);
    else if (wArg == u"--day-cycles")
      wOptions.DayCycles = wValue.toInt(&wOk);
    else
      Usage();
    if (!wOk)
      Usage();
  }
  // The three folders have no default and must be given, and a day needs at least one cycle.
  if (wOptions.CupsdDir.isEmpty() || wOptions.SourceDir.isEmpty() || wOptions.WorkDir.isEmpty() ||
      wOptions.DayCycles < 1)
    Usage();
  return wOptions;
}
