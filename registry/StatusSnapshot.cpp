#include "registry/StatusSnapshot.h"

#include <algorithm>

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
  if (edition == RegistryEdition::Halvenport1) server.auxByte = s.AuxByte;
  return server;
}

}  // namespace

bool StatusSnapshot::SameContent(const StatusSnapshot& other) const {
  return edition == other.edition && servers == other.servers && connections == other.connections &&
         accessesPerHour == other.accessesPerHour && counts == other.counts &&
         listening == other.listening && storeOpen == other.storeOpen;
}

std::vector<ListedServer> ListedServers(const Registry& registry) {
  const RegistryEdition edition = registry.Edition();
  const bool officialsFirst = edition == RegistryEdition::Halvenport1;
  std::vector<ListedServer> officials;
  std::vector<ListedServer> others;
  for (int i = 1; i <= kSlotCount; ++i) {
    const ConnectionSlot& s = registry.Slot(i);
    if (s.Mode != SlotMode::Server) continue;
    if (officialsFirst && s.Official != 0) {
      officials.push_back(Listed(s, edition));
    } else {
      others.push_back(Listed(s, edition));
    }
  }
  // Each official server goes in front of those gathered before it.
  std::reverse(officials.begin(), officials.end());
  officials.insert(officials.end(), std::make_move_iterator(others.begin()),
                   std::make_move_iterator(others.end()));
  return officials;
}

void StatusPublisher::SetHealth(bool listening, bool storeOpen) {
  listening_ = listening;
  storeOpen_ = storeOpen;
}

void StatusPublisher::Publish(const Registry& registry, const ActivityCounts& counts) {
  auto next = std::make_shared<StatusSnapshot>();
  next->edition = registry.Edition();
  next->servers = ListedServers(registry);
  for (int i = 1; i <= kSlotCount; ++i) {
    const ConnectionSlot& s = registry.Slot(i);
    if (s.InUse) ++next->connections[static_cast<std::size_t>(s.Mode)];
  }
  next->accessesPerHour = registry.AccessesPerHourText();
  next->counts = counts;
  next->listening = listening_;
  next->storeOpen = storeOpen_;
  if (latest_->generation != 0 && next->SameContent(*latest_)) return;
  next->generation = latest_->generation + 1;

  std::shared_ptr<const StatusSnapshot> published = std::move(next);
  std::lock_guard lock(mutex_);
  latest_.swap(published);
  // The old snapshot is released here or by its last reader.
}

std::shared_ptr<const StatusSnapshot> StatusPublisher::Latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

}  // namespace halvenport
