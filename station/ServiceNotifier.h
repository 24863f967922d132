#pragma once

#include <QString>

// What the station tells the service manager (a systemd unit of
// Type=notify): ready, alive, what it last did, stopping. Nothing happens
// when it was not started by one (NOTIFY_SOCKET unset).
class TServiceNotifier {
public:
  static void Ready();
  // Still alive; systemd restarts a station whose pings stop (WatchdogSec).
  static void Watchdog();
  static void Status(const QString& pText);
  static void Stopping();
  // How often to ping: a third of the watchdog time systemd set, at most
  // 5 s; 0 when it set none (nothing to ping, and no timer to wake for).
  static int WatchdogIntervalMs();
};
