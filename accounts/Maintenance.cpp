#include "accounts/Maintenance.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <utility>

#include "accounts/Schema.h"
#include "accounts/Sqlite.h"
#include "accounts/StoreError.h"

namespace halvenport::maintenance {
namespace {

using namespace schema;

struct TableCopy {
  const char* table;
  const char* columns;
  int columnCount;
};

constexpr TableCopy kTables[] = {
    {"Servers", R"("User", Password, Name, Description, UpdateURL, Official)", 6},
    {"Bans", "Number, Name, IPMask, Reason, UnbanDate", 5},
};

// SQLite's companion files of a database.
constexpr const char* kSidecars[] = {"-wal", "-journal", "-shm"};

// When the last connection to `path` closes, SQLite applies and removes
// its write-ahead log, journal and shared-memory file. One still there
// means another program holds the file open, and replacing the file now
// would part that program from it and lose what it writes.
void RequireNoOtherUser(const std::string& path) {
  for (const char* suffix : kSidecars) {
    if (EntrySize(path + suffix)) {
      throw StoreError(kErrorStart, "The account file \"" + path +
                                        "\" is in use by another program; close it and start "
                                        "again.");
    }
  }
}

// Deletes the scratch copy unless dismissed: while "qvra.dat" is in place
// the copy is redundant, and a failed start must not leave it behind.
class ScratchGuard {
 public:
  explicit ScratchGuard(std::string path) : path_(std::move(path)) {}
  ~ScratchGuard() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  ScratchGuard(const ScratchGuard&) = delete;
  ScratchGuard& operator=(const ScratchGuard&) = delete;
  void Dismiss() { path_.clear(); }

 private:
  std::string path_;
};

// A name for keeping a damaged file that no existing entry has.
std::string KeptFileName(const std::string& directory) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = std::string("qvra.damaged-") + stamp;
  std::string name = base + ".dat";
  for (int n = 2; EntrySize(JoinPath(directory, name)); ++n) {
    name = base + "-" + std::to_string(n) + ".dat";
  }
  return name;
}

// Runs the integrity check; gives its first complaint, or nothing when the
// file is sound. Damage that stops the check itself counts as a complaint.
std::optional<std::string> CheckIntegrity(sqlite::Database& db) {
  try {
    sqlite::Statement check(db, "PRAGMA integrity_check(1)");
    check.Step();
    std::string result = check.ColumnText(0);
    if (result == "ok") return std::nullopt;
    // The check names the schema first ("*** in database main ***").
    if (const auto line = result.find('\n');
        result.starts_with("***") && line != std::string::npos) {
      result.erase(0, line + 1);
    }
    return result;
  } catch (const StoreError& error) {
    if (!sqlite::IsDamage(error.Number())) throw;
    return std::string(error.what());
  }
}

// `from` moved on by `step`, held at the largest rowid.
std::int64_t Advance(std::int64_t from, std::uint64_t step) {
  const std::uint64_t room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) -
                             static_cast<std::uint64_t>(from);
  if (step >= room) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(from) + step);
}

enum class Probe { kRow, kEnd, kDamage };

// Copies every row of one table that can still be read out of a damaged
// file. A scan in rowid order stops at the first damaged page; the rows
// behind it are reached again by seeking past the damage: probes one rowid
// at a time first (a damaged leaf page holds a few dozen rows), then in
// growing steps, then a binary search back to the first readable rowid.
// Scans and probes both seek with ">=": a seek with ">" first visits the
// page of the rowid it starts from, which may be the damaged one.
long CopyReadableRows(sqlite::Database& from, sqlite::Database& to, const TableCopy& table) {
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  const std::string select = std::string("SELECT rowid, ") + table.columns + " FROM " +
                             table.table + " WHERE rowid >= ?1 ORDER BY rowid";
  const std::string probeSql =
      std::string("SELECT rowid FROM ") + table.table + " WHERE rowid >= ?1 ORDER BY rowid LIMIT 1";
  std::string insert =
      std::string("INSERT OR IGNORE INTO ") + table.table + " (" + table.columns + ") VALUES (?1";
  for (int i = 2; i <= table.columnCount; ++i) insert += ", ?" + std::to_string(i);
  insert += ")";

  std::optional<sqlite::Statement> scan;
  std::optional<sqlite::Statement> probe;
  try {
    scan.emplace(from, select);
    probe.emplace(from, probeSql);
  } catch (const StoreError&) {
    return 0;  // the table or its columns cannot be read at all
  }
  sqlite::Statement put(to, insert);

  const auto tryAt = [&](std::int64_t rowid, std::int64_t* found) {
    probe->Reset().BindInt(1, rowid);
    const int rc = probe->StepRaw();
    if (rc == SQLITE_ROW) {
      *found = probe->ColumnInt(0);
      return Probe::kRow;
    }
    return rc == SQLITE_DONE ? Probe::kEnd : Probe::kDamage;
  };

  long copied = 0;
  std::int64_t start = std::numeric_limits<std::int64_t>::min();  // next rowid to read
  for (;;) {
    scan->Reset().BindInt(1, start);
    bool progressed = false;
    int rc;
    while ((rc = scan->StepRaw()) == SQLITE_ROW) {
      const std::int64_t rowid = scan->ColumnInt(0);
      put.Reset();
      for (int i = 0; i < table.columnCount; ++i) put.BindValue(i + 1, scan->ColumnValue(i + 1));
      put.Run();
      copied += sqlite3_changes(to.get());
      if (rowid == kLast) return copied;
      start = rowid + 1;
      progressed = true;
    }
    if (rc == SQLITE_DONE) return copied;

    // Reading failed at or after `start`. Find a rowid from which it works;
    // when nothing at all was read from `start`, that row itself is lost.
    std::optional<std::int64_t> failed;
    std::int64_t good = start;
    std::int64_t next = 0;
    Probe result = Probe::kDamage;
    constexpr std::uint64_t kLinearProbes = 1024;
    constexpr std::uint64_t kMaxStep = std::numeric_limits<std::uint64_t>::max();
    for (std::uint64_t step = progressed ? 0 : 1;;
         step = step < kLinearProbes ? step + 1 : (step > kMaxStep / 2 ? kMaxStep : step * 2)) {
      good = Advance(start, step);
      result = tryAt(good, &next);
      if (result != Probe::kDamage) break;
      if (good == kLast) return copied;
      failed = good;
    }
    while (failed && static_cast<std::uint64_t>(good) - static_cast<std::uint64_t>(*failed) > 1) {
      const auto middle = static_cast<std::int64_t>(
          static_cast<std::uint64_t>(*failed) +
          (static_cast<std::uint64_t>(good) - static_cast<std::uint64_t>(*failed)) / 2);
      std::int64_t found = 0;
      const Probe at = tryAt(middle, &found);
      if (at == Probe::kDamage) {
        failed = middle;
      } else {
        good = middle;
        result = at;
        next = found;
      }
    }
    if (result == Probe::kEnd) return copied;
    start = next;
  }
}

