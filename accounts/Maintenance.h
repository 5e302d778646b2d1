// Start-up maintenance of the account file. Internal to the account store.
//
// The file "qvra.dat" is never moved away while it is the only copy: the
// compacted copy is written to the scratch name "qvra.tmp", flushed, and
// renamed over "qvra.dat" in one step. So "qvra.dat" is always either
// absent or complete, a "qvra.tmp" beside it is redundant, and a
// "qvra.tmp" found alone holds the only copy.
#pragma once

#include <string>

namespace halvenport {

// What start-up maintenance found and did, for the operator to be told.
struct MaintenanceReport {
  bool recoveredLoneTemp = false;  // "qvra.tmp" held the only copy
  bool damaged = false;            // integrity check found damage
  std::string keptDamagedFile;     // where the damaged file was kept
  long rowsRecovered = 0;          // rows copied out of a damaged file
  std::string message;  // for the operator (box and standard error); empty when all was well
};

namespace schema {
class DirectoryLock;
}

namespace maintenance {

// Brings "qvra.dat" in `directory` into a sound, compacted state, or leaves
// it absent when there is nothing to keep. Fills `report`; throws
// StoreError when the start must end.
void MaintainStore(const std::string& directory, const schema::DirectoryLock& lock,
                   MaintenanceReport& report);

}  // namespace maintenance
}  // namespace halvenport
