#include "accounts/Schema.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "passwords/PasswordHash.h"
#include "text/Text1252.h"

namespace halvenport::schema {
namespace {

// The Password column holds the string of crypto_pwhash_str, whose buffer
// size includes the terminating NUL.
static_assert(crypto_pwhash_STRBYTES <= kPasswordColumnSize + 1, "Password column too narrow");

// Built-in functions only: the file must open, and take new rows, in the
// standard sqlite3 shell. Lookups by user name go through UserKey (see
// UserKeyOf and FoldExpression), on which the unique index "User" lies.
constexpr const char* kServers = R"sql(
CREATE TABLE IF NOT EXISTS Servers (
  "User" VARCHAR(15) NOT NULL DEFAULT '' CHECK (length("User") <= 15),
  Password VARCHAR(128) NOT NULL DEFAULT '' CHECK (length(Password) <= 128),
  Name VARCHAR(50) NOT NULL DEFAULT '' CHECK (length(Name) <= 50),
  Description VARCHAR(255) NOT NULL DEFAULT '' CHECK (length(Description) <= 255),
  UpdateURL VARCHAR(255) NOT NULL DEFAULT '' CHECK (length(UpdateURL) <= 255),
  Official TINYINT NOT NULL DEFAULT 0 CHECK (Official BETWEEN 0 AND 255),
  @KEY@
);
)sql";

constexpr const char* kBans = R"sql(
CREATE TABLE IF NOT EXISTS Bans (
  Number TINYINT NOT NULL CHECK (Number BETWEEN 0 AND 255),
  Name VARCHAR(15) NOT NULL DEFAULT '' CHECK (length(Name) <= 15),
  IPMask VARCHAR(15) NOT NULL DEFAULT '' CHECK (length(IPMask) <= 15),
  Reason VARCHAR(255) NOT NULL DEFAULT '' CHECK (length(Reason) <= 255),
  UnbanDate INTEGER NOT NULL DEFAULT 0 CHECK (UnbanDate BETWEEN -2147483648 AND 2147483647)
);
CREATE UNIQUE INDEX IF NOT EXISTS Number ON Bans (Number);
)sql";

constexpr const char* kUserIndex = R"sql(CREATE UNIQUE INDEX "User" ON Servers (UserKey))sql";

// The letters above 0x7F that have a capital, and their capitals.
std::vector<std::pair<char, char>> FoldedLetters() {
  std::vector<std::pair<char, char>> letters;
  for (int b = 0x80; b < 0x100; ++b) {
    const auto upper = kUpperCase1252[static_cast<std::size_t>(b)];
    if (upper != b) letters.emplace_back(static_cast<char>(b), static_cast<char>(upper));
  }
  return letters;
}

// SQL of UserKeyOf on the User column: lower() folds A to Z (and nothing
// else without ICU), and one replace() per capital above 0x7F folds the
// rest. SQLite's parser takes about 25 nested calls, so the 34 replaces
// are split over two columns: UserFold holds the first half, UserKey
// finishes it.
std::string FoldExpression(bool firstHalf) {
  const auto letters = FoldedLetters();
  const std::size_t half = letters.size() / 2;
  std::string sql = firstHalf ? R"(lower("User"))" : "UserFold";
  for (std::size_t i = firstHalf ? 0 : half; i < (firstHalf ? half : letters.size()); ++i) {
    sql = "replace(" + sql + ", '" + Cp1252ToUtf8(std::string(1, letters[i].second)) + "', '" +
          Cp1252ToUtf8(std::string(1, letters[i].first)) + "')";
  }
  return sql;
}

std::string KeyColumns(const char* prefix, const char* separator) {
  return std::string(prefix) + "UserFold TEXT GENERATED ALWAYS AS (" + FoldExpression(true) +
         ") VIRTUAL" + separator + prefix + "UserKey TEXT GENERATED ALWAYS AS (" +
         FoldExpression(false) + ") VIRTUAL";
}

// One whole number from `sql`.
std::int64_t Number(sqlite::Database& db, const char* sql) {
  sqlite::Statement statement(db, sql);
  statement.Step();
  return statement.ColumnInt(0);
}

