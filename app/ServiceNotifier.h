// Tells the service manager (systemd) how the registry is doing, through
// the socket named by $NOTIFY_SOCKET: READY=1 once the port listens,
// STATUS= with the number of connections and of game servers, WATCHDOG=1
// at the watchdog's pace, RELOADING=1 and READY=1 around a reload, and
// STOPPING=1 when shutdown begins. Without $NOTIFY_SOCKET every call does
// nothing, at the cost of one test.
#pragma once

#include <chrono>
#include <string>

namespace halvenport {

class ServiceNotifier {
 public:
  using Clock = std::chrono::steady_clock;

  // Reads $NOTIFY_SOCKET and the watchdog's interval ($WATCHDOG_USEC).
  ServiceNotifier();

  bool Enabled() const { return enabled_; }

  void Ready(int connections, int servers);
  void Reloading();
  void Reloaded();
  void Stopping();
  // Called at every tick of the registry: sends WATCHDOG=1 every half
  // watchdog interval, and STATUS= when the counts changed, at most once
  // a second so that a burst of connections costs a handful of messages.
  void Tick(int connections, int servers);

  static std::string StatusText(int connections, int servers);

 private:
  void Send(const std::string& state);

  bool enabled_ = false;
  bool stopping_ = false;
  Clock::duration watchdogEvery_{};
  Clock::time_point lastWatchdog_{};
  Clock::time_point lastStatus_{};
  int shownConnections_ = -1;
  int shownServers_ = -1;
};

}  // namespace halvenport
