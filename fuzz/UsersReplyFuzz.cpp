// The user directory reply: TdtmData::GetUsers against the in-process
// simulator (a real HTTP round trip), with one monitored user.
#include "fuzz/FuzzSupport.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  // Destroyed at exit: the simulator's threads end before the leak check.
  static TService wServiceObject;
  static TService* const wService = [] {
    TService* wNew = &wServiceObject;
    TMemTable& wMonitored = wNew->Data->mdaMonitoredUsers;
    wMonitored.Open();
    wMonitored.Append();
    wMonitored.SetField(QStringLiteral("USERNAME"), QStringLiteral("anna"));
    wMonitored.SetField(QStringLiteral("FULLNAME"), QStringLiteral("Kiss Anna"));
    wMonitored.Post();
    return wNew;
  }();
  const TReplyInput wInput = SplitReply(pData, pSize);
  wService->ResetLog();
  wService->Script("/api/print-controller/get-users", wInput.Body, 200, wInput.ContentType);
  TMemTable& wUsers = wService->Data->mdaUsers;
  if (wService->Data->GetUsers()) {
    Check(wUsers.Active(), "True without an open user table");
    for (wUsers.First(); !wUsers.Eof(); wUsers.Next()) {
      const QString wName = wUsers.Field(QStringLiteral("USERNAME"));
      // Login names are identifiers: kept whole, whatever their length.
      Check(!wName.isEmpty(), "an empty user name offered");
      Check(wName != u"anna", "a monitored user offered again");
    }
  }
  Check(wService->Data->mdaMonitoredUsers.RecordCount() == 1, "the monitored users changed");
  return 0;
}
