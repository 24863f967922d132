/*
 * Passes the station's life signs to systemd as sd_notify assignments, and derives from systemd's
 * own setting how often to ping.
 */
#include "station/ServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>

void TServiceNotifier::Ready() {
  sd_notify(0, "READY=1");
}

void TServiceNotifier::Watchdog() {
  sd_notify(0, "WATCHDOG=1");
}

void TServiceNotifier::Status(const QString& pText) {
  // One line: a line break would end the assignment.
  QString wText = pText;
  wText.replace(u'\n', u' ');
  sd_notify(0, ("STATUS=" + wText.toUtf8()).constData());
}

void TServiceNotifier::Stopping() {
  sd_notify(0, "STOPPING=1");
}

int TServiceNotifier::WatchdogIntervalMs() {
  constexpr int cMaxMs = 5000;
  uint64_t wUsec = 0;
  // Microseconds over 3000 give a third in milliseconds: 6 s becomes 2000, while 30 s gives 10000
  // and is cut to 5000.
  if (sd_watchdog_enabled(0, &wUsec) > 0 && wUsec > 0)
    return static_cast<int>(std::clamp<uint64_t>(wUsec / 3000, 100, cMaxMs));
  return 0;
}
