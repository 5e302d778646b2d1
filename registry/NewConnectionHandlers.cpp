// Requests from connections in mode New: CreateAccount, Login,
// OperatorLogin and ListServers.
#include <chrono>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/Messages.h"
#include "registry/Registry.h"
#include "text/NameText.h"
#include "text/Text1252.h"

namespace halvenport {
namespace {

constexpr const char* kUntitled = "<untitled>";

// Runs a password check and tells the sink how long it took: the hash's
// cost is the longest wait the registry's one thread has.
template <typename Check>
bool TimedCheck(ActivitySink& activity, PasswordCheck kind, Check check) {
  const auto begin = std::chrono::steady_clock::now();
  const bool matched = check();
  activity.PasswordChecked(kind, std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - begin));
  return matched;
}

// The fields of a login payload: a user name, a NUL, and the rest. Well
// formed only when the first NUL has at least one byte on each side.
struct LoginFields {
  bool wellFormed = false;
  std::string_view user;    // before the first NUL
  std::string_view rest;    // everything after the first NUL
  std::string_view field2;  // from the first NUL to the second, or to the end
  bool hasThird = false;    // a second NUL exists
  std::string_view field3;  // after the second NUL
};

LoginFields ParseLogin(std::string_view payload) {
  LoginFields f;
  const std::size_t first = payload.find('\0');
  if (first == std::string_view::npos || first == 0 || first + 1 >= payload.size()) return f;
  f.wellFormed = true;
  f.user = payload.substr(0, first);
  f.rest = payload.substr(first + 1);
  const std::size_t second = f.rest.find('\0');
  f.field2 = f.rest.substr(0, second);
  if (second != std::string_view::npos) {
    f.hasThird = true;
    f.field3 = f.rest.substr(second + 1);
  }
  return f;
}

// The AuxByte a login carries: the first byte of its third field,
// upper-cased; 0 without a third field, or when it is empty or begins with
// a space.
std::uint8_t LoginAuxByte(const LoginFields& f) {
  if (!f.hasThird || f.field3.empty() || f.field3.front() == ' ') return 0;
  return static_cast<std::uint8_t>(UpperCase1252(f.field3.front()));
}

}  // namespace

void Registry::CreateAccount(int slot, std::string_view payload) {
  ConnectionSlot& s = connections_[slot];
  const LoginFields f = ParseLogin(payload);
  const std::string user(f.wellFormed ? Trim(f.user) : std::string_view());
  if (!f.wellFormed || !IsUserName(user)) {
    activity_->AccountCreation(slot, s.Address, user, LoginOutcome::Malformed);
    return DropConnection(slot, DropReason::BadFrame);
  }

  if (!console_->AllowNewAccounts()) {
    activity_->AccountCreation(slot, s.Address, user, LoginOutcome::RegistrationClosed);
    return RefuseLogin(slot, fixed::Refused);
  }

  store_.SeekUser(user);
  if (!store_.NoMatch()) {
    activity_->AccountCreation(slot, s.Address, user, LoginOutcome::NameTaken);
    return RefuseLogin(slot, fixed::NameTaken);
  }

  store_.AddNew();
  store_.SetField(TextColumn::User, user);
  s.User = user;

  // No minimum length: an empty password is accepted and stored.
  const std::string_view passwordField =
      edition_ == RegistryEdition::Halvenport1 ? f.field2 : f.rest;
  const std::string password(Trim(UpperCase1252(passwordField)).substr(0, 15));
  store_.StorePassword(password);

  if (edition_ == RegistryEdition::Halvenport1) s.AuxByte = LoginAuxByte(f);

  s.Name = kUntitled;
  s.Description.clear();
  s.Official = 0;
  s.UpdateURL.clear();
  store_.SetField(TextColumn::Name, s.Name);
  store_.SetField(TextColumn::Description, s.Description);
  store_.SetField(ByteColumn::Official, 0);
  store_.SetField(TextColumn::UpdateURL, s.UpdateURL);

  console_->AppendServer(user);
  s.Mode = SlotMode::Server;

  // After Update the new row need not be current: seek it for its bookmark.
  store_.Update();
  store_.SeekUser(user);
  s.AccountBookmark = store_.GetBookmark();

  activity_->AccountCreation(slot, s.Address, user, LoginOutcome::Accepted);
  std::string accepted(1, static_cast<char>(reply::LoginAccepted));
  accepted += kUntitled;
  accepted.push_back('\0');
  SendFrame(slot, accepted);
}

