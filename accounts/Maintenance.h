// Start-up maintenance of the account file and the pieces of file-system
// work it needs. Internal to the account store.
//
// The file "qvra.dat" is never moved away while it is the only copy: the
// compacted copy is written to the scratch name "qvra.tmp", flushed, and
// renamed over "qvra.dat" in one step. So "qvra.dat" is always either
// absent or complete, a "qvra.tmp" beside it is redundant, and a
// "qvra.tmp" found alone holds the only copy.
#pragma once

#include <string>

#include "accounts/AccountStore.h"
#include "accounts/Sqlite.h"

namespace halvenport::maintenance {

constexpr const char* kFileName = "qvra.dat";
constexpr const char* kScratchName = "qvra.tmp";

std::string JoinPath(const std::string& directory, const std::string& name);

// An exclusive lock on the account file's folder, held for the store's
// whole life, so that a second registry started in the same folder cannot
// compact and replace the file under the first one. Also the handle
// through which renames in the folder are made durable.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& directory);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  // Flushes the folder's entries (after a create, rename or delete).
  void Sync() const;

 private:
  int fd_ = -1;
};

// Creates both tables and their keys where they are missing.
void CreateSchema(sqlite::Database& db);

// Brings "qvra.dat" in `directory` into a sound, compacted state, or leaves
// it absent when there is nothing to keep. Fills `report`; throws
// StoreError when the start must end.
void MaintainStore(const std::string& directory, const DirectoryLock& lock,
                   MaintenanceReport& report);

}  // namespace halvenport::maintenance
