// What the registry shows of itself outside its own protocol: the game
// servers online as a game client sees them, the connection counts, and
// the activity counts. The registry's thread builds a snapshot and
// publishes it; any other thread (the HTTP side) reads the latest one.
// A published snapshot never changes, so a reader holds it as long as it
// likes without delaying the registry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "registry/ActivityCounters.h"
#include "registry/RegistryEdition.h"

namespace halvenport {

class Registry;

// One game server online, with what its ServerEntry tells a game client
// and nothing more. Text is Windows-1252 bytes as the registry holds it.
struct ListedServer {
  std::string user;
  std::string address;
  unsigned players = 0;
  std::string name;
  bool official = false;
  std::string description;
  std::string updateUrl;
  std::optional<std::uint8_t> auxByte;  // the first edition's entries only
  bool operator==(const ListedServer&) const = default;
};

struct StatusSnapshot {
  RegistryEdition edition = RegistryEdition::Halvenport1;
  // In the edition's list order: the first edition's official servers
  // first, in descending slot order, then the others in ascending slot
  // order; the second edition's in plain slot order.
  std::vector<ListedServer> servers;
  std::array<int, 3> connections{};  // slots in use, by SlotMode
  std::string accessesPerHour;       // the figure the status line shows
  ActivityCounts counts;
  bool listening = false;  // the registry's port is open
  bool storeOpen = false;  // the account store is open
  // Rises by one with each snapshot published.
  std::uint64_t generation = 0;

  bool Healthy() const { return listening && storeOpen; }
};

// The game servers online in the edition's list order, as one ListServers
// walk from slot 1 would gather them if no page limit applied.
std::vector<ListedServer> ListedServers(const Registry& registry);

class StatusPublisher {
 public:
  // --- On the registry's thread ---
  // What the program knows of the registry's health; taken up by the next
  // Publish.
  void SetHealth(bool listening, bool storeOpen);
  // Builds a snapshot of `registry` and `counters` and makes it the
  // latest, unless it shows the same as the latest already does. Meant to
  // run once a tick.
  void Publish(const Registry& registry, const ActivityCounts& counts);

  // --- On any thread ---
  // The latest snapshot; an empty one (unhealthy, generation 0) until the
  // first Publish.
  std::shared_ptr<const StatusSnapshot> Latest() const;

 private:
  bool listening_ = false;
  bool storeOpen_ = false;
  // Written only on the registry's thread, under the mutex; that thread
  // also reads it without the lock, as nobody else writes it.
  std::shared_ptr<const StatusSnapshot> latest_ = std::make_shared<const StatusSnapshot>();
  mutable std::mutex mutex_;
};

}  // namespace halvenport
