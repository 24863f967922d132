/*
 * Keeps one process-wide hook and runs it between the short sleeps of a wait.
 */
#include "platform/WaitHook.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace {

std::function<bool()>& Hook() {
  static std::function<bool()> wHook;
  return wHook;
}

}  // namespace

void TWaitHook::Set(std::function<bool()> pHook) {
  Hook() = std::move(pHook);
}

bool TWaitHook::Continue() {
  const std::function<bool()>& wHook = Hook();
  return !wHook || wHook();
}

bool TWaitHook::Sleep(int pMs) {
  QElapsedTimer wClock;
  wClock.start();
  for (;;) {
    // Asked before the time is checked, so the hook runs once even when pMs is 0.
    if (!Continue())
      return false;
    const qint64 wLeft = pMs - wClock.elapsed();
    if (wLeft <= 0)
      return true;
    QThread::msleep(static_cast<unsigned long>(std::min<qint64>(wLeft, 20)));
  }
}
