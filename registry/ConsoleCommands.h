// What the operator console asks of the registry: the commands of the main
// window and the account list, each naming a game server by its user name
// in any letter case. The console builds no frame and touches no slot; the
// registry looks the server up afresh for every command, since a modal box
// may have let it leave meanwhile. The Registry implements it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvenport {

class AccountStore;

// What the console's server details show of a game server online.
struct ServerDetails {
  std::string User;
  std::string Name;
  std::string Description;
  std::string Address;
  std::uint8_t PlayerCount = 0;
  bool Official = false;
};

class ConsoleCommands {
 public:
  virtual ~ConsoleCommands() = default;

  // A ServerMessage with `text` (1252 bytes, at most what one frame holds)
  // to the game server `user`. False when it is not online.
  virtual bool SendServerMessage(std::string_view user, std::string_view text) = 0;
  // A ServerMessage with `text` to every game server, in slot order.
  virtual void SendServerMessageToAll(std::string_view text) = 0;
  // An AddGod request with the player name `player`, as typed, to `user`.
  // False when it is not online.
  virtual bool SendAddGod(std::string_view user, std::string_view player) = 0;
  // Drops the game server `user`. False when it is not online.
  virtual bool DisconnectServer(std::string_view user) = 0;
  // Drops every game server logged in on the account `user`, before the
  // account is deleted.
  virtual void DisconnectAccount(std::string_view user) = 0;
  // The details of the game server `user`, or nothing when it is not online.
  virtual std::optional<ServerDetails> DetailsOf(std::string_view user) const = 0;
  // One sweep of liveness supervision: the Timer event of ClientTimer.
  virtual void LivenessSweep() = 0;
  // The account store, for the account dialogs.
  virtual AccountStore& Store() = 0;
};

// The longest text one ServerMessage or AddGod frame can carry: a frame
// holds at most 65535 bytes, the message code included.
inline constexpr int kMaxMessageText = 65534;

}  // namespace halvenport
