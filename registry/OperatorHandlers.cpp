// Commands from connections in mode Operator. None has a reply; a command
// that cannot be carried out is ignored and the operator stays connected.
#include "protocol/Messages.h"
#include "registry/Registry.h"
#include "text/Text1252.h"

namespace halvenport {
namespace {

// A targeted payload: a user name, one NUL, and an argument of at least
// one byte. The argument runs to the end, further NULs included.
struct Targeted {
  bool wellFormed = false;
  std::string_view name;
  std::string_view argument;
};

Targeted ParseTargeted(std::string_view payload, std::size_t minimumSize) {
  Targeted t;
  const std::size_t nul = payload.find('\0');
  if (payload.size() < minimumSize || nul == std::string_view::npos || nul == 0 ||
      nul + 1 >= payload.size()) {
    return t;
  }
  t.wellFormed = true;
  t.name = payload.substr(0, nul);
  t.argument = payload.substr(nul + 1);
  return t;
}

std::string Message(std::uint8_t code, std::string_view text) {
  std::string message(1, static_cast<char>(code));
  message += text;
  return message;
}

// Runs one of the store's bulk operations for an operator command; false
// when the store failed, which leaves every row as it was and the operator
// connected.
template <typename Operation>
bool StoreCommandDone(Operation operation) {
  try {
    operation();
    return true;
  } catch (const StoreError&) {
    return false;
  }
}

}  // namespace

void Registry::KickServer(int slot, std::string_view payload) {
  // No length test: an empty name matches no game server.
  const int target = FindServerSlot(payload);
  TellOperatorCommand(slot, "KickServer", payload, target != 0);
  if (target != 0) DropConnection(target, DropReason::Kicked);
}

void Registry::MessageServer(int slot, std::string_view payload) {
  const Targeted t = ParseTargeted(payload, 3);
  const int target = t.wellFormed ? FindServerSlot(UpperCase1252(t.name)) : 0;
  TellOperatorCommand(slot, "MessageServer", t.name, target != 0);
  if (target != 0) SendFrame(target, Message(reply::ServerMessage, UpperCase1252(t.argument)));
}

void Registry::MessageAllServers(int slot, std::string_view payload) {
  TellOperatorCommand(slot, "MessageAllServers", {}, !payload.empty());
  if (!payload.empty()) SendToServers(Message(reply::ServerMessage, payload));
}

void Registry::NoOperation(int, std::string_view) {}

void Registry::GrantGod(int slot, std::string_view payload) {
  const Targeted t = ParseTargeted(payload, 4);
  const int target = t.wellFormed ? FindServerSlot(UpperCase1252(t.name)) : 0;
  TellOperatorCommand(slot, "GrantGod", t.name, target != 0);
  if (target == 0) return;
  std::string player(1, kGrantGodMarker);
  player += UpperCase1252(t.argument);
  SendFrame(target, Message(reply::AddGod, player));
}

// Official set here belongs to the connection, not the account: the row
// keeps its own flag, which the next login loads again.
void Registry::MarkOfficial(int slot, std::string_view payload) {
  const Targeted t = ParseTargeted(payload, 3);
  const int target = t.wellFormed ? FindServerSlot(UpperCase1252(t.name)) : 0;
  TellOperatorCommand(slot, "MarkOfficial", t.name, target != 0);
  if (target != 0) connections_[target].Official = 1;
  ListChanged();
}

void Registry::MarkUnofficial(int slot, std::string_view payload) {
  const Targeted t = ParseTargeted(payload, 3);
  const int target = t.wellFormed ? FindServerSlot(UpperCase1252(t.name)) : 0;
  TellOperatorCommand(slot, "MarkUnofficial", t.name, target != 0);
  if (target != 0) connections_[target].Official = 0;
  ListChanged();
}

void Registry::CloseRegistration(int slot, std::string_view) {
  TellOperatorCommand(slot, "CloseRegistration", {}, true);
  console_->SetAllowNewAccounts(false);
}

void Registry::OpenRegistration(int slot, std::string_view) {
  TellOperatorCommand(slot, "OpenRegistration", {}, true);
  console_->SetAllowNewAccounts(true);
}

// Game servers online keep their Official until their next login.
void Registry::ClearOfficialFlags(int slot, std::string_view) {
  TellOperatorCommand(slot, "ClearOfficialFlags", {},
                      StoreCommandDone([this] { store_.ClearAllOfficial(); }));
}

// Game servers online stay connected and listed, their bookmarks now
// reaching no row; a later Login of theirs is refused.
void Registry::DeleteAllAccounts(int slot, std::string_view) {
  TellOperatorCommand(slot, "DeleteAllAccounts", {},
                      StoreCommandDone([this] { store_.DeleteAll(); }));
}

void Registry::TellOperatorCommand(int slot, std::string_view command, std::string_view target,
                                   bool carriedOut) {
  activity_->OperatorCommand(slot, connections_[slot].Address, command, target, carriedOut);
}

}  // namespace halvenport