void Registry::Login(int slot, std::string_view payload) {
  ConnectionSlot& s = connections_[slot];
  const LoginFields f = ParseLogin(payload);
  if (!f.wellFormed) {
    activity_->Login(slot, s.Address, {}, LoginOutcome::Malformed);
    return DropConnection(slot, DropReason::BadFrame);
  }
  if (LoginThrottled(slot, LoginKind::Login, f.user)) return;

  // The name is kept exactly as the peer spelled it; the list and the
  // server entries show it so.
  s.User.assign(f.user);

  store_.SeekUser(s.User);
  if (store_.NoMatch()) {
    activity_->Login(slot, s.Address, s.User, LoginOutcome::NoAccount);
    return RefuseLogin(slot, fixed::Refused);
  }

  const std::string candidate = edition_ == RegistryEdition::Halvenport1
                                    ? std::string(Trim(UpperCase1252(f.field2)))
                                    : UpperCase1252(f.rest);
  if (!TimedCheck(*activity_, PasswordCheck::Login,
                  [&] { return store_.CheckPassword(candidate); })) {
    activity_->Login(slot, s.Address, s.User, LoginOutcome::WrongPassword);
    return RefuseLogin(slot, fixed::Refused);
  }

  // Only slots in mode Server hold a user name, so this refuses a second
  // login of an account that is already online.
  if (FindServerSlot(s.User) != 0) {
    activity_->Login(slot, s.Address, s.User, LoginOutcome::AlreadyOnline);
    return RefuseLogin(slot, fixed::AlreadyOnline);
  }

  if (edition_ == RegistryEdition::Halvenport1) s.AuxByte = LoginAuxByte(f);

  s.Name = store_.GetField(TextColumn::Name);
  s.Description = store_.GetField(TextColumn::Description);
  s.Official = store_.GetField(ByteColumn::Official);
  s.UpdateURL = store_.GetField(TextColumn::UpdateURL);

  console_->AppendServer(s.User);
  s.Mode = SlotMode::Server;
  s.AccountBookmark = store_.GetBookmark();

  activity_->Login(slot, s.Address, s.User, LoginOutcome::Accepted);
  std::string accepted(1, static_cast<char>(reply::LoginAccepted));
  accepted += s.Name;
  accepted.push_back('\0');
  accepted += s.Description;
  SendFrame(slot, accepted);
}

void Registry::OperatorLogin(int slot, std::string_view payload) {
  const std::string& address = connections_[slot].Address;
  const LoginFields f = ParseLogin(payload);
  if (f.wellFormed && LoginThrottled(slot, LoginKind::OperatorLogin, f.user)) return;
  // Every refusal drops without a reply. Unset credentials refuse every
  // operator; a wrong user name costs no hash check.
  LoginOutcome outcome = LoginOutcome::Accepted;
  if (!f.wellFormed) {
    outcome = LoginOutcome::Malformed;
  } else if (!credentials_.IsSet()) {
    outcome = LoginOutcome::NotConfigured;
  } else if (UpperCase1252(f.user) != credentials_.User()) {
    outcome = LoginOutcome::WrongUser;
  } else if (!TimedCheck(*activity_, PasswordCheck::Operator, [&] {
               return credentials_.Matches(UpperCase1252(f.user), UpperCase1252(f.rest));
             })) {
    outcome = LoginOutcome::WrongPassword;
  }
  activity_->OperatorLogin(slot, address, outcome);
  if (outcome != LoginOutcome::Accepted) {
    return DropConnection(
        slot, outcome == LoginOutcome::Malformed ? DropReason::BadFrame : DropReason::Refused);
  }
  SendRaw(slot, fixed::OperatorAccepted);
  connections_[slot].Mode = SlotMode::Operator;
}

void Registry::RefuseLogin(int slot, std::string_view reply) {
  SendRaw(slot, reply);
  DropConnection(slot, DropReason::Refused);
}

void Registry::ListServers(int slot, std::string_view payload) {
  if (payload.size() != 1) return DropConnection(slot, DropReason::BadFrame);
  const int start = static_cast<unsigned char>(payload.front());
  if (start == 0) return;  // no reply; the connection stays

  // The first edition puts official servers in front, each new one before
  // those gathered so far (so in descending slot order), and the others
  // behind in ascending order. The 1024-byte limit is tested before an
  // entry is added, so a reply may exceed it by its last entry.
  const bool officialsFirst = edition_ == RegistryEdition::Halvenport1;
  std::vector<std::string> officials;
  std::string others;
  std::size_t gathered = 0;
  int leftOut = 0;
  for (int i = start; i <= kSlotCount; ++i) {
    const ConnectionSlot& server = connections_[i];
    if (server.Mode != SlotMode::Server) continue;
    if (gathered >= kListReplyLimit) {
      leftOut = i;
      break;
    }
    std::string entry = Frame(ServerEntry(server));
    gathered += entry.size();
    if (officialsFirst && server.Official != 0) {
      officials.push_back(std::move(entry));
    } else {
      others += entry;
    }
  }
  // Nothing to list: the client learns it from the close.
  if (gathered == 0) return DropConnection(slot, DropReason::NothingListed);

  std::string reply;
  reply.reserve(gathered + 5);
  for (auto it = officials.rbegin(); it != officials.rend(); ++it) reply += *it;
  reply += others;
  if (leftOut == 0) {
    reply += fixed::ListEnd;
  } else {
    reply += fixed::ListMorePrefix;
    reply.push_back(static_cast<char>(leftOut));
  }
  SendRaw(slot, reply);
  activity_->ListServed(slot);
}

}  // namespace halvenport
