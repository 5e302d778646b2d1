// Admission of new connections (with the eviction that makes room in a
// full table), the accesses-per-hour figure, and bans.
#include <algorithm>
#include <cstdint>

#include "protocol/Messages.h"
#include "registry/Registry.h"

namespace halvenport {

void Registry::AdmitConnection() {
  int slot = FindFreeSlot();
  if (slot == 0 && !limits_.eviction) {
    // Refusal: the peer learns why, then the socket closes. Nothing is
    // counted and no slot changes.
    const SocketHandle refused = sockets_.Accept();
    if (refused == kInvalidSocket) return;
    return RefuseWhileFull(refused, sockets_.PeerAddressText(refused));
  }

  const SocketHandle socket = sockets_.Accept();
  if (socket == kInvalidSocket) return;

  std::string address = sockets_.PeerAddressText(socket);
  // A peer on this machine is recorded under the machine's own address, as
  // other peers would reach it.
  if (address == "127.0.0.1") address = sockets_.LocalAddressText();

  // Every slot in use: a connection that never logged in may have to make
  // room (ChooseEviction says which), or else the newcomer is refused.
  const Tick now = clock_.Now();
  const bool evicting = slot == 0;
  if (evicting) {
    slot = ChooseEviction(connections_, history_, address, now, limits_.evictionGrace);
    if (slot == 0) return RefuseWhileFull(socket, address);
  }

  if (RefusedByBan(address)) {
    activity_->ConnectionRefused(address, RefusalReason::Banned);
    sockets_.Close(socket);
    return;
  }
  if (evicting) {
    const std::string evicted = connections_[slot].Address;
    DropConnection(slot, DropReason::Evicted);
    TellDefence(Defence::Evicted, evicted);
  }
  if (!sockets_.Register(socket, slot)) {
    activity_->ConnectionRefused(address, RefusalReason::NotWatched);
    sockets_.Close(socket);
    return;
  }

  RecordAccess(now);

  ConnectionSlot& s = connections_[slot];
  s.Socket = socket;
  s.InUse = true;
  s.Mode = SlotMode::New;
  s.InputBuffer.clear();
  s.Output.clear();
  s.ReplyBeforeDrop = false;
  s.PlayerCount = 0;
  s.LastActivity = static_cast<Tick>(now - 50);
  s.Address = std::move(address);
  history_[slot] = SlotHistory{now, false};

  ++connectedCount_;
  ShowConnectedCount();
  activity_->ConnectionAdmitted(slot, s.Address);
}

void Registry::RefuseWhileFull(SocketHandle socket, const std::string& address) {
  sockets_.Send(socket, fixed::RegistryFull.data(), fixed::RegistryFull.size());
  activity_->ConnectionRefused(address, RefusalReason::RegistryFull);
  TellDefence(Defence::RefusedWhileFull, address);
  sockets_.CloseAfterOutput(socket);
}

void Registry::RecordAccess(Tick now) {
  accessCount_ = std::min(accessCount_ + 1, kAccessHistorySize);
  std::copy(accessHistory_.begin() + 1, accessHistory_.end(), accessHistory_.begin());
  accessHistory_.back() = now;
  console_->SetStatus(AccessesPerHourText());
}

std::string Registry::AccessesPerHourText() const {
  // The span from the oldest to the newest entry, modulo 2^32. A span of
  // 0 ms (admissions within the tick of the start, or 100 within one tick)
  // has no rate; it is shown as if it were 1 ms, the smallest span the
  // clock can tell, which keeps the figure a number and the largest one.
  Tick span = TicksBetween(accessHistory_.front(), accessHistory_.back());
  if (span == 0) span = 1;
  const std::uint64_t perHour = static_cast<std::uint64_t>(accessCount_) * 3600000u / span;
  return "Accesses/Hour = " + std::to_string(perHour);
}

void Registry::LoadBans() {
  for (const AccountStore::BanRow& row : store_.LoadBans()) {
    if (row.number < 1 || row.number > kBanCount) continue;
    bans_[row.number].Pattern = row.ipMask;
    bans_[row.number].UnbanDay = row.unbanDate;
  }
}

// A ban in force refuses the connection. A lapsed ban met on the way is
// lifted: its entry is emptied and its row deleted, and the next matching
// entry, if any, is looked at.
bool Registry::RefusedByBan(const std::string& address) {
  for (int number = bans_.FindBan(address); number != 0; number = bans_.FindBan(address)) {
    if (today_() < bans_[number].UnbanDay) return true;
    bans_[number].Pattern.clear();
    try {
      store_.SeekBan(number);
      if (!store_.BanNoMatch()) store_.DeleteBan();
    } catch (const StoreError&) {
      // The entry is lifted for this run all the same; the row is tried
      // again at the next start.
    }
  }
  return false;
}

}  // namespace halvenport
