// Salvage of a damaged account file. Internal to the account store.
//
// The file is read page by page, without SQLite's pager, so that pages it
// cannot use (cut off, overwritten, pointing nowhere) are stepped over
// instead of ending the read: the b-trees of both tables are walked from
// their roots, and every readable row of a leaf is kept. Where an inner
// page of Servers is lost, the leaves under it are found by looking at
// every page that belongs to no tree and is not free.
#pragma once

#include <string>
#include <vector>

#include "accounts/Sqlite.h"

namespace halvenport::salvage {

struct Outcome {
  long kept = 0;  // Servers rows written to the new file
  // Rows that were in the file but could not be read, or -1 when that
  // cannot be known (the damage took the rows and every trace of them).
  long lost = -1;
  // Lookup keys of the lost rows, as the User index still names them (at
  // most a few), when it does.
  std::vector<std::string> lostKeys;
};

// Reads every row that can still be read from the file at `source` into
// the open database `to`, whose tables exist. Never throws for damage;
// throws StoreError when `to` cannot be written.
Outcome CopyReadableRows(const std::string& source, sqlite::Database& to);

}  // namespace halvenport::salvage
