// The poll reply: TdtmData::DoMonitoring against the in-process simulator
// (a real HTTP round trip per request). The simulator holds one card,
// "1"; any other listed identifier is unknown to it. No print server is
// reachable, so no card may be reported printed and no temp file may stay.
#include "fuzz/FuzzSupport.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  // Destroyed at exit: the simulator's threads end before the leak check.
  static TService wServiceObject;
  static TService* const wService = [] {
    TService* wNew = &wServiceObject;
    wNew->Sim.AddCard({QStringLiteral("1"), false, QStringLiteral("anna"), QStringLiteral("card.pdf"),
                       QByteArray("%PDF-1.4\n%%EOF\n")});
    wNew->Data->PrinterName = QStringLiteral("ZentavoCard");
    return wNew;
  }();
  const TReplyInput wInput = SplitReply(pData, pSize);
  wService->ResetLog();
  wService->Script("/api/print-controller/get-ehic", wInput.Body, 200, wInput.ContentType);
  wService->Data->DoMonitoring();
  Check(wService->Sim.PrintedIds().isEmpty(), "reported printed without a printer");
  Check(wService->Scratch.CleanTemp() == 0, "a temp file left behind");
  return 0;
}
