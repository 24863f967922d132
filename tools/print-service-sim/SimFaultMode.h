#pragma once

#include "tools/print-service-sim/PrintServiceSim.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <vector>

// The simulator's random fault mode: a share of the requests that no script
// answers get a fault drawn at random (seeded, so that a run can be
// repeated), in place of the service's answer or on top of it, and each
// fault is recorded. Not locked of its own: the simulator's lock guards it.
class TSimFaultMode {
public:
  // As TPrintServiceSim's members of the same names.
  void SetFaults(uint64_t pSeed, double pRate, int pMinDelayMs, int pMaxDelayMs);
  void ClearFaults() { FFaultMode.reset(); }
  void SetStalls(bool pOn) { FStalls = pOn; }
  std::vector<TSimFaultRecord> TakeFaults();

  bool On() const { return FFaultMode.has_value(); }
  // The reply to a request while the mode is on; pRoute gives the service's
  // own answer. pIndex numbers the request as TSimFaultRecord does.
  TSimReply FaultyAnswer(const TSimRequest& pRequest, int pIndex, bool pReused,
                         const std::function<TSimReply()>& pRoute);

private:
  struct TFaultMode {
    std::mt19937_64 Random;
    double Rate;
    int MinDelayMs;
    int MaxDelayMs;
  };
  std::optional<TFaultMode> FFaultMode;
  bool FStalls = false;
  std::vector<TSimFaultRecord> FFaultRecords;
};