// Writes every readable row of the damaged `source` into a new file
// `target`. Gives the number of Servers rows copied.
long Salvage(const std::string& source, const std::string& target) {
  RemoveFile(target);
  sqlite::Database to(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  CreateSchema(to);
  long accounts = 0;
  try {
    sqlite::Database from(source, SQLITE_OPEN_READWRITE);
    to.Exec("BEGIN");
    for (const TableCopy& table : kTables) {
      const long copied = CopyReadableRows(from, to, table);
      if (&table == &kTables[0]) accounts = copied;
    }
    to.Exec("COMMIT");
  } catch (const StoreError& error) {
    if (!sqlite::IsDamage(error.Number())) throw;
    // Nothing more can be read; what was copied so far is kept.
    if (sqlite3_get_autocommit(to.get()) == 0) to.Exec("COMMIT");
  }
  to.Close();
  SyncFile(target);
  return accounts;
}

// Checks, repairs and compacts an existing "qvra.dat".
void MaintainFile(const std::string& directory, const DirectoryLock& lock,
                  MaintenanceReport& report) {
  const std::string file = JoinPath(directory, kFileName);
  const std::string scratch = JoinPath(directory, kScratchName);

  ScratchGuard guard(scratch);
  // Opening the file and reading it applies a hot journal or write-ahead
  // log left by a process that died; closing checkpoints the log.
  std::optional<std::string> damage;
  {
    sqlite::Database db(file, SQLITE_OPEN_READWRITE);
    damage = CheckIntegrity(db);
    if (!damage) {
      try {
        sqlite::Statement compact(db, "VACUUM INTO ?1");
        compact.BindText(1, scratch).Run();
      } catch (const StoreError& error) {
        if (!sqlite::IsDamage(error.Number())) throw;
        damage = error.what();
      }
    }
    db.Close();
  }

  if (!damage) {
    RequireNoOtherUser(file);
    SyncFile(scratch);  // VACUUM INTO leaves flushing to the caller
    RenameFile(scratch, file);
    guard.Dismiss();
    lock.Sync();
    return;
  }

  // Damaged: the readable rows go into a new file, and the damaged one is
  // kept beside it under a name of its own, with its companion files.
  const long rows = Salvage(file, scratch);
  const std::string kept = KeptFileName(directory);
  const std::string keptPath = JoinPath(directory, kept);
  RenameFile(file, keptPath);
  guard.Dismiss();  // "qvra.tmp" now holds the only sound copy
  for (const char* suffix : kSidecars) {
    if (EntrySize(file + suffix)) RenameFile(file + suffix, keptPath + suffix);
  }
  lock.Sync();
  RenameFile(scratch, file);
  lock.Sync();

  report.damaged = true;
  report.keptDamagedFile = kept;
  report.rowsRecovered = rows;
  if (!report.message.empty()) report.message += "\n";
  report.message += "The account file \"qvra.dat\" was damaged (" + *damage + "). " +
                    std::to_string(rows) + (rows == 1 ? " account" : " accounts") +
                    " could be read and were kept. The damaged file was kept as \"" + kept + "\".";
}

}  // namespace

void MaintainStore(const std::string& directory, const DirectoryLock& lock,
                   MaintenanceReport& report) {
  const std::string file = JoinPath(directory, kFileName);
  const std::string scratch = JoinPath(directory, kScratchName);

  if (FileExists(file)) {
    // "qvra.dat" is complete, so a scratch copy beside it is redundant.
    if (FileExists(scratch)) {
      RemoveFile(scratch);
      lock.Sync();
    }
  } else if (FileExists(scratch)) {
    // An interrupted start left the only copy under the scratch name.
    // Companion files of a "qvra.dat" that no longer exists belong to no
    // copy and must not be applied to this one.
    for (const char* suffix : kSidecars) RemoveFile(file + suffix);
    RenameFile(scratch, file);
    lock.Sync();
    report.recoveredLoneTemp = true;
    report.message =
        "The account file \"qvra.dat\" was restored from \"qvra.tmp\", left by an interrupted "
        "start.";
  } else {
    return;  // first start: the store creates the file
  }
  MaintainFile(directory, lock, report);
}

}  // namespace halvenport::maintenance
