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
  activityOut_.Add(loginOutcomes_);
  SetPeerLimits(PeerLimits());
  BuildDispatchTable();
}

void Registry::AttachConsole(ConsoleView* console) {
  console_ = console != nullptr ? console : &nullConsole_;
}

void Registry::AttachActivity(ActivitySink* activity) {
  activityOut_.Clear();
  activityOut_.Add(loginOutcomes_);
  if (activity != nullptr) activityOut_.Add(*activity);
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
  if (!s.InUse) return;
  activity_->Dropped(slot, s.Address, s.Mode == SlotMode::Server ? s.User : std::string(), reason);

  --connectedCount_;
  ShowConnectedCount();

  if (s.Socket != kInvalidSocket) {
    sockets_.Close(s.Socket);
    s.Socket = kInvalidSocket;
  }
  s.Output.clear();
  ForgetPasswordWait(s);

  if (s.Mode == SlotMode::Server) {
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
  passwordWaits_.clear();
  for (int slot = 1; slot <= kSlotCount; ++slot) connections_[slot].WaitingFor = 0;
  for (int slot = 1; slot <= kSlotCount; ++slot) DropConnection(slot, DropReason::Shutdown);
}

std::string Registry::ServerEntry(const ConnectionSlot& s) const {
  std::string entry;
  entry.reserve(64 + s.User.size() + s.Name.size() + s.Description.size() + s.UpdateURL.size());
  entry.push_back(static_cast<char>(reply::ServerEntry));
  entry += s.User;
  entry.push_back('\0');
  entry += s.Address;
  entry.push_back('\0');
  entry += '[';
  entry += std::to_string(s.PlayerCount);
  entry += "] ";
  entry += s.Name;
  entry.push_back('\0');
  entry += s.Official != 0 ? "Official Server: " : "Unofficial Server: ";
  entry += s.Description;
  entry.push_back('\0');
  entry += s.UpdateURL;
  if (edition_ == RegistryEdition::Halvenport1) {
    entry.push_back('\0');
    entry.push_back(static_cast<char>(s.AuxByte));
  }
  return entry;
}

}  // namespace halvenport
