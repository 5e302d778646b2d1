// The commands of the operator console, as the registry carries them out.
#include "protocol/Messages.h"
#include "registry/Registry.h"

namespace halvenport {
namespace {

// Text beyond 65534 bytes is cut without notice, so that with the code byte the message never
// exceeds the 65535 bytes of a frame.
std::string Message(std::uint8_t code, std::string_view text) {
  std::string message(1, static_cast<char>(code));
  message += text.substr(0, static_cast<std::size_t>(kMaxMessageText));
  return message;
}

}  // namespace

bool Registry::SendServerMessage(std::string_view user, std::string_view text) {
  const int slot = FindServerSlot(user);
  // Recorded before the slot is tested, so a command to a server that is not online is logged too.
  activity_->ConsoleAction("ServerMessage", user);
  if (slot == 0) return false;
  SendFrame(slot, Message(reply::ServerMessage, text));
  return true;
}

void Registry::SendServerMessageToAll(std::string_view text) {
  activity_->ConsoleAction("ServerMessage to all", {});
  SendToServers(Message(reply::ServerMessage, text));
}

bool Registry::SendAddGod(std::string_view user, std::string_view player) {
  const int slot = FindServerSlot(user);
  activity_->ConsoleAction("AddGod", user);
  if (slot == 0) return false;
  // The console's form carries the player name straight after the code,
  // without the marker byte of an operator's GrantGod.
  SendFrame(slot, Message(reply::AddGod, player));
  return true;
}

bool Registry::DisconnectServer(std::string_view user) {
  // Drops one connection only, the lowest slot under this name; DisconnectAccount takes them all.
  const int slot = FindServerSlot(user);
  activity_->ConsoleAction("Disconnect", user);
  if (slot == 0) return false;
  DropConnection(slot, DropReason::Console);
  return true;
}

void Registry::DisconnectAccount(std::string_view user) {
  // Searches again after each drop, as several slots may be logged in on one account. The loop
  // ends only because a dropped slot is no longer in mode Server.
  for (int slot = FindServerSlot(user); slot != 0; slot = FindServerSlot(user)) {
    DropConnection(slot, DropReason::Console);
  }
}

// The strings are copied out of the slot, so the result stays valid after the server leaves and
// its slot is reused.
std::optional<ServerDetails> Registry::DetailsOf(std::string_view user) const {
  const int slot = FindServerSlot(user);
  if (slot == 0) return std::nullopt;
  const ConnectionSlot& s = connections_[slot];
  return ServerDetails{s.User, s.Name, s.Description, s.Address, s.PlayerCount, s.Official != 0};
}

}  // namespace halvenport
