#include "accounts/Maintenance.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "accounts/Salvage.h"
#include "accounts/Schema.h"
#include "accounts/Sqlite.h"
#include "accounts/StoreError.h"
#include "net/UniqueFd.h"
#include "text/Text1252.h"

namespace halvenport::maintenance {
namespace {

using namespace schema;

// SQLite's companion files of a database.
constexpr const char* kSidecars[] = {"-wal", "-journal", "-shm"};

// Deletes a file and its companion files; absent ones are no failure.
void RemoveWithSidecars(const std::string& path) {
  for (const char* suffix : kSidecars) RemoveFile(path + suffix);
  RemoveFile(path);
}

// Deletes the scratch copy unless dismissed: while "qvra.dat" is in place
// the copy is redundant, and a failed start must not leave it behind.
class ScratchGuard {
 public:
  explicit ScratchGuard(std::string path) : path_(std::move(path)) {}
  ~ScratchGuard() {
    if (path_.empty()) return;
    for (const char* suffix : kSidecars) ::unlink((path_ + suffix).c_str());
    ::unlink(path_.c_str());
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

// Refuses a file the registry cannot write, saying why, before SQLite
// opens it (SQLite would fall back to reading only, and leave a
// write-ahead log and shared-memory file behind).
void RequireWritable(const std::string& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (fd.Valid()) return;
  const int error = errno;
  std::string detail;
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0 && (info.st_mode & 0222) == 0) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    detail = "; the file is read-only (mode " + std::string(mode) + ")";
  }
  if (const UniqueFd reader(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
      reader.Valid()) {
    int flags = 0;
    if (::ioctl(reader.Get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0) {
      detail = "; the file is marked immutable";
    }
  }
  if (error == EROFS) detail = "; it lies on a read-only file system";
  throw StoreError(kErrorStart, "The account file \"" + file + "\" cannot be opened for writing: " +
                                    std::strerror(error) + detail +
                                    ". The registry must be able to write the file and its "
                                    "folder; change that and start again.");
}

// Opens `path` as the only user and applies what a killed process left in
// its journal or write-ahead log. Exclusive locking mode takes SQLite's
// exclusive lock on the file and keeps it until the connection closes;
// every other connection to a file in write-ahead log mode holds a shared
// lock for as long as it is open, so a refusal here means a live user,
// whatever companion files exist. Gives the damage found instead when the
// file cannot be read far enough for that.
sqlite::Database OpenAlone(const std::string& path, std::optional<std::string>& damage) {
  sqlite::Database db(path, SQLITE_OPEN_READWRITE);
  sqlite3_busy_timeout(db.get(), 200);
  try {
    db.Exec("PRAGMA locking_mode = EXCLUSIVE");
    db.Exec("BEGIN EXCLUSIVE");
    db.Exec("COMMIT");
  } catch (const StoreError& error) {
    if (sqlite::IsDamage(error.Number())) {
      damage = error.what();
      return db;
    }
    if ((error.Number() & 0xFF) == SQLITE_BUSY) {
      throw StoreError(kErrorStart, "The account file \"" + path +
                                        "\" is in use by another program; close it and start "
                                        "again.");
    }
    throw;
  }
  if (sqlite3_db_readonly(db.get(), "main") == 1) {
    throw StoreError(kErrorStart, "The account file \"" + path + "\" can only be read.");
  }
  return db;
}

// With the exclusive lock held, no other program has a use for a
// shared-memory file, and a journal still there after SQLite applied the
// hot ones is an empty or finished one: both are leftovers of a killed
// process. (The write-ahead log stays: the open connection has read it
// and applies it to the file when it closes.)
void RemoveLeftovers(const std::string& path) {
  RemoveFile(path + "-shm");
  RemoveFile(path + "-journal");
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

// Makes the copy at `path` what "qvra.dat" must be before it takes its
// place: in write-ahead log mode (so that opening it writes no rollback
// journal), with the mode and, where the system lets us, the owner of
// `original`, and on disk.
void MakeReady(const std::string& path, const struct stat& original) {
  {
    sqlite::Database copy(path, SQLITE_OPEN_READWRITE);
    copy.Exec("PRAGMA locking_mode = EXCLUSIVE");  // no shared-memory file
    copy.Exec("PRAGMA journal_mode = WAL");
    copy.Close();  // applies and deletes the log
  }
  const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.Valid()) FailErrno("Cannot open \"" + path + "\"");
  // Only root may give a file away; a registry running as the file's owner
  // keeps it anyway, and may still set the group if it is one of its own.
  if (::fchown(fd.Get(), original.st_uid, original.st_gid) != 0) {
    static_cast<void>(::fchown(fd.Get(), static_cast<uid_t>(-1), original.st_gid));
  }
  if (::fchmod(fd.Get(), original.st_mode & 07777) != 0) {
    FailErrno("Cannot set the mode of \"" + path + "\"");
  }
  if (::fsync(fd.Get()) != 0) FailErrno("Cannot flush \"" + path + "\"");
}

// Writes every readable row of the damaged `source` into the empty file
// `target`.
salvage::Outcome Salvage(const std::string& source, const std::string& target) {
  sqlite::Database to(target, SQLITE_OPEN_READWRITE);
  CreateSchema(to);
  to.Exec("BEGIN");
  const salvage::Outcome outcome = salvage::CopyReadableRows(source, to);
  to.Exec("COMMIT");
  to.Close();
  return outcome;
}

std::string Accounts(long count) {
  return std::to_string(count) + (count == 1 ? " account" : " accounts");
}

// Checks, repairs and compacts an existing "qvra.dat".
void MaintainFile(const std::string& directory, const DirectoryLock& lock,
                  MaintenanceReport& report, const MaintenanceHook& step) {
  const std::string file = JoinPath(directory, kFileName);
  const std::string scratch = JoinPath(directory, kScratchName);

  RequireWritable(file);
  struct stat original {};
  if (::stat(file.c_str(), &original) != 0) FailErrno("Cannot read \"" + file + "\"");
  CreateEmptyFile(scratch, directory);
  ScratchGuard guard(scratch);

  std::optional<std::string> damage;
  {
    sqlite::Database db = OpenAlone(file, damage);
    if (!damage) {
      RemoveLeftovers(file);
      step(MaintenanceStep::kLocked);
      damage = CheckIntegrity(db);
      step(MaintenanceStep::kChecked);
    }
    if (!damage) {
      try {
        sqlite::Statement compact(db, "VACUUM INTO ?1");
        compact.BindText(1, scratch).Run();
      } catch (const StoreError& error) {
        if (!sqlite::IsDamage(error.Number())) throw;
        damage = error.what();
      }
    } else {
      // What the log holds is read by the salvage only once it is in the file.
      sqlite3_exec(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    db.Close();  // applies and deletes the write-ahead log
  }

  if (!damage) {
    step(MaintenanceStep::kCopied);
    MakeReady(scratch, original);
    step(MaintenanceStep::kCopyReady);
    RenameFile(scratch, file);
    guard.Dismiss();
    lock.Sync();
    step(MaintenanceStep::kReplaced);
    return;
  }

  // Damaged: the readable rows go into a new file, and the damaged one is
  // kept beside it under a name of its own, with its companion files.
  RemoveFile(scratch);  // VACUUM INTO may have left part of a copy
  CreateEmptyFile(scratch, directory);
  const salvage::Outcome rows = Salvage(file, scratch);
  step(MaintenanceStep::kCopied);
  MakeReady(scratch, original);
  step(MaintenanceStep::kCopyReady);
  const std::string kept = KeptFileName(directory);
  const std::string keptPath = JoinPath(directory, kept);
  RenameFile(file, keptPath);
  guard.Dismiss();  // "qvra.tmp" now holds the only sound copy
  for (const char* suffix : kSidecars) {
    if (EntrySize(file + suffix)) RenameFile(file + suffix, keptPath + suffix);
  }
  lock.Sync();
  step(MaintenanceStep::kDamagedKept);
  RenameFile(scratch, file);
  lock.Sync();
  step(MaintenanceStep::kReplaced);

  report.damaged = true;
  report.keptDamagedFile = kept;
  report.rowsRecovered = rows.kept;
  report.rowsLost = rows.lost;
  if (!report.message.empty()) report.message += "\n";
  report.message += "The account file \"qvra.dat\" was damaged (" + *damage + "). " +
                    Accounts(rows.kept) + " could be read and " +
                    (rows.kept == 1 ? "was" : "were") + " kept; ";
  if (rows.lost < 0) {
    report.message += "how many could not be read is unknown.";
  } else {
    report.message += Accounts(rows.lost) + " could not be read";
    if (!rows.lostKeys.empty()) {
      std::string names;
      for (const std::string& key : rows.lostKeys) {
        names += (names.empty() ? "" : ", ") + ("\"" + Utf8To1252(key) + "\"");
      }
      if (rows.lost > static_cast<long>(rows.lostKeys.size())) names += ", ...";
      report.message += " (" + names + ")";
    }
    report.message += ".";
  }
  report.message += " The damaged file was kept as \"" + kept + "\".";
}

// Brings a "qvra.tmp" found alone into the state SQLite leaves a closed
// file in (its own journal or log applied), then moves it into place.
// Damage is left for the maintenance that follows.
void RecoverLoneScratch(const std::string& directory, const DirectoryLock& lock) {
  const std::string file = JoinPath(directory, kFileName);
  const std::string scratch = JoinPath(directory, kScratchName);
  RequireWritable(scratch);
  // Companion files of a "qvra.dat" that no longer exists belong to no
  // copy and must not be applied to this one.
  for (const char* suffix : kSidecars) RemoveFile(file + suffix);
  try {
    std::optional<std::string> damage;
    sqlite::Database db = OpenAlone(scratch, damage);
    if (!damage) RemoveLeftovers(scratch);
    db.Close();
  } catch (const StoreError& error) {
    if (error.Number() == kErrorStart) throw;  // in use
  }
  RemoveFile(scratch + "-shm");
  RemoveFile(scratch + "-journal");
  RenameFile(scratch, file);
  if (EntrySize(scratch + "-wal")) RenameFile(scratch + "-wal", file + "-wal");
  lock.Sync();
}

}  // namespace

void MaintainStore(const std::string& directory, const DirectoryLock& lock,
                   MaintenanceReport& report, const MaintenanceHook& hook) {
  const std::string file = JoinPath(directory, kFileName);
  const std::string scratch = JoinPath(directory, kScratchName);
  const MaintenanceHook step = hook ? hook : [](MaintenanceStep) {};

  if (FileExists(file)) {
    // "qvra.dat" is complete, so a scratch copy beside it is redundant.
    if (EntrySize(scratch) || EntrySize(scratch + "-journal") || EntrySize(scratch + "-wal") ||
        EntrySize(scratch + "-shm")) {
      RemoveWithSidecars(scratch);
      lock.Sync();
    }
  } else if (FileExists(scratch)) {
    // An interrupted start left the only copy under the scratch name.
    RecoverLoneScratch(directory, lock);
    report.recoveredLoneTemp = true;
    report.message =
        "The account file \"qvra.dat\" was restored from \"qvra.tmp\", left by an interrupted "
        "start.";
  } else {
    return;  // first start: the store creates the file
  }
  MaintainFile(directory, lock, report, step);
}

}  // namespace halvenport::maintenance
