// The table of 255 connection slots, numbered 1 to 255. A slot number is a
// connection's identity everywhere in the registry; 0 means none.
//
// Invariants between two events:
//  - a free slot (InUse false) is in mode New with empty User, Name,
//    InputBuffer and Output;
//  - mode Server implies InUse and a non-empty User; mode Operator implies
//    InUse and an empty User;
//  - Socket is valid exactly while InUse is true;
//  - InputBuffer holds at most one incomplete frame, except while the slot
//    waits for a password job (WaitingFor): then it holds every byte
//    received after the request that waits, unhandled.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "accounts/AccountStore.h"
#include "passwords/PasswordJob.h"
#include "registry/SocketLayer.h"
#include "registry/TickClock.h"

namespace halvenport {

constexpr int kSlotCount = 255;
// WaitingFor of a slot whose login request waits for other checks from its
// source to come back before it may start its own.
constexpr PasswordToken kParkedLogin = ~PasswordToken{0};

enum class SlotMode : std::uint8_t { New = 0, Operator = 1, Server = 2 };

struct ConnectionSlot {
  SocketHandle Socket = kInvalidSocket;
  std::string InputBuffer;  // received bytes not yet taken as frames
  bool InUse = false;
  SlotMode Mode = SlotMode::New;
  Tick LastActivity = 0;
  std::string User;  // Server mode only
  std::uint8_t PlayerCount = 0;
  std::string Name;
  std::string Address;  // dotted IPv4 text, fixed at admission
  std::string Description;
  std::string UpdateURL;
  std::uint8_t AuxByte = 0;  // never set or sent by the halvenport edition
  std::uint8_t Official = 0;
  Bookmark AccountBookmark = 0;
  // The password job whose result this connection waits for; 0 for none.
  PasswordToken WaitingFor = 0;
  // Bytes the socket has not yet taken, oldest first. Sending stays
  // fire-and-forget for every caller: what the socket does not take now
  // goes out when it becomes writable, in order.
  std::string Output;
  // Set by a reply that precedes a drop: the drop lets what was sent reach
  // the peer before the connection ends, instead of resetting it.
  bool ReplyBeforeDrop = false;
};

class ConnectionTable {
 public:
  ConnectionSlot& operator[](int slot) { return slots_[static_cast<std::size_t>(slot)]; }
  const ConnectionSlot& operator[](int slot) const {
    return slots_[static_cast<std::size_t>(slot)];
  }

  // The lowest slot in mode Server whose User equals `user` when both are
  // upper-cased; 0 when there is none. A plain scan: the table is small.
  int FindServerSlot(std::string_view user) const;
  // The lowest slot not in use; 0 when all 255 are.
  int FindFreeSlot() const;

 private:
  std::array<ConnectionSlot, kSlotCount + 1> slots_{};  // entry 0 is unused
};

}  // namespace halvenport
