/*
 * Connections and prepared statements own their SQLite handles and turn failing results into
 * StoreError, while StepRaw leaves its result to the caller. A statement goes round one cycle:
 * Reset, bind, step until no row is left, reading columns only while a row is current. Fail takes
 * its text from the connection, so it must run before another call there replaces the error.
 */
#include "accounts/Sqlite.h"

#include <utility>

namespace halvenport::sqlite {

void Fail(sqlite3* db, int rc, std::string_view what) {
  std::string text(what);
  text += ": ";
  text += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int number = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  throw StoreError(number, text);
}

// Extended codes keep the primary code in their low byte: 267 (SQLITE_CORRUPT_VTAB) & 0xFF gives
// 11, SQLITE_CORRUPT, so it counts as damage too.
bool IsDamage(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

Database::Database(const std::string& path, int flags) {
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 hands back a handle even on failure, to carry the message.
    std::string text = "Cannot open \"" + path + "\": ";
    text += db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // The message is copied into `text` first, since closing frees it. The destructor does not run
    // after a throwing constructor, so the handle must be closed here.
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError(rc, text);
  }
  sqlite3_extended_result_codes(db_, 1);
}

// Unlike sqlite3_close, the v2 call accepts statements that are still open and frees the
// connection once the last is finalized, so destruction order does not matter.
Database::~Database() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void Database::Close() {
  if (db_ == nullptr) return;
  const int rc = sqlite3_close(db_);
  // With statements still open the result is SQLITE_BUSY and the connection stays usable; db_
  // keeps it, so Close can be called again after they are gone.
  if (rc != SQLITE_OK) Fail(db_, rc, "Closing the account file");
  db_ = nullptr;
}

void Database::Exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw StoreError(sqlite3_extended_errcode(db_), text);
  }
}

Statement::Statement(const Database& db, std::string_view sql) {
  const int rc = sqlite3_prepare_v3(db.get(), sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  if (rc != SQLITE_OK) Fail(db.get(), rc, "Preparing a statement on the account file");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement& Statement::Reset() {
  // The result of reset repeats the last step's error, already reported.
  sqlite3_reset(stmt_);
  // sqlite3_reset alone keeps the old bindings; once cleared, a parameter not bound again reads as
  // NULL.
  sqlite3_clear_bindings(stmt_);
  return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so `utf8` need not outlive the call.
Statement& Statement::BindText(int index, std::string_view utf8) {
  const int rc =
      sqlite3_bind_text64(stmt_, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) Fail(db(), rc, "Binding a value");
  return *this;
}

Statement& Statement::BindInt(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) Fail(db(), rc, "Binding a value");
  return *this;
}

Statement& Statement::BindValue(int index, const sqlite3_value* value) {
  const int rc = sqlite3_bind_value(stmt_, index, value);
  if (rc != SQLITE_OK) Fail(db(), rc, "Binding a value");
  return *this;
}

int Statement::StepRaw() { return sqlite3_step(stmt_); }

bool Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(db(), rc, "Account file");
}

std::string Statement::ColumnText(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  // Asked for after the text, because sqlite3_column_text may convert the value and the length
  // must be that of the UTF-8 form. An SQL NULL comes back as an empty string.
  const int bytes = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
}

std::int64_t Statement::ColumnInt(int column) const { return sqlite3_column_int64(stmt_, column); }

}  // namespace halvenport::sqlite
