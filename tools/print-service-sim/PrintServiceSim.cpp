/*
 * Simulates the print service over local HTTP, with its data and behaviour adjustable while it
 * runs. The server passes each request to Handle, which has Answer choose the reply and attaches
 * any follow-up call for accepted print reports. The public methods are thin: those that touch
 * routes, scripts or faults take FLock and forward, while those about the server itself forward
 * without it. FLock is not recursive, so a method that holds it must not call another that takes
 * it.
 */
#include "tools/print-service-sim/PrintServiceSim.h"

#include "tools/print-service-sim/SimFaultMode.h"
#include "tools/print-service-sim/SimHttpServer.h"
#include "tools/print-service-sim/SimRoutes.h"

#include <mutex>
#include <utility>

// A request goes to the first script that matches it, else to the fault
// mode while it is on, else to the service's routes. One lock guards them
// all and the server's record.
struct TPrintServiceSim::TImpl {
  // An empty Method matches any request method; Path has to match exactly.
  struct TScriptEntry {
    QByteArray Path;
    QByteArray Method;
    TSimReply Reply;
    TSimRepeat Repeat;
  };

  TSimAnswer Handle(const TSimRequest& pRequest, int pIndex, bool pReused);
  TSimReply Answer(const TSimRequest& pRequest, int pIndex, bool pReused, std::vector<QString>& pPrinted);

  mutable std::mutex FLock;
  TSimRoutes FRoutes;
  TSimFaultMode FFaults;
  std::vector<TScriptEntry> FScripts;
  // Last: it stops before the rest goes.
  TSimHttpServer FServer{FLock, [this](const TSimRequest& pRequest, int pIndex, bool pReused) {
                           // The lambda keeps a pointer to this TImpl, so the object must stay at
                           // one address; being held through FImpl, it does. The server also
                           // refers to FLock, which is declared earlier and therefore exists
                           // before it and outlives it.
                           return Handle(pRequest, pIndex, pReused);
                         }};
};

// Takes no lock itself although it reads the shared state, so the caller must hold FLock. Locking
// here as well would deadlock.
TSimAnswer TPrintServiceSim::TImpl::Handle(const TSimRequest& pRequest, int pIndex, bool pReused) {
  std::vector<QString> wPrinted;
  TSimAnswer wAnswer{Answer(pRequest, pIndex, pReused, wPrinted), {}};
  // The handler hears of the accepted reports once the lock is let go.
  if (!wPrinted.empty())
    wAnswer.Then = [wOnPrinted = FRoutes.OnPrinted(), wPrinted] {
      // The closure owns copies of the handler and the ids, so it needs no shared state when it
      // runs, and replacing the handler meanwhile does not affect it. As the lock is free by then,
      // the handler may call back into the simulator, for instance IsPrinted.
      if (wOnPrinted)
        for (const QString& wId : wPrinted)
          wOnPrinted(wId);
    };
  return wAnswer;
}

// Adds to pPrinted through the route alone. A scripted reply bypasses the route, so it neither
// marks a card as printed nor triggers the handler.
TSimReply TPrintServiceSim::TImpl::Answer(const TSimRequest& pRequest, int pIndex, bool pReused,
                                          std::vector<QString>& pPrinted) {
  const QByteArray wPath = pRequest.Path();
  // Scripts are tried in the order they were added. A Once reply followed by a repeating one for
  // the same path serves the first request, and the repeating one serves the rest; the other way
  // round, the Once reply is never reached.
  for (auto wIt = FScripts.begin(); wIt != FScripts.end(); ++wIt) {
    if (wIt->Path != wPath || (!wIt->Method.isEmpty() && wIt->Method != pRequest.Method))
      continue;
    // Copied before the erase, which destroys the entry and invalidates the iterator. The return
    // right after it keeps the loop from using that iterator again.
    TSimReply wReply = wIt->Reply;
    if (wIt->Repeat == TSimRepeat::Once)
      FScripts.erase(wIt);
    return wReply;
  }
  // The real route is handed over as a callable, so the fault mode decides whether and when it
  // runs.
  if (FFaults.On())
    return FFaults.FaultyAnswer(pRequest, pIndex, pReused, [&] { return FRoutes.Route(pRequest, pPrinted); });
  return FRoutes.Route(pRequest, pPrinted);
}

TPrintServiceSim::TPrintServiceSim() : FImpl(std::make_unique<TImpl>()) {}

// Stops the server while everything the request handler uses is still alive.
TPrintServiceSim::~TPrintServiceSim() {
  Stop();
}

