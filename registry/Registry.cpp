/*
 * Sets up the registry's starting state, maps each slot mode and request code to its handler,
 * takes connections down, and writes the game-server entries of the list reply. The dispatch table
 * is built once, in the constructor, from the edition, and an entry left null means the code is
 * not accepted in that mode. Connections end in DropConnection, which tells the sinks and
 * operators while the slot still holds its mode and user, and only then frees it. Entry frames are
 * measured first and appended second, so the size and append functions have to agree byte for
 * byte.
 */
#include "registry/Registry.h"

#include "protocol/Messages.h"

namespace halvenport {

Registry::Registry(RegistryEdition edition, SocketLayer& sockets, TickClock& clock,
                   AccountStore& store, PasswordWork& passwords, OperatorCredentials credentials,
                   Tick startTick)
    : edition_(edition),
      sockets_(sockets),
      clock_(clock),
      store_(store),
      passwords_(passwords),
      credentials_(std::move(credentials)),
      today_(TodayDayNumber) {
  accessHistory_.fill(startTick);
  lastTidy_ = startTick;
  // Puts the PeerLimits defaults in force, so the defences have their limits before the first
  // connection.
  SetPeerLimits(PeerLimits());
  BuildDispatchTable();
}

void Registry::AttachConsole(ConsoleView* console) {
  // The pointer is never null, so callers use it without a check. Only the pointer changes here: a
  // newly attached view is not sent the servers already online.
  console_ = console != nullptr ? console : &nullConsole_;
}

void Registry::AttachActivity(ActivitySink* activity) {
  activity_ = activity != nullptr ? activity : &nullActivity_;
}

// The dispatch rule: (mode, code) -> handler. A code left empty here drops
// the connection, in one place (HandleFrame).
void Registry::BuildDispatchTable() {
  auto& newSlot = dispatch_[static_cast<std::size_t>(SlotMode::New)];
  auto& operatorSlot = dispatch_[static_cast<std::size_t>(SlotMode::Operator)];
  auto& serverSlot = dispatch_[static_cast<std::size_t>(SlotMode::Server)];

  newSlot[request::CreateAccount] = &Registry::CreateAccount;
  newSlot[request::Login] = &Registry::Login;
  newSlot[request::OperatorLogin] = &Registry::OperatorLogin;
  newSlot[request::ListServers] = &Registry::ListServers;

  operatorSlot[request::KickServer] = &Registry::KickServer;
  operatorSlot[request::MessageServer] = &Registry::MessageServer;
  operatorSlot[request::MessageAllServers] = &Registry::MessageAllServers;
  operatorSlot[request::NoOperation] = &Registry::NoOperation;
  operatorSlot[request::GrantGod] = &Registry::GrantGod;

  serverSlot[request::SetServerInfo] = &Registry::SetServerInfo;
  serverSlot[request::SetPassword] = &Registry::SetPassword;
  serverSlot[request::SetPlayerCount] = &Registry::SetPlayerCount;

  // Only the first edition knows these.
  if (edition_ == RegistryEdition::Halvenport1) {
    // In any other edition these entries stay null, so sending one of these codes drops the
    // sender.
    operatorSlot[request::MarkOfficial] = &Registry::MarkOfficial;
    operatorSlot[request::MarkUnofficial] = &Registry::MarkUnofficial;
    operatorSlot[request::CloseRegistration] = &Registry::CloseRegistration;
    operatorSlot[request::OpenRegistration] = &Registry::OpenRegistration;
    operatorSlot[request::ClearOfficialFlags] = &Registry::ClearOfficialFlags;
    operatorSlot[request::DeleteAllAccounts] = &Registry::DeleteAllAccounts;
    serverSlot[request::SetAuxByte] = &Registry::SetAuxByte;
  }

  for (auto& modeTable : dispatch_) modeTable[request::KeepAlive] = &Registry::KeepAlive;
}

void Registry::ShowConnectedCount() {
  console_->SetCaption(std::string(kRegistryTitle) + " [" + std::to_string(connectedCount_) + "]");
}

void Registry::DropConnection(int slot, DropReason reason) {
  ConnectionSlot& s = connections_[slot];
  // A repeated drop of the same slot ends here, which keeps connectedCount_ from being lowered
  // twice for one connection.
  if (!s.InUse) return;
  activity_->Dropped(slot, s.Address, s.Mode == SlotMode::Server ? s.User : std::string(), reason);

  --connectedCount_;
  ShowConnectedCount();

  if (s.Socket != kInvalidSocket) {
    // A plain Close could lose a refusal just sent; this flag asks for the socket to end after its
    // output.
    if (s.ReplyBeforeDrop) {
      sockets_.CloseAfterOutput(s.Socket);
    } else {
      sockets_.Close(s.Socket);
    }
    s.Socket = kInvalidSocket;
  }
  s.Output.clear();
  ForgetPasswordWait(s);
  s.ReplyBeforeDrop = false;

  // Needs Mode and User as they were, so it runs before the resets below. The leaving slot is
  // still in mode Server and therefore gets no copy of the operators' message.
  if (s.Mode == SlotMode::Server) {
    ListChanged();
    std::string gone(1, static_cast<char>(reply::ServerGone));
    gone += s.User;
    SendToOperators(gone);
    console_->RemoveServer(s.User);
  }

  s.InUse = false;
  s.InputBuffer.clear();
  s.User.clear();
  s.Name.clear();
  s.Mode = SlotMode::New;
}

void Registry::DropAllConnections() {
  // Emptying the waits and every WaitingFor before the first drop also abandons SetPassword
  // writes, which an ordinary drop lets finish.
  passwordWaits_.clear();
  for (int slot = 1; slot <= kSlotCount; ++slot) connections_[slot].WaitingFor = 0;
  for (int slot = 1; slot <= kSlotCount; ++slot) DropConnection(slot, DropReason::Shutdown);
}

std::string Registry::ServerEntry(const ConnectionSlot& s) const {
  std::string frame;
  AppendServerEntry(frame, s);
  // Cuts off the two length bytes, leaving code and payload.
  return frame.substr(2);
}

namespace {

constexpr std::string_view kOfficialServer = "Official Server: ";
constexpr std::string_view kUnofficialServer = "Unofficial Server: ";

// The decimal digits of a player count, without leading zeros.
std::size_t DigitCount(std::uint8_t n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

}  // namespace

// Example for the first edition: a 3-byte user, 7-byte address, count 42, 4-byte name, unofficial,
// with empty description and URL, gives 47 bytes, so the prefix says 45. A field added to
// AppendServerEntry must be added here too, or the prefix will be wrong.
std::size_t Registry::ServerEntryFrameSize(const ConnectionSlot& s) const {
  // Length prefix, code, "[n] ", four NULs, the official text; the
  // first edition adds a NUL and the AuxByte.
  return 2 + 1 + s.User.size() + 1 + s.Address.size() + 1 + 1 + DigitCount(s.PlayerCount) + 2 +
         s.Name.size() + 1 + (s.Official != 0 ? kOfficialServer : kUnofficialServer).size() +
         s.Description.size() + 1 + s.UpdateURL.size() +
         (edition_ == RegistryEdition::Halvenport1 ? 2 : 0);
}

// Appends in place: no text is built on the way, so a reply whose storage
// is reused costs no allocation per entry.
void Registry::AppendServerEntry(std::string& out, const ConnectionSlot& s) const {
  // The length leaves out its own two bytes and goes high byte first: 300 is sent as 1, 44.
  const auto length = static_cast<unsigned>(ServerEntryFrameSize(s) - 2);
  out.push_back(static_cast<char>((length >> 8) & 0xFF));
  out.push_back(static_cast<char>(length & 0xFF));
  out.push_back(static_cast<char>(reply::ServerEntry));
  out += s.User;
  out.push_back('\0');
  out += s.Address;
  out.push_back('\0');
  out.push_back('[');
  char digits[3];
  std::size_t n = DigitCount(s.PlayerCount);
  // Fills from the last digit back: 205 stores 5, 0, 2 into places 2, 1, 0. The loop counts
  // places, not the remaining value, so a count of 0 still gives one digit.
  for (unsigned v = s.PlayerCount, i = static_cast<unsigned>(n); i > 0; v /= 10) {
    digits[--i] = static_cast<char>('0' + v % 10);
  }
  out.append(digits, n);
  out += "] ";
  out += s.Name;
  out.push_back('\0');
  out += s.Official != 0 ? kOfficialServer : kUnofficialServer;
  out += s.Description;
  out.push_back('\0');
  out += s.UpdateURL;
  // The URL has no NUL of its own in other editions, and the AuxByte may itself be 0, so the frame
  // length marks the end of the entry.
  if (edition_ == RegistryEdition::Halvenport1) {
    out.push_back('\0');
    out.push_back(static_cast<char>(s.AuxByte));
  }
}

}  // namespace halvenport
