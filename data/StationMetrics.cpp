// The station's figures, over prometheus-cpp: a registry of our own and
// its pull exposer. Nothing of the library shows outside this file.
#include "data/StationMetrics.h"

#include "data/ActivityLog.h"
#include "data/CardJournal.h"
#include "platform/AppPaths.h"
#include "platform/IniFile.h"

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <mutex>

namespace {

using namespace prometheus;

// A card's wait from its first listing to its accepted report: seconds
// when all goes well, hours when the service or the printer is away.
const Histogram::BucketBoundaries cReportBuckets{5, 15, 30, 60, 120, 300, 600, 1800, 3600, 7200, 14400, 43200, 86400};
// A cycle: a quiet poll takes well under a second, a card at the printer
// up to the job time-out.
const Histogram::BucketBoundaries cCycleBuckets{0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120, 300, 600};

// The constructor and SetCardStates both walk this list, so a state takes part in the figures only
// when it stands here; a count passed for a state outside it would be dropped without a word.
constexpr TCardState cStates[] = {TCardState::Waiting, TCardState::Submitting, TCardState::Submitted,
                                  TCardState::Printed, TCardState::Reported,   TCardState::Uncertain,
                                  TCardState::Closed};

std::string Utf8(const QString& pText) {
  return pText.toStdString();
}

}  // namespace

// An existing TImpl is what "on" means to the other methods. The order of the members matters:
// FRegistry comes first because the initialisers after it register in it, and FExposer comes last
// so that it is destroyed first and no request is answered from figures already gone.
class TStationMetrics::TImpl {
public:
  // Shared because the exposer holds only a weak reference to what it collects; this pointer keeps
  // the registry, and with it every metric referred to below, alive.
  std::shared_ptr<Registry> FRegistry = std::make_shared<Registry>();

  Family<Counter>& FOutcomes = BuildCounter()
                                   .Name("zentavo_card_outcomes_total")
                                   .Help(
                                       "Cards by what happened to them: printed (the job completed), printed_again "
                                       "(printed after an earlier job never came out or the operator asked for a "
                                       "reprint; also counted as printed), reported (the service accepted the "
                                       "first report), failed (download or printing failed), uncertain (waits "
                                       "for the operator's decision)")
                                   .Register(*FRegistry);
  // Adding each outcome at construction shows it as 0 from the start, before its first event. The
  // family owns the counters, and the references stay good because none is ever removed.
  Counter& FPrinted = FOutcomes.Add({{"outcome", "printed"}});
  Counter& FPrintedAgain = FOutcomes.Add({{"outcome", "printed_again"}});
  Counter& FReported = FOutcomes.Add({{"outcome", "reported"}});
  Counter& FFailed = FOutcomes.Add({{"outcome", "failed"}});
  Counter& FUncertain = FOutcomes.Add({{"outcome", "uncertain"}});

  // An observation counts in the first bucket whose bound is not below it: a report after 45
  // seconds falls under 60, one after more than 86400 only in the library's open-ended last
  // bucket.
  Histogram& FReportLatency =
      BuildHistogram()
          .Name("zentavo_card_report_latency_seconds")
          .Help("Time from the service's first listing of a card to the acceptance of its printed report")
          .Register(*FRegistry)
          .Add({}, cReportBuckets);

  Gauge& FLastGoodCycle = BuildGauge()
                              .Name("zentavo_last_successful_cycle_timestamp_seconds")
                              .Help(
                                  "Unix time of the last monitoring cycle that read and handled the service's "
                                  "list (the time monitoring was switched on, until its first such cycle)")
                              .Register(*FRegistry)
                              .Add({});
  Histogram& FCycleDuration = BuildHistogram()
                                  .Name("zentavo_cycle_duration_seconds")
                                  .Help("Duration of a monitoring cycle, from the poll to its last card")
                                  .Register(*FRegistry)
                                  .Add({}, cCycleBuckets);
  Gauge& FMonitoring = BuildGauge()
                           .Name("zentavo_monitoring")
                           .Help("1 while monitoring is switched on, 0 while it is off")
                           .Register(*FRegistry)
                           .Add({});

