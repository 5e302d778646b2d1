// Requests from connections in mode New: CreateAccount, Login,
// OperatorLogin and ListServers.
#include <vector>

#include "protocol/Frame.h"
#include "protocol/Messages.h"
#include "registry/Registry.h"
#include "text/NameText.h"
#include "text/Text1252.h"

namespace halvenport {
namespace {

constexpr const char* kUntitled = "<untitled>";
constexpr std::size_t kMinUserLength = 3;
constexpr std::size_t kMaxUserLength = 15;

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
  if (!f.wellFormed) return DropConnection(slot);

  // A user name is 3 to 15 letters, digits and underscores.
  const std::string user(Trim(f.user));
  if (!IsNameText(user) || user.size() < kMinUserLength || user.size() > kMaxUserLength ||
      user.find(' ') != std::string::npos) {
    return DropConnection(slot);
  }

  if (!console_->AllowNewAccounts()) {
    SendRaw(slot, fixed::Refused);
    return DropConnection(slot);
  }

  store_.SeekUser(user);
  if (!store_.NoMatch()) {
    SendRaw(slot, fixed::NameTaken);
    return DropConnection(slot);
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

  std::string accepted(1, static_cast<char>(reply::LoginAccepted));
  accepted += kUntitled;
  accepted.push_back('\0');
  SendFrame(slot, accepted);
}

void Registry::Login(int slot, std::string_view payload) {
  ConnectionSlot& s = connections_[slot];
  const LoginFields f = ParseLogin(payload);
  if (!f.wellFormed) return DropConnection(slot);

  // The name is kept exactly as the peer spelled it; the list and the
  // server entries show it so.
  s.User.assign(f.user);

  store_.SeekUser(s.User);
  if (store_.NoMatch()) {
    SendRaw(slot, fixed::Refused);
    return DropConnection(slot);
  }

  const std::string candidate = edition_ == RegistryEdition::Halvenport1
                                    ? std::string(Trim(UpperCase1252(f.field2)))
                                    : UpperCase1252(f.rest);
  if (!store_.CheckPassword(candidate)) {
    SendRaw(slot, fixed::Refused);
    return DropConnection(slot);
  }

  // Only slots in mode Server hold a user name, so this refuses a second
  // login of an account that is already online.
  const std::string wanted = UpperCase1252(s.User);
  for (int other = 1; other <= kSlotCount; ++other) {
    if (other != slot && UpperCase1252(connections_[other].User) == wanted) {
      SendRaw(slot, fixed::AlreadyOnline);
      return DropConnection(slot);
    }
  }

  if (edition_ == RegistryEdition::Halvenport1) s.AuxByte = LoginAuxByte(f);

  s.Name = store_.GetField(TextColumn::Name);
  s.Description = store_.GetField(TextColumn::Description);
  s.Official = store_.GetField(ByteColumn::Official);
  s.UpdateURL = store_.GetField(TextColumn::UpdateURL);

  console_->AppendServer(s.User);
  s.Mode = SlotMode::Server;
  s.AccountBookmark = store_.GetBookmark();

  std::string accepted(1, static_cast<char>(reply::LoginAccepted));
  accepted += s.Name;
  accepted.push_back('\0');
  accepted += s.Description;
  SendFrame(slot, accepted);
}

void Registry::OperatorLogin(int slot, std::string_view payload) {
  const LoginFields f = ParseLogin(payload);
  if (!f.wellFormed) return DropConnection(slot);
  // Unset credentials refuse every operator.
  if (!credentials_.IsSet() ||
      !credentials_.Matches(UpperCase1252(f.user), UpperCase1252(f.rest))) {
    return DropConnection(slot);
  }
  SendRaw(slot, fixed::OperatorAccepted);
  connections_[slot].Mode = SlotMode::Operator;
}

void Registry::ListServers(int slot, std::string_view payload) {
  if (payload.size() != 1) return DropConnection(slot);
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
  if (gathered == 0) return DropConnection(slot);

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
}

}  // namespace halvenport