void TPrintServiceSim::Start(uint16_t pPort) {
  FImpl->FServer.Start(pPort);
}

void TPrintServiceSim::Stop() {
  FImpl->FServer.Stop();
}

bool TPrintServiceSim::Running() const {
  return FImpl->FServer.Running();
}

uint16_t TPrintServiceSim::Port() const {
  return FImpl->FServer.Port();
}

// Built from the current port at each call, so a URL kept from before a Start may name another
// port.
QString TPrintServiceSim::Origin() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(Port());
}

// Must not hold FLock here, since BasePath takes it.
QString TPrintServiceSim::BaseUrl() const {
  return Origin() + BasePath();
}

// The lock makes this and the other setters usable while requests are served: a request sees the
// state from before or after the change, not a mixture.
void TPrintServiceSim::SetBasePath(const QString& pPath) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FRoutes.SetBasePath(pPath);
}

QString TPrintServiceSim::BasePath() const {
  std::lock_guard wGuard(FImpl->FLock);
  return FImpl->FRoutes.BasePath();
}

void TPrintServiceSim::SetUnic(const QString& pUnic) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FRoutes.SetUnic(pUnic);
}

void TPrintServiceSim::SetReplyVersion(const QByteArray& pVersion) {
  FImpl->FServer.SetReplyVersion(pVersion);
}

void TPrintServiceSim::AddOperator(const TSimOperator& pOperator) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FRoutes.AddOperator(pOperator);
}

void TPrintServiceSim::AddUser(const TSimUser& pUser) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FRoutes.AddUser(pUser);
}

void TPrintServiceSim::AddCard(const TSimCard& pCard) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FRoutes.AddCard(pCard);
}

void TPrintServiceSim::SetListLimit(int pLimit) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FRoutes.SetListLimit(pLimit);
}

void TPrintServiceSim::ClearData() {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FRoutes.ClearData();
}

// PrintedCount does the locking; a guard here too would deadlock.
bool TPrintServiceSim::IsPrinted(const QString& pId) const {
  return PrintedCount(pId) > 0;
}

int TPrintServiceSim::PrintedCount(const QString& pId) const {
  std::lock_guard wGuard(FImpl->FLock);
  return FImpl->FRoutes.PrintedCount(pId);
}

QStringList TPrintServiceSim::PrintedIds() const {
  std::lock_guard wGuard(FImpl->FLock);
  return FImpl->FRoutes.PrintedIds();
}

void TPrintServiceSim::SetOnPrinted(std::function<void(const QString&)> pHandler) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FRoutes.SetOnPrinted(std::move(pHandler));
}

// No guard, unlike the route methods: the server has the same mutex, and a lock taken here would
// block any locking it does itself.
QList<TSimRequest> TPrintServiceSim::Requests() const {
  return FImpl->FServer.Requests();
}

std::optional<TSimRequest> TPrintServiceSim::LastRequest() const {
  return FImpl->FServer.LastRequest();
}

std::vector<TSimEvent> TPrintServiceSim::Events() const {
  return FImpl->FServer.Events();
}

int TPrintServiceSim::ConnectionCount() const {
  return FImpl->FServer.ConnectionCount();
}

void TPrintServiceSim::ClearRecording() {
  FImpl->FServer.ClearRecording();
}

// Appends and never replaces, so an earlier repeating script for the same path and method keeps
// winning until ClearScripts is called.
void TPrintServiceSim::Script(const QByteArray& pPath, const TSimReply& pReply, TSimRepeat pRepeat,
                              const QByteArray& pMethod) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FScripts.push_back({pPath, pMethod, pReply, pRepeat});
}

void TPrintServiceSim::ClearScripts() {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FScripts.clear();
}

// Scripts are looked up before faults, so a scripted path is answered as scripted even while
// faults are on.
void TPrintServiceSim::SetFaults(uint64_t pSeed, double pRate, int pMinDelayMs, int pMaxDelayMs) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FFaults.SetFaults(pSeed, pRate, pMinDelayMs, pMaxDelayMs);
}

void TPrintServiceSim::SetStalls(bool pOn) {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FFaults.SetStalls(pOn);
}

void TPrintServiceSim::ClearFaults() {
  std::lock_guard wGuard(FImpl->FLock);
  FImpl->FFaults.ClearFaults();
}

std::vector<TSimFaultRecord> TPrintServiceSim::TakeFaults() {
  std::lock_guard wGuard(FImpl->FLock);
  return FImpl->FFaults.TakeFaults();
}
