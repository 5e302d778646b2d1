// Writing account rows straight into a store, as the account editor
// would, for tests that need accounts to exist. No gtest here.
#pragma once

#include <cstdint>
#include <string>

#include "accounts/AccountStore.h"

namespace halvenport::test {

// Adds a row with every column set; false (and nothing added) when the
// user name is taken.
inline bool AddAccountRow(AccountStore& store, const std::string& user, const std::string& password,
                          const std::string& name, const std::string& description,
                          std::uint8_t official, const std::string& updateUrl) {
  store.SeekUser(user);
  if (!store.NoMatch()) return false;
  store.AddNew();
  store.SetField(TextColumn::User, user);
  store.StorePassword(password);
  store.SetField(TextColumn::Name, name);
  store.SetField(TextColumn::Description, description);
  store.SetField(ByteColumn::Official, official);
  store.SetField(TextColumn::UpdateURL, updateUrl);
  store.Update();
  return true;
}

inline bool HasAccountRow(AccountStore& store, const std::string& user) {
  store.SeekUser(user);
  return !store.NoMatch();
}

}  // namespace halvenport::test
