// Commands from connections in mode Server: the game server keeps its
// entry current. None has a reply.
#include "registry/Registry.h"
#include "text/Text1252.h"

namespace halvenport {
namespace {

constexpr std::size_t kMaxNameLength = 50;
constexpr std::size_t kMaxDescriptionLength = 255;
constexpr std::size_t kMinPasswordLength = 3;
constexpr std::size_t kMaxPasswordLength = 15;

// Makes the slot's account row current. False when the row is gone (all
// accounts were deleted while the server stayed online): the request is
// then ignored and the row is not created again.
bool ReachAccount(AccountStore& store, Bookmark bookmark) {
  try {
    store.SetBookmark(bookmark);
    return true;
  } catch (const StoreError&) {
    return false;
  }
}

}  // namespace

void Registry::SetServerInfo(int slot, std::string_view payload) {
  ConnectionSlot& s = connections_[slot];
  const std::size_t nul = payload.find('\0');
  if (nul == std::string_view::npos) return DropConnection(slot, DropReason::BadFrame);

  // The description keeps any further NULs.
  const std::string_view name = Trim(payload.substr(0, nul));
  const std::string_view description = Trim(payload.substr(nul + 1));
  if (description.size() > kMaxDescriptionLength || name.size() > kMaxNameLength) {
    return DropConnection(slot, DropReason::BadFrame);
  }

  if (!ReachAccount(store_, s.AccountBookmark)) return;
  store_.Edit();
  store_.SetField(TextColumn::Name, name);
  s.Name.assign(name);
  s.Description.assign(description);
  ListChanged();
  store_.SetField(TextColumn::Description, description);
  store_.Update();
}

void Registry::SetPassword(int slot, std::string_view payload) {
  if (payload.size() < kMinPasswordLength || payload.size() > kMaxPasswordLength) return;
  // Not trimmed: every byte counts, spaces and NULs included.
  std::string password = UpperCase1252(payload);
  const Bookmark bookmark = connections_[slot].AccountBookmark;
  if (!ReachAccount(store_, bookmark)) return;
  PasswordWait wait;
  wait.request = PasswordWait::Request::SetPassword;
  wait.slot = slot;
  wait.bookmark = bookmark;
  SubmitPassword(PasswordJob::Kind::Hash, std::move(password), {}, std::move(wait));
}

// Written even when the connection has gone meanwhile: the request was
// taken before it went. A row deleted meanwhile is not created again.
void Registry::FinishSetPassword(PasswordWait& wait, const PasswordJobResult& result) {
  if (!ReachAccount(store_, wait.bookmark)) return;
  store_.Edit();
  store_.SetPasswordForm(result.storedForm);
  store_.Update();
}

void Registry::SetPlayerCount(int slot, std::string_view payload) {
  if (payload.size() != 1) return DropConnection(slot, DropReason::BadFrame);
  connections_[slot].PlayerCount = static_cast<std::uint8_t>(payload.front());
  ListChanged();
}

void Registry::SetAuxByte(int slot, std::string_view payload) {
  if (payload.size() != 1) return DropConnection(slot, DropReason::BadFrame);
  // As received: unlike the login's AuxByte character, not upper-cased.
  connections_[slot].AuxByte = static_cast<std::uint8_t>(payload.front());
  ListChanged();
}

}  // namespace halvenport