  // Only the family is kept here; the series of each state is reached again through its label.
  Family<Gauge>& FStates = BuildGauge()
                               .Name("zentavo_journal_cards")
                               .Help("Cards in the card journal by state, as of the last cycle's end")
                               .Register(*FRegistry);
  Gauge& FOverdue = BuildGauge()
                        .Name("zentavo_reports_overdue")
                        .Help("Printed cards whose report the service has not accepted for an hour")
                        .Register(*FRegistry)
                        .Add({});
  Counter& FRefusals = BuildCounter()
                           .Name("zentavo_session_refusals_total")
                           .Help("Requests the print service refused for want of a session (401, 403)")
                           .Register(*FRegistry)
                           .Add({});
  // The part of the session's total already added to FRefusals; FRefusalsLock guards it.
  double FRefusalsSeen = 0;

  Family<Gauge>& FPrinterStateFamily =
      BuildGauge()
          .Name("zentavo_printer_state")
          .Help("The card printer's IPP state: 3 idle, 4 processing, 5 stopped; 0 when it cannot be reached")
          .Register(*FRegistry);
  // While this is null no state is shown at all, since a 0 would already claim that the printer
  // cannot be reached.
  Gauge* FPrinterState = nullptr;  // from the first time the printer is looked at
  Family<Gauge>& FReasons = BuildGauge()
                                .Name("zentavo_printer_state_reason")
                                .Help("1 for each of the card printer's state reasons (IPP keywords) while present")
                                .Register(*FRegistry);
  // The reasons shown at present, by keyword. FReasons owns the gauges, so an entry must go from
  // here when its gauge is removed there.
  std::map<std::string, Gauge*> FReasonGauges;
  std::mutex FPrinterLock;  // the printer's state comes from the cycle and from a watcher

  std::mutex FRefusalsLock;

  std::unique_ptr<Exposer> FExposer;

  TImpl() {
    BuildGauge()
        .Name("zentavo_build_info")
        .Help("The program's release, as a label; always 1")
        .Register(*FRegistry)
        .Add({{"version", ZENTAVO_VERSION}})
        .Set(1);
    // Creates each state's series at 0, so that all are shown before the first cycle ends.
    for (TCardState wState : cStates)
      FStates.Add({{"state", Utf8(TCardJournal::StateName(wState))}});
  }
};

TStationMetrics::TStationMetrics(TActivityLog& pLog) : FLog(pLog) {}

// Defined here, where TImpl is complete, because the unique_ptr has to be able to delete it.
TStationMetrics::~TStationMetrics() = default;

// Reads the settings file at every call. A missing entry and one of blanks both come back empty,
// which Serve takes as off.
QString TStationMetrics::ListenSetting() {
  const TIniFile wIni(TAppPaths::IniFileName());
  return wIni.ReadString(QStringLiteral("METRICS"), QStringLiteral("LISTEN"), QString()).trimmed();
}

// When already serving, a further call changes nothing and returns true, even if it names another
// address.
bool TStationMetrics::Serve(const QString& pListen) {
  if (pListen.isEmpty() || FImpl)
    return FImpl != nullptr;
  // Built in a local first: if the address fails, FImpl stays null and the other methods go on
  // doing nothing.
  auto wImpl = std::make_unique<TImpl>();
  try {
    // The exposer starts listening in its constructor, so a malformed or occupied address throws
    // here.
    wImpl->FExposer = std::make_unique<Exposer>(Utf8(pListen), 2);
    wImpl->FExposer->RegisterCollectable(wImpl->FRegistry);
  } catch (const std::exception&) {
    // The web server's own text says little more than this line.
    FLog.AddFailure(QStringLiteral("A mérőszámok nem érhetők el: a [METRICS] LISTEN címe (%1) nem használható "
                                   "(hibás vagy foglalt); a program mérőszámok nélkül fut tovább")
                        .arg(pListen));
    return false;
  }
  FImpl = std::move(wImpl);
  return true;
}

// A later Serve starts with every counter at 0. FRefusalsSeen is new as well, so the next
// SetSessionRefusals adds the session's whole total again.
void TStationMetrics::StopServing() {
  FImpl.reset();
}

int TStationMetrics::Port() const {
  if (!FImpl)
    return 0;
  // Asked of the running server rather than read from the setting, so a port the system chose (an
  // address ending in ":0") is given as its real number.
  const std::vector<int> wPorts = FImpl->FExposer->GetListeningPorts();
  return wPorts.empty() ? 0 : wPorts.front();
}

