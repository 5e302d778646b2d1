// Writes a large account file for the start-up measurements: N accounts in
// one transaction, all with one password hashed once at production cost.
#pragma once

#include <string>

#include "accounts/AccountStore.h"
#include "passwords/PasswordHash.h"

namespace halvenport::bench {

constexpr long kMaxAccountFileRows = 99'999'999;

// "Server_00000042": unique for every number up to kMaxAccountFileRows and
// exactly as long as the User column allows.
inline std::string AccountFileUser(long i) {
  std::string digits = std::to_string(i);
  return "Server_" + std::string(digits.size() < 8 ? 8 - digits.size() : 0, '0') + digits;
}

inline void MakeAccountFile(const std::string& directory, long count, bool withUpdateUrl = true) {
  auto store = AccountStore::OpenStore(directory, PasswordCost::Minimal());
  const std::string hash = HashPassword("PASSWORD", PasswordCost::Production());
  AccountStore::Transaction batch(*store);
  for (long i = 0; i < count; ++i) {
    const std::string user = AccountFileUser(i);
    store->AddNew();
    store->SetField(TextColumn::User, user);
    store->SetPasswordForm(hash);
    store->SetField(TextColumn::Name, std::string("Mirevale server ") + user);
    store->SetField(TextColumn::Description,
                    "A game server of Mirevale, made to measure the account store.");
    store->SetField(TextColumn::UpdateURL,
                    withUpdateUrl ? std::string("http://updates.invalid/") + user : std::string());
    store->SetField(ByteColumn::Official, static_cast<std::uint8_t>(i % 2));
    store->Update();
  }
  batch.Commit();
}

}  // namespace halvenport::bench
