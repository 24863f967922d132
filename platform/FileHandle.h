/*
 * Moves a descriptor between owners, leaving the source at -1; copying is deleted because two
 * owners would close it twice.
 */
#pragma once

// An owned file descriptor, closed with it.
class TFileHandle {
public:
  TFileHandle() = default;
  explicit TFileHandle(int pFd) : FFd(pFd) {}
  ~TFileHandle();
  TFileHandle(TFileHandle&& pOther) noexcept : FFd(pOther.Release()) {}
  TFileHandle& operator=(TFileHandle&& pOther) noexcept;
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  int Fd() const { return FFd; }
  bool IsOpen() const { return FFd >= 0; }
  // The caller must close the result; the handle forgets it.
  int Release();
  void Close();

private:
  int FFd = -1;
};
