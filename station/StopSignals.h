#pragma once

#include "platform/FileHandle.h"

#include <csignal>

// Catches SIGINT and SIGTERM while it lives: each one writes its number as
// one byte into a pipe, so the event loop (or a prompt) learns of it
// through Fd(). The handlers before it come back when it is destroyed.
// One at a time per process.
class TStopSignals {
public:
  TStopSignals();
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // Readable once a signal has arrived.
  int Fd() const { return FRead.Fd(); }
  // Reads what arrived so far; the last signal's number, or 0.
  int Drain();

private:
  TFileHandle FRead;
  TFileHandle FWrite;
  struct sigaction FOldInt {};
  struct sigaction FOldTerm {};
};
