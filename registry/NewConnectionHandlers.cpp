// Requests from connections in mode New: CreateAccount, Login,
// OperatorLogin and ListServers.
#include <chrono>
#include <vector>

#include "passwords/PasswordHash.h"
#include "protocol/Frame.h"
#include "protocol/Messages.h"
#include "registry/Registry.h"
#include "text/NameText.h"
#include "text/Text1252.h"

namespace halvenport {
namespace {

constexpr const char* kUntitled = "<untitled>";

// How long a password check took, from its submission to its result: the
// hash's cost, and the time it waited for a free worker.
std::chrono::microseconds SinceSubmitted(std::chrono::steady_clock::time_point submitted) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               submitted);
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

  if (CreationRefused(slot, user)) return;

  // No minimum length: an empty password is accepted and stored.
  const std::string_view passwordField =
      edition_ == RegistryEdition::Halvenport1 ? f.field2 : f.rest;
  PasswordWait wait;
  wait.request = PasswordWait::Request::CreateAccount;
  wait.slot = slot;
  wait.user = user;
  if (edition_ == RegistryEdition::Halvenport1) wait.auxByte = LoginAuxByte(f);
  std::string password(Trim(UpperCase1252(passwordField)).substr(0, 15));
  SubmitPassword(PasswordJob::Kind::Hash, std::move(password), {}, std::move(wait));
}

// The account is added when its hash is back, so what was tested before
// the hash is tested again as things stand now.
void Registry::FinishCreateAccount(PasswordWait& wait, const PasswordJobResult& result) {
  const int slot = wait.slot;
  ConnectionSlot& s = connections_[slot];
  const std::string& user = wait.user;
  if (CreationRefused(slot, user)) return;

  store_.AddNew();
  store_.SetField(TextColumn::User, user);
  s.User = user;
  store_.SetPasswordForm(result.storedForm);
  if (edition_ == RegistryEdition::Halvenport1) s.AuxByte = wait.auxByte;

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
  ListChanged();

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
    TellLogin(slot, {}, LoginOutcome::Malformed);
    return DropConnection(slot, DropReason::BadFrame);
  }
  if (WaitsForEarlierChecks(slot, LoginKind::Login, f.user)) {
    return ParkLogin(slot, request::Login, payload);
  }
  if (LoginThrottled(slot, LoginKind::Login, f.user)) return;

  // The name is kept exactly as the peer spelled it; the list and the
  // server entries show it so.
  s.User.assign(f.user);

  PasswordWait wait;
  wait.request = PasswordWait::Request::Login;
  wait.slot = slot;
  wait.password = edition_ == RegistryEdition::Halvenport1
                      ? std::string(Trim(UpperCase1252(f.field2)))
                      : UpperCase1252(f.rest);
  if (edition_ == RegistryEdition::Halvenport1) wait.auxByte = LoginAuxByte(f);

  store_.SeekUser(s.User);
  if (store_.NoMatch()) {
    // Refused all the same, but only after a check's time, so that the
    // reply's time does not tell which names have accounts.
    wait.decoy = true;
    wait.refusal = LoginOutcome::NoAccount;
    std::string candidate = wait.password;
    return SubmitPassword(PasswordJob::Kind::Decoy, std::move(candidate), {}, std::move(wait));
  }
  wait.bookmark = store_.GetBookmark();
  wait.checkedForm = store_.GetPasswordForm();
  std::string candidate = wait.password;
  std::string storedForm = wait.checkedForm;
  SubmitPassword(PasswordJob::Kind::Verify, std::move(candidate), std::move(storedForm),
                 std::move(wait));
}

