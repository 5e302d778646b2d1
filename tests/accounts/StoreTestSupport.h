// Helpers shared by the account store tests: a temporary folder per test,
// a plain SQLite connection to look at the file as any other program sees
// it, and a short way to add an account.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/AccountStore.h"

namespace halvenport::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "halvenport-accounts-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  bool Has(const std::string& name) const { return std::filesystem::exists(File(name)); }
  // Names of the entries in the folder, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// A connection of plain SQLite, with no function or collation of ours.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Every row of `sql` as text columns (raw bytes, NUL included).
  std::vector<std::vector<std::string>> Query(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return rows;
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        row.emplace_back(text == nullptr ? "" : std::string(text, sqlite3_column_bytes(stmt, i)));
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return rows;
  }
  std::string One(const std::string& sql) {
    const auto rows = Query(sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

struct Account {
  std::string user;
  std::string name = "";
  std::string description = "";
  std::string updateUrl = "";
  std::uint8_t official = 0;
};

// Adds a row as every writer does: all six columns, then Update. The
// password is the plain form "PW" unless given.
inline void AddAccount(AccountStore& store, const Account& account,
                       const std::string& passwordForm = "PW") {
  store.AddNew();
  store.SetField(TextColumn::User, account.user);
  store.SetPasswordForm(passwordForm);
  store.SetField(TextColumn::Name, account.name);
  store.SetField(TextColumn::Description, account.description);
  store.SetField(TextColumn::UpdateURL, account.updateUrl);
  store.SetField(ByteColumn::Official, account.official);
  store.Update();
}

// The user names met by walking the cursor from MoveFirst to EOF.
inline std::vector<std::string> WalkUsers(AccountStore& store) {
  std::vector<std::string> users;
  store.MoveFirst();
  while (!store.IsEOF()) {
    users.push_back(store.GetField(TextColumn::User));
    store.MoveNext();
  }
  return users;
}

inline std::unique_ptr<AccountStore> OpenTestStore(const TempDir& dir,
                                                   MaintenanceReport* report = nullptr,
                                                   const MaintenanceHook& hook = {}) {
  return AccountStore::OpenStore(dir.Path(), PasswordCost::Minimal(), report, hook);
}

// Expects `action` to throw StoreError with `number`.
inline void ExpectStoreError(int number, const std::function<void()>& action) {
  try {
    action();
    ADD_FAILURE() << "no StoreError, expected " << number;
  } catch (const StoreError& error) {
    EXPECT_EQ(error.Number(), number) << error.what();
  }
}

}  // namespace halvenport::test
