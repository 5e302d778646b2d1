/*
 * Sends sd_notify messages at the stages of the registry's life and, between them, from Tick. The
 * constructor decides once, from the environment, whether anything is sent. Ready starts the
 * clocks and records the counts shown, Tick compares against both, and Stopping silences Tick for
 * good.
 */
#include "app/ServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

namespace halvenport {
namespace {

constexpr ServiceNotifier::Clock::duration kStatusEvery = std::chrono::seconds(1);

}  // namespace

ServiceNotifier::ServiceNotifier() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  enabled_ = socket != nullptr && *socket != '\0';
  std::uint64_t usec = 0;
  // Half the interval leaves room for a late tick: 30,000,000 microseconds give a message every 15
  // s. Without a watchdog the pace stays zero, which Tick takes as none.
  if (enabled_ && ::sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    watchdogEvery_ = std::chrono::microseconds(usec / 2);
  }
}

std::string ServiceNotifier::StatusText(int connections, int servers) {
  return std::to_string(connections) + (connections == 1 ? " connection, " : " connections, ") +
         std::to_string(servers) + (servers == 1 ? " game server" : " game servers");
}

void ServiceNotifier::Send(const std::string& state) {
  // A lost message is not worth stopping for: the manager's own timeouts
  // notice a registry that stopped telling.
  ::sd_notify(0, state.c_str());
}

void ServiceNotifier::Ready(int connections, int servers) {
  if (!enabled_) return;
  shownConnections_ = connections;
  shownServers_ = servers;
  lastStatus_ = lastWatchdog_ = Clock::now();
  Send("READY=1\nSTATUS=" + StatusText(connections, servers));
}

void ServiceNotifier::Reloading() {
  if (enabled_) Send("RELOADING=1\nSTATUS=Reloading halvenport.ini and the bans");
}

void ServiceNotifier::Reloaded() {
  if (!enabled_) return;
  // The next tick shows the counts again.
  shownConnections_ = shownServers_ = -1;
  // The time goes back too, or the one-second limit could hold the counts back while the reloading
  // text still stands.
  lastStatus_ = Clock::time_point{};
  Send("READY=1");
}

void ServiceNotifier::Stopping() {
  if (!enabled_ || stopping_) return;
  stopping_ = true;
  Send("STOPPING=1\nSTATUS=Stopping");
}

void ServiceNotifier::Tick(int connections, int servers) {
  if (!enabled_ || stopping_) return;
  const Clock::time_point now = Clock::now();
  if (watchdogEvery_ != Clock::duration{} && now - lastWatchdog_ >= watchdogEvery_) {
    lastWatchdog_ = now;
    Send("WATCHDOG=1");
  }
  // A change within the second is not lost: the shown counts stay as they were, so a later tick
  // still sees the difference and sends the latest numbers.
  if ((connections != shownConnections_ || servers != shownServers_) &&
      now - lastStatus_ >= kStatusEvery) {
    shownConnections_ = connections;
    shownServers_ = servers;
    lastStatus_ = now;
    Send("STATUS=" + StatusText(connections, servers));
  }
}

}  // namespace halvenport
