// The message catalogue: the codes of every message in both directions,
// and the frames whose bytes are fixed. The same code means different
// messages in the two directions and, outbound, to different kinds of peer;
// a peer tells them apart by its own state.
#pragma once

#include <cstdint>
#include <string_view>

namespace halvenport {

// The registry's TCP port, on every local IPv4 address.
constexpr std::uint16_t kRegistryPort = 5679;

// Peer to registry.
namespace request {
constexpr std::uint8_t CreateAccount = 0;  // New
constexpr std::uint8_t Login = 1;          // New
constexpr std::uint8_t OperatorLogin = 2;  // New
constexpr std::uint8_t ListServers = 3;    // New
constexpr std::uint8_t KickServer = 5;     // Operator
constexpr std::uint8_t MessageServer = 6;  // Operator
constexpr std::uint8_t MessageAllServers = 7;
constexpr std::uint8_t NoOperation = 8;  // Operator: accepted, does nothing
constexpr std::uint8_t GrantGod = 9;
constexpr std::uint8_t MarkOfficial = 10;
constexpr std::uint8_t MarkUnofficial = 11;
constexpr std::uint8_t CloseRegistration = 12;
constexpr std::uint8_t OpenRegistration = 13;
constexpr std::uint8_t ClearOfficialFlags = 14;
constexpr std::uint8_t DeleteAllAccounts = 15;
constexpr std::uint8_t SetServerInfo = 5;   // Server
constexpr std::uint8_t SetPassword = 6;     // Server
constexpr std::uint8_t SetPlayerCount = 7;  // Server
constexpr std::uint8_t SetAuxByte = 8;      // Server
constexpr std::uint8_t KeepAlive = 255;     // every mode
}  // namespace request

// Registry to peer.
namespace reply {
constexpr std::uint8_t LoginAccepted = 0;
constexpr std::uint8_t RegistryFull = 0;
constexpr std::uint8_t NameTaken = 1;
constexpr std::uint8_t AlreadyOnline = 2;
constexpr std::uint8_t Refused = 3;
constexpr std::uint8_t ServerMessage = 4;
constexpr std::uint8_t ServerEntry = 4;
constexpr std::uint8_t AddGod = 5;
constexpr std::uint8_t OperatorAccepted = 5;
constexpr std::uint8_t ServerGone = 6;
constexpr std::uint8_t ListEnd = 255;
constexpr std::uint8_t ListMore = 255;
constexpr std::uint8_t Ping = 255;
}  // namespace reply

// Whole frames whose bytes never change.
namespace fixed {
using namespace std::string_view_literals;
constexpr std::string_view RegistryFull = "\x00\x02\x00\x04"sv;
constexpr std::string_view NameTaken = "\x00\x01\x01"sv;
constexpr std::string_view AlreadyOnline = "\x00\x01\x02"sv;
constexpr std::string_view Refused = "\x00\x01\x03"sv;
constexpr std::string_view OperatorAccepted = "\x00\x01\x05"sv;
constexpr std::string_view ListEnd = "\x00\x02\xFF\x04"sv;
constexpr std::string_view ListMorePrefix = "\x00\x03\xFF\x03"sv;  // then the next slot
constexpr std::string_view Ping = "\x00\x02\xFF\xFF"sv;
}  // namespace fixed

// The byte that stands before the player name in an AddGod relayed from
// GrantGod.
constexpr char kGrantGodMarker = 10;

}  // namespace halvenport