// A refusal stands as checked: it changes nothing but its own connection.
// An acceptance is decided on the row as it is now: the account must
// still exist with the password that was checked, and not be online
// elsewhere.
void Registry::FinishLogin(PasswordWait& wait, const PasswordJobResult& result) {
  const int slot = wait.slot;
  ConnectionSlot& s = connections_[slot];
  if (wait.decoy) {
    TellLogin(slot, s.User, wait.refusal);
    return RefuseLogin(slot, fixed::Refused);
  }
  activity_->PasswordChecked(PasswordCheck::Login, SinceSubmitted(wait.submittedAt));

  store_.SeekUser(s.User);
  if (store_.NoMatch()) {
    // Deleted meanwhile (every account, or this one from the console).
    TellLogin(slot, s.User, LoginOutcome::NoAccount);
    return RefuseLogin(slot, fixed::Refused);
  }
  const Bookmark bookmark = store_.GetBookmark();
  std::string storedForm = store_.GetPasswordForm();
  if (bookmark != wait.bookmark || storedForm != wait.checkedForm ||
      PasswordWritePending(bookmark)) {
    // The row or its password changed meanwhile, or a new password is on
    // its way to it: the answer is for a password that no longer stands.
    // Check again against what the row holds (once the write is done).
    wait.bookmark = bookmark;
    wait.checkedForm = storedForm;
    std::string candidate = wait.password;
    return SubmitPassword(PasswordJob::Kind::Verify, std::move(candidate), std::move(storedForm),
                          std::move(wait));
  }

  if (!result.matched) {
    TellLogin(slot, s.User, LoginOutcome::WrongPassword);
    return RefuseLogin(slot, fixed::Refused);
  }

  // Only slots in mode Server hold a user name, so this refuses a second
  // login of an account that is already online.
  if (FindServerSlot(s.User) != 0) {
    TellLogin(slot, s.User, LoginOutcome::AlreadyOnline);
    return RefuseLogin(slot, fixed::AlreadyOnline);
  }

  if (edition_ == RegistryEdition::Halvenport1) s.AuxByte = wait.auxByte;

  s.Name = store_.GetField(TextColumn::Name);
  s.Description = store_.GetField(TextColumn::Description);
  s.Official = store_.GetField(ByteColumn::Official);
  s.UpdateURL = store_.GetField(TextColumn::UpdateURL);

  console_->AppendServer(s.User);
  s.Mode = SlotMode::Server;
  ListChanged();
  s.AccountBookmark = bookmark;

  TellLogin(slot, s.User, LoginOutcome::Accepted);
  std::string accepted(1, static_cast<char>(reply::LoginAccepted));
  accepted += s.Name;
  accepted.push_back('\0');
  accepted += s.Description;
  SendFrame(slot, accepted);
}

void Registry::OperatorLogin(int slot, std::string_view payload) {
  const LoginFields f = ParseLogin(payload);
  if (f.wellFormed && WaitsForEarlierChecks(slot, LoginKind::OperatorLogin, f.user)) {
    return ParkLogin(slot, request::OperatorLogin, payload);
  }
  if (f.wellFormed && LoginThrottled(slot, LoginKind::OperatorLogin, f.user)) return;
  // Every refusal drops without a reply. Unset credentials refuse every
  // operator at once.
  if (!f.wellFormed) {
    TellOperatorLogin(slot, LoginOutcome::Malformed);
    return DropConnection(slot, DropReason::BadFrame);
  }
  if (!credentials_.IsSet()) {
    TellOperatorLogin(slot, LoginOutcome::NotConfigured);
    return DropConnection(slot, DropReason::Refused);
  }

  // A wrong user name costs a check too, against the decoy, so that the
  // time of the drop does not tell the user name; so does a stored hash
  // this program cannot verify, which matches nothing.
  PasswordWait wait;
  wait.request = PasswordWait::Request::OperatorLogin;
  wait.slot = slot;
  std::string candidate = UpperCase1252(f.rest);
  if (UpperCase1252(f.user) != credentials_.User()) {
    wait.decoy = true;
    wait.refusal = LoginOutcome::WrongUser;
  } else if (!IsUsableHash(credentials_.PasswordHash())) {
    wait.decoy = true;
    wait.refusal = LoginOutcome::WrongPassword;
  }
  if (wait.decoy) {
    return SubmitPassword(PasswordJob::Kind::Decoy, std::move(candidate), {}, std::move(wait));
  }
  SubmitPassword(PasswordJob::Kind::Verify, std::move(candidate), credentials_.PasswordHash(),
                 std::move(wait));
}

