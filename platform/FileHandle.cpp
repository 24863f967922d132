/*
 * Closes a descriptor or hands it over, with -1 marking an empty handle.
 */
#include "platform/FileHandle.h"

#include <unistd.h>

TFileHandle::~TFileHandle() {
  Close();
}

TFileHandle& TFileHandle::operator=(TFileHandle&& pOther) noexcept {
  // Without this test, self-assignment would close the descriptor being kept.
  if (this != &pOther) {
    Close();
    FFd = pOther.Release();
  }
  return *this;
}

int TFileHandle::Release() {
  const int wFd = FFd;
  FFd = -1;
  return wFd;
}

void TFileHandle::Close() {
  if (FFd >= 0)
    ::close(FFd);
  FFd = -1;
}
