// A store file with rows in its Bans table, which nothing in the program
// writes: the tests put them there with SQLite directly.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "accounts/AccountStore.h"

namespace halvenport::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvenport-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct BanRowSpec {
  int number;
  std::string mask;
  int unbanDate;
};

// Runs one statement with bound values; false on any failure.
inline bool InsertBans(const std::string& file, const std::vector<BanRowSpec>& rows) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(raw);
    return false;
  }
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
  sqlite3_stmt* stmtRaw = nullptr;
  if (sqlite3_prepare_v2(db.get(),
                         "INSERT INTO Bans (Number, Name, IPMask, Reason, UnbanDate) "
                         "VALUES (?, ?, ?, ?, ?)",
                         -1, &stmtRaw, nullptr) != SQLITE_OK) {
    return false;
  }
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(stmtRaw, sqlite3_finalize);
  for (const BanRowSpec& row : rows) {
    sqlite3_reset(stmt.get());
    sqlite3_bind_int(stmt.get(), 1, row.number);
    sqlite3_bind_text(stmt.get(), 2, "someone", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt.get(), 3, row.mask.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt.get(), 4, "a reason", -1, SQLITE_STATIC);
    sqlite3_bind_int(stmt.get(), 5, row.unbanDate);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) return false;
  }
  return true;
}

// Creates "qvra.dat" in `dir`, writes `rows` into Bans, and opens the store
// again as the program does at start.
// Runs `sql` (one or more statements) on the file; false on any failure.
inline bool RunSql(const std::string& file, const char* sql) {
  sqlite3* raw = nullptr;
  const bool opened =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
  return opened && sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

inline std::unique_ptr<AccountStore> StoreWithBans(const TempDir& dir,
                                                   const std::vector<BanRowSpec>& rows) {
  AccountStore::OpenStore(dir.Path(), PasswordCost::Minimal()).reset();
  if (!InsertBans(dir.File("qvra.dat"), rows)) return nullptr;
  return AccountStore::OpenStore(dir.Path(), PasswordCost::Minimal());
}

}  // namespace halvenport::test