void TStationMetrics::CardPrinted() {
  if (FImpl)
    FImpl->FPrinted.Increment();
}

// Adds to its own series only; the card counts as printed as well only if CardPrinted is also
// called.
void TStationMetrics::CardPrintedAgain() {
  if (FImpl)
    FImpl->FPrintedAgain.Increment();
}

void TStationMetrics::CardReported(double pSeconds) {
  if (!FImpl)
    return;
  FImpl->FReported.Increment();
  // A negative time would land in the lowest bucket and pull the histogram's sum down.
  if (pSeconds >= 0)
    FImpl->FReportLatency.Observe(pSeconds);
}

void TStationMetrics::CardFailed() {
  if (FImpl)
    FImpl->FFailed.Increment();
}

void TStationMetrics::CardUncertain() {
  if (FImpl)
    FImpl->FUncertain.Increment();
}

void TStationMetrics::CycleEnded(double pSeconds, bool pPolled) {
  if (!FImpl)
    return;
  FImpl->FCycleDuration.Observe(pSeconds);
  // A cycle without a good poll is still timed above but leaves this time alone, so its age keeps
  // growing while the service is away.
  if (pPolled)
    FImpl->FLastGoodCycle.SetToCurrentTime();
}

void TStationMetrics::SetCardStates(const std::map<TCardState, int>& pCounts) {
  if (!FImpl)
    return;
  for (TCardState wState : cStates) {
    const auto wCount = pCounts.find(wState);
    // Add returns the existing series when the labels are already known, so this finds the gauge
    // made in the constructor.
    FImpl->FStates.Add({{"state", Utf8(TCardJournal::StateName(wState))}})
        .Set(wCount == pCounts.end() ? 0 : wCount->second);
  }
}

void TStationMetrics::SetReportsOverdue(int pCount) {
  if (FImpl)
    FImpl->FOverdue.Set(pCount);
}

void TStationMetrics::SetSessionRefusals(int pTotal) {
  if (!FImpl)
    return;
  const std::lock_guard wLock(FImpl->FRefusalsLock);
  // Turns a running total into steps: totals of 3, 5 and 5 add 3, 2 and 0. A lower total is
  // ignored, as a counter may not go down. The lock keeps two callers from adding the same step
  // twice.
  if (pTotal > FImpl->FRefusalsSeen) {
    FImpl->FRefusals.Increment(pTotal - FImpl->FRefusalsSeen);
    FImpl->FRefusalsSeen = pTotal;
  }
}

void TStationMetrics::SetMonitoring(bool pOn) {
  if (!FImpl)
    return;
  FImpl->FMonitoring.Set(pOn ? 1 : 0);
  // Switching off leaves the time as it was.
  if (pOn)
    FImpl->FLastGoodCycle.SetToCurrentTime();
}

void TStationMetrics::SetPrinterState(int pState, const QStringList& pReasons) {
  if (!FImpl)
    return;
  TImpl& w = *FImpl;
  const std::lock_guard wLock(w.FPrinterLock);
  if (!w.FPrinterState)
    w.FPrinterState = &w.FPrinterStateFamily.Add({});
  w.FPrinterState->Set(pState);
  // A reason that went goes from the figures too, rather than stay at 0:
  // the keywords a printer may say are many.
  std::map<std::string, Gauge*> wNow;
  for (const QString& wReason : pReasons) {
    if (wReason.isEmpty() || wReason == u"none")
      continue;
    const std::string wKey = Utf8(wReason);
    // Reasons shown before are moved from the old map to the new one. With a and b shown and b and
    // c reported, b moves over, c is added, and a stays behind to be removed. A keyword listed
    // twice is no longer in the old map the second time, but Add then returns the same gauge.
    auto wOld = w.FReasonGauges.find(wKey);
    Gauge* wGauge = wOld != w.FReasonGauges.end() ? wOld->second : &w.FReasons.Add({{"reason", wKey}});
    if (wOld != w.FReasonGauges.end())
      w.FReasonGauges.erase(wOld);
    wGauge->Set(1);
    wNow[wKey] = wGauge;
  }
  // What is left in the old map was not reported this time. Remove destroys the gauge, so the map
  // holding these pointers is replaced straight after, under the same lock.
  for (const auto& [wKey, wGauge] : w.FReasonGauges)
    w.FReasons.Remove(wGauge);
  w.FReasonGauges = std::move(wNow);
}
