#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class TActivityLog;
enum class TCardState;

// The station's figures for a monitoring system (Prometheus's text format
// on /metrics): cards by outcome, how long a card waits for its report,
// the cycles, the journal's cards by state, the printer. Off until Serve()
// is given an address; while off, every method below returns at once and
// nothing of the metrics library is made. The methods may be called from
// any thread (the library's metrics lock for themselves), except Serve and
// StopServing, which run while no other thread tells the figures anything
// (before monitoring starts, after its thread has gone).
// Nothing personal goes into a label: no card, no user, no login.
class TStationMetrics {
public:
  explicit TStationMetrics(TActivityLog& pLog);
  ~TStationMetrics();
  TStationMetrics(const TStationMetrics&) = delete;
  TStationMetrics& operator=(const TStationMetrics&) = delete;

  // [METRICS] LISTEN of the settings file: "host:port"; empty: off.
  static QString ListenSetting();
  // Serves /metrics on pListen ("127.0.0.1:9731"); an empty address does
  // nothing. An address that cannot be bound logs one line and leaves the
  // metrics off; false then. Called by the drivers (the window, the
  // station) once, at their start.
  bool Serve(const QString& pListen);
  // Serving ends; the figures go with it.
  void StopServing();
  bool On() const { return FImpl != nullptr; }
  // The port served on (0 while off).
  int Port() const;

  // --- what the card's road records ---
  // The card's job completed.
  void CardPrinted();
  // Also counted as printed: a card whose earlier job never came out, or
  // which the operator sent to be printed again.
  void CardPrintedAgain();
  // The service accepted the card's first report, pSeconds after it
  // first listed the card (negative when that is not known: counted, not
  // timed).
  void CardReported(double pSeconds);
  // A card's download or printing failed (the "nem sikerült" lines).
  void CardFailed();
  // A card whose end nobody can tell: the operator decides.
  void CardUncertain();

  // --- at a cycle's end, on the cycle's thread ---
  // pPolled: the service's list was read and handled without an error
  // that ended the cycle.
  void CycleEnded(double pSeconds, bool pPolled);
  // Every state is set, those the journal has none in to 0.
  void SetCardStates(const std::map<TCardState, int>& pCounts);
  void SetReportsOverdue(int pCount);
  // The session's refusal count since the program started.
  void SetSessionRefusals(int pTotal);
  // Monitoring switched on or off. Switched on, the last good cycle's time
  // is set to now: its age then tells how long the station has monitored
  // without a good cycle.
  void SetMonitoring(bool pOn);

  // The printer's IPP state (3 idle, 4 processing, 5 stopped; 0 when it
  // cannot be reached) and its state reasons ("none" left out).
  void SetPrinterState(int pState, const QStringList& pReasons);

private:
  class TImpl;
  TActivityLog& FLog;
  std::unique_ptr<TImpl> FImpl;
};