// A file made before UserKey existed has its unique index on User itself,
// folding ASCII letters only. The column is added (a virtual column costs
// no rewrite) and the index moved onto it. Names that then collide were
// distinct accounts until now: the start is refused with their names,
// and the file stays as it was, for the operator to rename or delete one.
void UpgradeUserKey(sqlite::Database& db) {
  if (Number(db, "SELECT count(*) FROM pragma_table_xinfo('Servers') WHERE name = 'UserKey'") ==
      0) {
    db.Exec(KeyColumns("ALTER TABLE Servers ADD COLUMN ", "; ").c_str());
  }
  if (Number(db, "SELECT count(*) FROM pragma_index_info('User') WHERE name = 'UserKey'") == 1) {
    return;
  }
  sqlite::Statement clashes(db, R"(SELECT group_concat('"' || "User" || '"', ', ') FROM Servers
                                   GROUP BY UserKey HAVING count(*) > 1 ORDER BY UserKey)");
  std::string names;
  while (clashes.Step()) names += "\n" + Utf8To1252(clashes.ColumnText(0));
  if (!names.empty()) {
    throw StoreError(kErrorStart,
                     "These accounts of the account file differ only in letter case, which "
                     "the registry no longer tells apart; rename or delete all but one of "
                     "each group (for example in the sqlite3 shell), then start again:" +
                         names);
  }
  db.Exec(R"(DROP INDEX IF EXISTS "User")");
  db.Exec(kUserIndex);
}

}  // namespace

std::string UserKeyOf(std::string_view name) {
  // Small letters of every capital that UpperCase1252 gives.
  static constexpr std::array<unsigned char, 256> kFold = [] {
    std::array<unsigned char, 256> fold{};
    for (int b = 0; b < 256; ++b) fold[static_cast<std::size_t>(b)] = static_cast<unsigned char>(b);
    for (int b = 0; b < 256; ++b) {
      const auto upper = kUpperCase1252[static_cast<std::size_t>(b)];
      if (upper != b) fold[upper] = static_cast<unsigned char>(b);
    }
    return fold;
  }();
  std::string key(name);
  for (char& c : key) c = static_cast<char>(kFold[static_cast<unsigned char>(c)]);
  return Cp1252ToUtf8(key);
}

[[noreturn]] void FailErrno(const std::string& what) {
  throw StoreError(kErrorStart, what + ": " + std::strerror(errno));
}

void SyncFile(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) FailErrno("Cannot open \"" + path + "\"");
  if (::fsync(fd.Get()) != 0) FailErrno("Cannot flush \"" + path + "\"");
}

void RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) FailErrno("Cannot delete \"" + path + "\"");
}

void RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    FailErrno("Cannot rename \"" + from + "\" to \"" + to + "\"");
  }
}

void CreateEmptyFile(const std::string& path, const std::string& directory) {
  const UniqueFd fd(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
  if (fd.Valid()) return;
  const std::string folder = directory.empty() ? "." : directory;
  throw StoreError(kErrorStart, "Cannot create \"" + path + "\" in the folder \"" + folder +
                                    "\": " + std::strerror(errno) +
                                    ". The registry must be able to write the account file and "
                                    "its folder; change that and start again.");
}

// Size of an entry, or nothing when there is none.
std::optional<off_t> EntrySize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_size;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

DirectoryLock::DirectoryLock(const std::string& directory)
    : fd_(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!fd_.Valid()) FailErrno("Cannot open the folder \"" + directory + "\"");
  if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    fd_.Reset();
    if (error == EWOULDBLOCK) {
      throw StoreError(kErrorInUse,
                       "The account file in \"" + directory + "\" is in use by another registry.");
    }
    errno = error;
    FailErrno("Cannot lock the folder \"" + directory + "\"");
  }
}

void DirectoryLock::Sync() const {
  if (::fsync(fd_.Get()) != 0) FailErrno("Cannot flush the account folder");
}

void CreateSchema(sqlite::Database& db) {
  db.Exec("BEGIN IMMEDIATE");
  try {
    if (Number(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'Servers'") == 0) {
      std::string servers = kServers;
      servers.replace(servers.find("@KEY@"), 5, KeyColumns("", ",\n  "));
      db.Exec(servers.c_str());
      db.Exec(kUserIndex);
    } else {
      UpgradeUserKey(db);
    }
    db.Exec(kBans);
    db.Exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace halvenport::schema
