// Start-up maintenance of the account file. Internal to the account store.
//
// The file "qvra.dat" is never moved away while it is the only copy: the
// compacted copy is written to the scratch name "qvra.tmp", made ready
// (write-ahead log mode, the file's mode and owner, flushed) and renamed
// over "qvra.dat" in one step. So "qvra.dat" is always either absent or
// complete and opens as it is, a "qvra.tmp" beside it is redundant, and a
// "qvra.tmp" found alone holds the only copy. Whether another program uses
// the file is asked of SQLite's own locks, never read from the presence
// of companion files, which a killed process leaves behind.
#pragma once

#include <functional>
#include <string>

namespace halvenport {

// What start-up maintenance found and did, for the operator to be told.
struct MaintenanceReport {
  bool recoveredLoneTemp = false;  // "qvra.tmp" held the only copy
  bool damaged = false;            // integrity check found damage
  std::string keptDamagedFile;     // where the damaged file was kept
  long rowsRecovered = 0;          // rows copied out of a damaged file
  long rowsLost = -1;              // rows of a damaged file not read; -1 when unknown
  std::string message;  // for the operator (box and standard error); empty when all was well
};

// The steps of maintenance, in order, each reported as it completes; a
// test stops the maintenance at one of them.
enum class MaintenanceStep {
  kLocked,       // the file is open, applied, and no other program uses it
  kChecked,      // the integrity check has run
  kCopied,       // the compacted (or salvaged) copy is in "qvra.tmp"
  kCopyReady,    // the copy is in write-ahead log mode, has the file's mode and is flushed
  kDamagedKept,  // a damaged "qvra.dat" is renamed aside (damaged files only)
  kReplaced,     // the copy is renamed over "qvra.dat"
};
using MaintenanceHook = std::function<void(MaintenanceStep)>;

namespace schema {
class DirectoryLock;
}

namespace maintenance {

// Brings "qvra.dat" in `directory` into a sound, compacted state, or leaves
// it absent when there is nothing to keep. Fills `report`; throws
// StoreError when the start must end.
void MaintainStore(const std::string& directory, const schema::DirectoryLock& lock,
                   MaintenanceReport& report, const MaintenanceHook& hook);

}  // namespace maintenance
}  // namespace halvenport
