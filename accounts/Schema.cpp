#include "accounts/Schema.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "passwords/PasswordHash.h"

namespace halvenport::schema {
namespace {

// The Password column holds the string of crypto_pwhash_str, whose buffer
// size includes the terminating NUL.
static_assert(crypto_pwhash_STRBYTES <= kPasswordColumnSize + 1, "Password column too narrow");

// Built-in functions only: the file must open in the standard sqlite3
// shell. COLLATE NOCASE folds ASCII letters only, which is every letter a
// user name may hold.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS Servers (
  "User" VARCHAR(15) NOT NULL DEFAULT '' COLLATE NOCASE CHECK (length("User") <= 15),
  Password VARCHAR(128) NOT NULL DEFAULT '' CHECK (length(Password) <= 128),
  Name VARCHAR(50) NOT NULL DEFAULT '' CHECK (length(Name) <= 50),
  Description VARCHAR(255) NOT NULL DEFAULT '' CHECK (length(Description) <= 255),
  UpdateURL VARCHAR(255) NOT NULL DEFAULT '' CHECK (length(UpdateURL) <= 255),
  Official TINYINT NOT NULL DEFAULT 0 CHECK (Official BETWEEN 0 AND 255)
);
CREATE UNIQUE INDEX IF NOT EXISTS "User" ON Servers ("User");
CREATE TABLE IF NOT EXISTS Bans (
  Number TINYINT NOT NULL CHECK (Number BETWEEN 0 AND 255),
  Name VARCHAR(15) NOT NULL DEFAULT '' CHECK (length(Name) <= 15),
  IPMask VARCHAR(15) NOT NULL DEFAULT '' CHECK (length(IPMask) <= 15),
  Reason VARCHAR(255) NOT NULL DEFAULT '' CHECK (length(Reason) <= 255),
  UnbanDate INTEGER NOT NULL DEFAULT 0 CHECK (UnbanDate BETWEEN -2147483648 AND 2147483647)
);
CREATE UNIQUE INDEX IF NOT EXISTS Number ON Bans (Number);
)sql";

}  // namespace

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
    db.Exec(kSchema);
    db.Exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace halvenport::schema
