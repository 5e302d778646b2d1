// Thin RAII wrappers over the SQLite C interface, used only inside the
// account store. A failing call throws StoreError with SQLite's extended
// result code and message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "accounts/StoreError.h"

namespace halvenport::sqlite {

// Throws StoreError for result code `rc` of a call on `db`, with `what`
// naming the operation.
[[noreturn]] void Fail(sqlite3* db, int rc, std::string_view what);

// True for the result codes that mean the file itself is damaged.
bool IsDamage(int rc);

class Database {
 public:
  Database() = default;
  // Opens `path` with `flags` (SQLITE_OPEN_*); throws on failure.
  Database(const std::string& path, int flags);
  ~Database();
  Database(Database&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* get() const { return db_; }
  bool IsOpen() const { return db_ != nullptr; }
  // Closes now; reports a failure to close (statements still open) by
  // throwing, so that a file is never moved while SQLite still holds it.
  void Close();
  // Runs SQL without parameters (schema and pragmas only).
  void Exec(const char* sql);

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement, prepared once and reused: Reset() before each
// use clears the previous run and its bindings.
class Statement {
 public:
  Statement() = default;
  Statement(const Database& db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool IsPrepared() const { return stmt_ != nullptr; }
  Statement& Reset();
  // Text is bound with its explicit length, so NUL bytes inside survive.
  Statement& BindText(int index, std::string_view utf8);
  Statement& BindInt(int index, std::int64_t value);
  Statement& BindValue(int index, const sqlite3_value* value);

  // Steps once: true for a row, false when done; throws on failure.
  bool Step();
  // Steps once and returns the raw result code, for callers that handle
  // damage themselves.
  int StepRaw();
  // Runs a statement that returns no rows.
  void Run() {
    while (Step()) {
    }
  }

  std::string ColumnText(int column) const;  // raw UTF-8 bytes, NUL included
  std::int64_t ColumnInt(int column) const;
  sqlite3_value* ColumnValue(int column) const { return sqlite3_column_value(stmt_, column); }
  sqlite3* db() const { return sqlite3_db_handle(stmt_); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace halvenport::sqlite
