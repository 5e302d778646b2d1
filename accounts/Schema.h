// The account file's schema and the file-system work around it: the file
// names, the folder lock, and durable creates, renames and deletes.
// Internal to the account store.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "accounts/Sqlite.h"
#include "accounts/StoreError.h"
#include "net/UniqueFd.h"

namespace halvenport::schema {

constexpr const char* kFileName = "qvra.dat";
constexpr const char* kScratchName = "qvra.tmp";

std::string JoinPath(const std::string& directory, const std::string& name);

// True when `path` names an ordinary file (directories and other kinds of
// entry do not count).
bool FileExists(const std::string& path);
// Size of an entry of any kind, or nothing when there is none.
std::optional<off_t> EntrySize(const std::string& path);

// Each throws StoreError (kErrorStart) with the system's reason.
[[noreturn]] void FailErrno(const std::string& what);
void SyncFile(const std::string& path);
void RemoveFile(const std::string& path);  // an absent file is no failure
void RenameFile(const std::string& from, const std::string& to);
// Creates `path` as a new empty file that only its owner may read and
// write (SQLite takes an empty file for an empty database). A failure
// names the folder `directory` that could not be written.
void CreateEmptyFile(const std::string& path, const std::string& directory);

// An exclusive lock on the account file's folder, held for the store's
// whole life, so that a second registry started in the same folder cannot
// compact and replace the file under the first one. Also the handle
// through which renames in the folder are made durable.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& directory);
  // Flushes the folder's entries (after a create, rename or delete).
  void Sync() const;

 private:
  UniqueFd fd_;  // closing it releases the lock
};

// The lookup key of a user name (Windows-1252 bytes), as the file's
// column UserKey computes it from User: every letter that upper-casing
// folds (a to z, the accented letters, š œ ž ÿ) in its small form, as
// UTF-8. Two names get the same key exactly when they are equal after
// UpperCase1252. Small rather than capital forms keep the walk's order
// that of the earlier ASCII-only key (so "_x" comes before "a").
std::string UserKeyOf(std::string_view name);

// Creates both tables and their keys where they are missing, and moves a
// file made before the Windows-1252 lookup key onto it. Throws StoreError
// (kErrorStart) when two accounts of such a file differ only in letter case.
void CreateSchema(sqlite::Database& db);

}  // namespace halvenport::schema
