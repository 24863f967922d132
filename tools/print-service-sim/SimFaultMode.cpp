/*
 * Draws a random fault for a share of the requests and builds the reply that carries it. SetFaults
 * seeds the generator, FaultyAnswer uses it to decide whether and how a request fails, and
 * TakeFaults hands over the records made meanwhile. The faults themselves are only described in
 * the TSimReply, as a cut, a delay, a silence or a trickle; whoever writes the reply to the socket
 * carries them out. One generator serves every draw, so a seed repeats a run only when the
 * requests come in the same order.
 */
#include "tools/print-service-sim/SimFaultMode.h"

#include "tools/print-service-sim/SimRoutes.h"

#include <QByteArray>

#include <algorithm>
#include <utility>

const char* SimFaultName(TSimFault pFault) {
  switch (pFault) {
    case TSimFault::ServerError: return "5xx";
    case TSimFault::ClientError: return "4xx";
    case TSimFault::Redirect: return "302";
    case TSimFault::CutBeforeReply: return "no reply";
    case TSimFault::CutInHeaders: return "cut in headers";
    case TSimFault::CutInBody: return "cut in body";
    case TSimFault::Garbage: return "garbage";
    case TSimFault::TruncatedJson: return "truncated JSON";
    case TSimFault::Slow: return "slow";
    case TSimFault::Silence: return "silence";
    case TSimFault::Trickle: return "trickle";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

void TSimFaultMode::SetFaults(uint64_t pSeed, double pRate, int pMinDelayMs, int pMaxDelayMs) {
  // Raising the upper bound to the lower keeps the range valid for the distribution that draws the
  // delay: 500 and 200 become 500 and 500. Records not yet taken and the stall setting stay as
  // they are.
  FFaultMode = TFaultMode{std::mt19937_64(pSeed), pRate, pMinDelayMs, std::max(pMinDelayMs, pMaxDelayMs)};
}

std::vector<TSimFaultRecord> TSimFaultMode::TakeFaults() {
  // Leaves an empty list behind, so a record is handed out once.
  return std::exchange(FFaultRecords, {});
}

TSimReply TSimFaultMode::FaultyAnswer(const TSimRequest& pRequest, int pIndex, bool pReused,
                                      const std::function<TSimReply()>& pRoute) {
  // The mode must be on here, as FFaultMode is used without a check.
  std::mt19937_64& wRandom = FFaultMode->Random;
  auto wPick = [&wRandom](int pCount) { return std::uniform_int_distribution<int>(0, pCount - 1)(wRandom); };
  // The draw lies in [0, 1), so a rate of 0 never gives a fault and a rate of 1 always does. It is
  // made for unfaulted requests too and moves the generator on.
  if (std::uniform_real_distribution<double>(0, 1)(wRandom) >= FFaultMode->Rate)
    return pRoute();

  TSimFaultRecord wRecord;
  wRecord.RequestIndex = pIndex;
  wRecord.Connection = pRequest.Connection;
  wRecord.ReusedConnection = pReused;
  wRecord.Method = pRequest.Method;
  wRecord.Path = pRequest.Path();
  // Relies on the order of TSimFault: the draw covers 0 to Slow (9 kinds), or 0 to Trickle with
  // stalls on (11 kinds). A kind added or moved changes what a seed draws.
  wRecord.Fault = static_cast<TSimFault>(wPick(int(FStalls ? TSimFault::Trickle : TSimFault::Slow) + 1));
  TSimReply wReply;
  switch (wRecord.Fault) {
    case TSimFault::ServerError: {
      static const std::pair<int, QByteArray> cStatus[] = {
          {500, "Internal Server Error"}, {502, "Bad Gateway"}, {503, "Service Unavailable"}};
      const auto& [wCode, wText] = cStatus[wPick(3)];
      if (wPick(2) == 0) {
        wReply = ErrorReply(wCode, wText, QStringLiteral("Belső hiba"));
      } else {
        wReply = JsonReply(wCode, wText,
                           "<html><body><h1>" + QByteArray::number(wCode) + ' ' + wText + "</h1></body></html>");
        // Named here, the type keeps the server from adding its JSON default.
        wReply.Headers.push_back({"Content-Type", "text/html; charset=utf-8"});
      }
      break;
    }
    case TSimFault::ClientError: {
      static const std::pair<int, QByteArray> cStatus[] = {
          {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"}};
      const auto& [wCode, wText] = cStatus[wPick(4)];
      wReply = ErrorReply(wCode, wText, QStringLiteral("Elutasítva"));
      break;
    }
    case TSimFault::Redirect:
      wReply = JsonReply(302, "Found", QByteArray());
      wReply.Headers.push_back({"Location", "http://127.0.0.1:9/elsewhere"});
      break;
    case TSimFault::CutBeforeReply: wReply.Cut = TSimCut::BeforeReply; break;
    case TSimFault::CutInHeaders:
    case TSimFault::CutInBody:
      // Calling pRoute makes the service do its work, so the client loses the answer to something
      // that did happen.
      wReply = pRoute();
      wReply.Cut = wRecord.Fault == TSimFault::CutInHeaders ? TSimCut::InHeaders : TSimCut::InBody;
      wRecord.Handled = true;
      break;
    case TSimFault::Garbage: {
      // The explicit length keeps the zero bytes, the first of which would otherwise end the
      // literal at once.
      static const QByteArray cBodies[] = {"<html><body>Service Unavailable</body></html>", "{{{", "",
                                           QByteArray("\x00\xFF\xFEgarbage\x00", 11), "null x"};
      wReply = JsonReply(200, "OK", cBodies[wPick(5)]);
      break;
    }
    case TSimFault::TruncatedJson:
      wReply = pRoute();
      // Cut before the server counts the length: a body of 81 bytes goes out as 40.
      wReply.Body.truncate(wReply.Body.size() / 2);
      wRecord.Handled = true;
      break;
    case TSimFault::Slow:
      wReply = pRoute();
      wReply.DelayMs = std::uniform_int_distribution<int>(FFaultMode->MinDelayMs, FFaultMode->MaxDelayMs)(wRandom);
      wRecord.Handled = true;
      break;
    case TSimFault::Silence: wReply.Silent = true; break;
    case TSimFault::Trickle:
      // Bytes that keep coming, each well within any stall time-out.
      wReply = pRoute();
      wReply.TrickleMs = 25;
      // 40 bytes at 25 ms each take about a second; the rest follows at once.
      wReply.TrickleBytes = 40;
      wRecord.Handled = true;
      break;
  }
  // A cut in the body still records its status, since the whole head goes out before it.
  const bool wNoStatus = wReply.Cut == TSimCut::BeforeReply || wReply.Cut == TSimCut::InHeaders || wReply.Silent;
  wRecord.Status = wNoStatus ? 0 : wReply.Status;
  if (!wRecord.Handled)
    wRecord.Body = wReply.Body;
  wRecord.DelayMs = wReply.DelayMs;
  FFaultRecords.push_back(wRecord);
  return wReply;
}
