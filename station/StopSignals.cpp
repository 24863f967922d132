/*
 * Turns SIGINT and SIGTERM into bytes in a pipe, so that an event loop or poll can wait for them.
 * The constructor publishes the write end before installing the handler, and Drain empties the
 * read end.
 */
#include "station/StopSignals.h"

#include "platform/Exceptions.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<int> gWriteFd{-1};

extern "C" void OnStopSignal(int pSignal) {
  // The interrupted code may be about to read errno, which write can change.
  const int wSavedErrno = errno;
  const int wFd = gWriteFd.load();
  if (wFd >= 0) {
    const char wByte = static_cast<char>(pSignal);
    // A full pipe already says "stop"; nothing is lost by dropping the byte.
    [[maybe_unused]] const ssize_t n = ::write(wFd, &wByte, 1);
  }
  errno = wSavedErrno;
}

}  // namespace

TStopSignals::TStopSignals() {
  int wFds[2];
  if (::pipe2(wFds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw TException(QStringLiteral("Cannot create the signal pipe: ") + QString::fromLocal8Bit(std::strerror(errno)));
  FRead = TFileHandle(wFds[0]);
  FWrite = TFileHandle(wFds[1]);
  // The exchange succeeds only while no other object holds the slot; a second one throws before
  // touching any handler.
  int wExpected = -1;
  if (!gWriteFd.compare_exchange_strong(wExpected, FWrite.Fd()))
    throw TException(QStringLiteral("The stop signals are caught already"));

  struct sigaction wAction {};
  wAction.sa_handler = OnStopSignal;
  sigemptyset(&wAction.sa_mask);
  // Interrupted calls go on: the loop learns of the signal through the pipe.
  wAction.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &wAction, &FOldInt);
  ::sigaction(SIGTERM, &wAction, &FOldTerm);
}

TStopSignals::~TStopSignals() {
  ::sigaction(SIGINT, &FOldInt, nullptr);
  ::sigaction(SIGTERM, &FOldTerm, nullptr);
  gWriteFd.store(-1);
}

// Returns the newest signal, or 0 when the pipe was empty: SIGINT then SIGTERM gives 15.
int TStopSignals::Drain() {
  int wLast = 0;
  char wBuffer[64];
  ssize_t n;
  while ((n = ::read(FRead.Fd(), wBuffer, sizeof wBuffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0)
      wLast = static_cast<unsigned char>(wBuffer[n - 1]);
  return wLast;
}
