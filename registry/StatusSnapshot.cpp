/*
 * Turns the registry's slots into the server list and counts that other threads read. ListOrder
 * picks and orders the slots, and Listed copies one slot into an entry that no longer depends on
 * the registry. Publish uses the same order to compare the slots with the latest snapshot through
 * Shows, and copies them only when something differs. The mutex covers just the exchange of the
 * pointer in Publish and its copying in Latest, so building a snapshot holds up no reader.
 */
#include "registry/StatusSnapshot.h"

#include <array>

#include "registry/Registry.h"

namespace halvenport {
namespace {

ListedServer Listed(const ConnectionSlot& s, RegistryEdition edition) {
  ListedServer server;
  server.user = s.User;
  server.address = s.Address;
  server.players = s.PlayerCount;
  server.name = s.Name;
  server.official = s.Official != 0;
  server.description = s.Description;
  server.updateUrl = s.UpdateURL;
  // Left empty in the other edition, which tells "no such value" apart from a value of 0.
  if (edition == RegistryEdition::Halvenport1) server.auxByte = s.AuxByte;
  return server;
}

// The slots of the game servers online, in the edition's list order.
// Fills `order` and gives how many there are.
int ListOrder(const Registry& registry, std::array<int, kSlotCount>& order) {
  // With officials in slots 2 and 7 and another server in slot 4, Halvenport1 gives 7, 2, 4 and
  // Halvenport gives 2, 4, 7.
  const bool officialsFirst = registry.Edition() == RegistryEdition::Halvenport1;
  int count = 0;
  if (officialsFirst) {
    // Each official server goes in front of those gathered before it.
    for (int i = kSlotCount; i >= 1; --i) {
      const ConnectionSlot& s = registry.Slot(i);
      if (s.Mode == SlotMode::Server && s.Official != 0) order[count++] = i;
    }
  }
  for (int i = 1; i <= kSlotCount; ++i) {
    const ConnectionSlot& s = registry.Slot(i);
    // Officials taken by the first loop are passed over here, so a slot is entered at most once
    // and `order` cannot overflow.
    if (s.Mode == SlotMode::Server && !(officialsFirst && s.Official != 0)) order[count++] = i;
  }
  return count;
}

// Compares a listed entry with its slot field by field, without copying text. It must cover the
// same fields as Listed: one filled there but not compared here could change without a new
// snapshot being published.
bool Shows(const ListedServer& server, const ConnectionSlot& s, RegistryEdition edition) {
  return server.user == s.User && server.address == s.Address && server.players == s.PlayerCount &&
         server.name == s.Name && server.official == (s.Official != 0) &&
         server.description == s.Description && server.updateUrl == s.UpdateURL &&
         server.auxByte == (edition == RegistryEdition::Halvenport1
                                ? std::optional<std::uint8_t>(s.AuxByte)
                                : std::nullopt);
}

std::array<int, 3> ConnectionsByMode(const Registry& registry) {
  std::array<int, 3> connections{};
  for (int i = 1; i <= kSlotCount; ++i) {
    const ConnectionSlot& s = registry.Slot(i);
    // The mode's numeric value is the index, so the array needs a place for each mode a slot in
    // use can have.
    if (s.InUse) ++connections[static_cast<std::size_t>(s.Mode)];
  }
  return connections;
}

}  // namespace

std::vector<ListedServer> ListedServers(const Registry& registry) {
  std::array<int, kSlotCount> order{};
  const int count = ListOrder(registry, order);
  std::vector<ListedServer> servers;
  servers.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    servers.push_back(Listed(registry.Slot(order[i]), registry.Edition()));
  return servers;
}

void StatusPublisher::SetHealth(bool listening, bool storeOpen) {
  listening_ = listening;
  storeOpen_ = storeOpen;
}

void StatusPublisher::Publish(const Registry& registry, const ActivityCounts& counts) {
  // Most ticks change nothing: that is found by comparing the table with
  // the latest snapshot in place, without building a new one.
  const StatusSnapshot& latest = *latest_;
  const RegistryEdition edition = registry.Edition();
  std::array<int, kSlotCount> order{};
  const int count = ListOrder(registry, order);
  const std::array<int, 3> connections = ConnectionsByMode(registry);
  std::string accessesPerHour = registry.AccessesPerHourText();
  // Generation 0 marks the empty snapshot made at construction, so the first Publish goes through
  // even when there is nothing to list. The size test also keeps the index into `latest.servers`
  // below within range.
  bool same = latest.generation != 0 && latest.edition == edition &&
              latest.servers.size() == static_cast<std::size_t>(count) &&
              latest.connections == connections && latest.accessesPerHour == accessesPerHour &&
              latest.counts == counts && latest.listening == listening_ &&
              latest.storeOpen == storeOpen_;
  for (int i = 0; same && i < count; ++i) {
    same = Shows(latest.servers[static_cast<std::size_t>(i)], registry.Slot(order[i]), edition);
  }
  if (same) return;

  auto next = std::make_shared<StatusSnapshot>();
  next->edition = edition;
  next->servers.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) next->servers.push_back(Listed(registry.Slot(order[i]), edition));
  next->connections = connections;
  next->accessesPerHour = std::move(accessesPerHour);
  next->counts = counts;
  next->listening = listening_;
  next->storeOpen = storeOpen_;
  next->generation = latest.generation + 1;

  // Declared before the lock and so destroyed after it: the swap leaves the old snapshot here, and
  // if no reader holds it, its strings are freed with the mutex already released.
  std::shared_ptr<const StatusSnapshot> published = std::move(next);
  std::lock_guard lock(mutex_);
  latest_.swap(published);
  // The old snapshot is released here or by its last reader.
}

std::shared_ptr<const StatusSnapshot> StatusPublisher::Latest() const {
  // The returned copy is made while the lock is held; from then on the caller's own reference
  // keeps the snapshot alive.
  std::lock_guard lock(mutex_);
  return latest_;
}

}  // namespace halvenport