void Registry::FinishOperatorLogin(PasswordWait& wait, const PasswordJobResult& result) {
  const int slot = wait.slot;
  if (!wait.decoy) {
    activity_->PasswordChecked(PasswordCheck::Operator, SinceSubmitted(wait.submittedAt));
  }
  if (wait.decoy || !result.matched) {
    TellOperatorLogin(slot, wait.decoy ? wait.refusal : LoginOutcome::WrongPassword);
    return DropConnection(slot, DropReason::Refused);
  }
  TellOperatorLogin(slot, LoginOutcome::Accepted);
  SendRaw(slot, fixed::OperatorAccepted);
  connections_[slot].Mode = SlotMode::Operator;
}

// The tests of a CreateAccount that the registration flag and the store
// decide, in their order: true when the request was refused (told, answered
// and dropped).
bool Registry::CreationRefused(int slot, const std::string& user) {
  const ConnectionSlot& s = connections_[slot];
  if (!console_->AllowNewAccounts()) {
    activity_->AccountCreation(slot, s.Address, user, LoginOutcome::RegistrationClosed);
    RefuseLogin(slot, fixed::Refused);
    return true;
  }
  store_.SeekUser(user);
  if (!store_.NoMatch()) {
    activity_->AccountCreation(slot, s.Address, user, LoginOutcome::NameTaken);
    RefuseLogin(slot, fixed::NameTaken);
    return true;
  }
  return false;
}

void Registry::RefuseLogin(int slot, std::string_view reply) {
  ReplyBeforeDrop(slot, reply);
  DropConnection(slot, DropReason::Refused);
}

void Registry::ListServers(int slot, std::string_view payload) {
  if (payload.size() != 1) return DropConnection(slot, DropReason::BadFrame);
  const int start = static_cast<unsigned char>(payload.front());
  if (start == 0) return;  // no reply; the connection stays

  ListPage& page = listPages_[static_cast<std::size_t>(start)];
  if (page.version != listVersion_) {
    page.empty = !BuildServerList(start, page.reply);
    page.version = listVersion_;
  }
  // Nothing to list: the client learns it from the close.
  if (page.empty) return DropConnection(slot, DropReason::NothingListed);
  SendRaw(slot, page.reply);
  activity_->ListServed(slot);
}

bool Registry::BuildServerList(int start, std::string& reply) const {
  // The first edition puts official servers in front, each new one before
  // those gathered so far (so in descending slot order), and the others
  // behind in ascending order. The 1024-byte limit is tested before an
  // entry is added, so a reply may exceed it by its last entry.
  //
  // First the walk decides which slots go in; then the entries are written
  // straight into `reply` in their final order.
  const bool officialsFirst = edition_ == RegistryEdition::Halvenport1;
  std::size_t gathered = 0;
  int leftOut = 0;
  int last = start - 1;
  for (int i = start; i <= kSlotCount; ++i) {
    const ConnectionSlot& server = connections_[i];
    if (server.Mode != SlotMode::Server) continue;
    if (gathered >= kListReplyLimit) {
      leftOut = i;
      break;
    }
    gathered += ServerEntryFrameSize(server);
    last = i;
  }
  reply.clear();
  if (gathered == 0) return false;

  reply.reserve(gathered + 5);
  auto listed = [this](int i) { return connections_[i].Mode == SlotMode::Server; };
  if (officialsFirst) {
    for (int i = last; i >= start; --i) {
      if (listed(i) && connections_[i].Official != 0) AppendServerEntry(reply, connections_[i]);
    }
  }
  for (int i = start; i <= last; ++i) {
    if (listed(i) && !(officialsFirst && connections_[i].Official != 0)) {
      AppendServerEntry(reply, connections_[i]);
    }
  }
  if (leftOut == 0) {
    reply += fixed::ListEnd;
  } else {
    reply += fixed::ListMorePrefix;
    reply.push_back(static_cast<char>(leftOut));
  }
  return true;
}

}  // namespace halvenport
