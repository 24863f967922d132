// The login reply: TdtmData::DoLogin against the in-process simulator,
// whose login route answers with the input (a real HTTP round trip).
#include "fuzz/FuzzSupport.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  // Destroyed at exit: the simulator's threads end before the leak check.
  static TService wServiceObject;
  TService* const wService = &wServiceObject;
  const TReplyInput wInput = SplitReply(pData, pSize);
  wService->ResetLog();
  wService->Script("/auth/login", wInput.Body, 200, wInput.ContentType);
  wService->Data->DoLogin(QStringLiteral("operator"), QString::fromLatin1(Password));
  // Whatever the reply says, the password stays out of the log.
  Check(!wService->LogBytes().contains(Password), "password in the log");
  return 0;
}
