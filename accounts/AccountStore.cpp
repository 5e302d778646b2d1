#include "accounts/AccountStore.h"

#include <sys/stat.h>

#include <iostream>
#include <optional>

#include "accounts/Maintenance.h"
#include "accounts/PasswordHash.h"
#include "accounts/Sqlite.h"
#include "registry/Text1252.h"

namespace halvenport {
namespace {

// Column order of every row statement below: rowid, then the six columns.
constexpr const char* kRowColumns =
    R"(SELECT rowid, "User", Password, Name, Description, UpdateURL, Official FROM Servers )";

// One Servers row as the program sees it: 1252 text.
struct Row {
  Bookmark id = 0;
  std::string key;  // User exactly as the file holds it (UTF-8): the cursor position
  std::string user;
  std::string password;
  std::string name;
  std::string description;
  std::string updateUrl;
  std::uint8_t official = 0;
};

// Where the Servers cursor stands. kDeleted keeps the deleted row's key so
// that MoveNext goes on to the row that followed it.
enum class Position { kNone, kOnRow, kDeleted, kBeforeFirst, kAfterLast };

[[noreturn]] void NoCurrentRecord() {
  throw StoreError(kErrorNoCurrentRecord, "No current record.");
}

[[noreturn]] void FieldTooSmall() {
  throw StoreError(kErrorFieldTooSmall,
                   "The field is too small to accept the amount of data you attempted to add.");
}

}  // namespace

struct AccountStore::Impl {
  explicit Impl(PasswordCost passwordCost) : cost(passwordCost) {}

  PasswordCost cost;
  std::optional<maintenance::DirectoryLock> lock;  // none in memory
  sqlite::Database db;

  sqlite::Statement first, after, byUser, byId, insert, update, remove, count, any, maxId;
  sqlite::Statement begin, commit, rollback;
  sqlite::Statement banByNumber, banDelete, bansAll;

  Position position = Position::kNone;
  Row current;  // the current row at kOnRow; its key also at kDeleted
  bool noMatch = false;
  std::optional<Row> pending;  // id 0 for a row started by AddNew
  // Rowids are handed out here and never twice in a run, so a bookmark
  // kept for a deleted row can never reach a row added later.
  Bookmark nextId = 1;
  bool inTransaction = false;

  std::optional<int> ban;  // Number of the current Bans row
  bool banNoMatch = false;

  void Open(const std::string& path, int flags) {
    db = sqlite::Database(path, flags);
    sqlite3_busy_timeout(db.get(), 500);
    // A write-ahead log with a flush at every commit: each committed Update
    // is on disk when it returns, at the cost of one fsync.
    db.Exec("PRAGMA journal_mode = WAL");
    db.Exec("PRAGMA synchronous = FULL");
    maintenance::CreateSchema(db);
    Prepare();
    nextId = Number(maxId) + 1;
  }

  void Prepare() {
    const std::string rows = kRowColumns;
    first = sqlite::Statement(db, rows + R"(ORDER BY "User" LIMIT 1)");
    after = sqlite::Statement(db, rows + R"(WHERE "User" > ?1 ORDER BY "User" LIMIT 1)");
    byUser = sqlite::Statement(db, rows + R"(WHERE "User" = ?1)");
    byId = sqlite::Statement(db, rows + "WHERE rowid = ?1");
    insert = sqlite::Statement(
        db, R"(INSERT INTO Servers (rowid, "User", Password, Name, Description, UpdateURL, Official)
               VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7))");
    update = sqlite::Statement(
        db, R"(UPDATE Servers SET "User" = ?2, Password = ?3, Name = ?4, Description = ?5,
               UpdateURL = ?6, Official = ?7 WHERE rowid = ?1)");
    remove = sqlite::Statement(db, "DELETE FROM Servers WHERE rowid = ?1");
    count = sqlite::Statement(db, "SELECT count(*) FROM Servers");
    any = sqlite::Statement(db, "SELECT EXISTS (SELECT 1 FROM Servers)");
    maxId = sqlite::Statement(db, "SELECT coalesce(max(rowid), 0) FROM Servers");
    begin = sqlite::Statement(db, "BEGIN IMMEDIATE");
    commit = sqlite::Statement(db, "COMMIT");
    rollback = sqlite::Statement(db, "ROLLBACK");
    banByNumber = sqlite::Statement(db, "SELECT Number FROM Bans WHERE Number = ?1");
    banDelete = sqlite::Statement(db, "DELETE FROM Bans WHERE Number = ?1");
    bansAll = sqlite::Statement(db, "SELECT Number, IPMask, UnbanDate FROM Bans ORDER BY Number");
  }

  // Runs `statement` (already bound) and, when it gives a row, makes that
  // row current. Gives false when there was none. Every read is reset at
  // once: a statement left open would hold a read snapshot, which keeps
  // the write-ahead log from being checkpointed.
  bool Load(sqlite::Statement& statement) {
    if (!statement.Step()) {
      statement.Reset();
      return false;
    }
    current.id = statement.ColumnInt(0);
    current.key = statement.ColumnText(1);
    current.user = Utf8To1252(current.key);
    current.password = Utf8To1252(statement.ColumnText(2));
    current.name = Utf8To1252(statement.ColumnText(3));
    current.description = Utf8To1252(statement.ColumnText(4));
    current.updateUrl = Utf8To1252(statement.ColumnText(5));
    current.official = static_cast<std::uint8_t>(statement.ColumnInt(6));
    statement.Reset();
    position = Position::kOnRow;
    return true;
  }

  bool IsEmpty() { return Number(any) == 0; }

  // The one number that `statement` gives.
  static std::int64_t Number(sqlite::Statement& statement) {
    statement.Reset();
    statement.Step();
    const std::int64_t value = statement.ColumnInt(0);
    statement.Reset();
    return value;
  }

  const Row& Readable() const {
    if (pending) return *pending;
    if (position != Position::kOnRow) NoCurrentRecord();
    return current;
  }

  Row& Pending() {
    if (!pending) {
      throw StoreError(kErrorNotEditing, "Update or CancelUpdate without AddNew or Edit.");
    }
    return *pending;
  }

  // A failure inside AddNew/Edit ... Update drops the half-written row, so
  // that no later Update can write it by accident.
  template <typename Action>
  void OnPending(Action action) {
    try {
      action(Pending());
    } catch (...) {
      pending.reset();
      throw;
    }
  }

  void Write(const Row& row) {
    sqlite::Statement& statement = row.id == 0 ? insert : update;
    statement.Reset()
        .BindInt(1, row.id == 0 ? nextId : row.id)
        .BindText(2, Cp1252ToUtf8(row.user))
        .BindText(3, Cp1252ToUtf8(row.password))
        .BindText(4, Cp1252ToUtf8(row.name))
        .BindText(5, Cp1252ToUtf8(row.description))
        .BindText(6, Cp1252ToUtf8(row.updateUrl))
        .BindInt(7, row.official);
    try {
      statement.Run();
    } catch (const StoreError& error) {
      if (error.Number() == SQLITE_CONSTRAINT_UNIQUE) {
        throw StoreError(kErrorDuplicateKey,
                         "An account named \"" + row.user + "\" already exists.");
      }
      throw;
    }
    if (row.id == 0) {
      ++nextId;
    } else if (sqlite3_changes(db.get()) == 0) {
      throw StoreError(kErrorRecordDeleted, "Record is deleted.");
    }
  }

  // After a rollback the file may no longer hold what the cursor shows.
  void Reload() {
    pending.reset();
    if (position != Position::kOnRow) return;
    byId.Reset().BindInt(1, current.id);
    if (!Load(byId)) position = Position::kDeleted;
  }
};

AccountStore::AccountStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AccountStore::~AccountStore() = default;

std::unique_ptr<AccountStore> AccountStore::OpenStore(const std::string& directory,
                                                      PasswordCost cost,
                                                      MaintenanceReport* report) {
  MaintenanceReport local;
  MaintenanceReport& out = report != nullptr ? *report : local;
  out = MaintenanceReport{};

  auto impl = std::make_unique<Impl>(cost);
  impl->lock.emplace(directory);
  maintenance::MaintainStore(directory, *impl->lock, out);
  const std::string file = maintenance::JoinPath(directory, maintenance::kFileName);
  const bool created = !FileExists(file);
  impl->Open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (created) impl->lock->Sync();
  if (!out.message.empty()) std::cerr << out.message << '\n';
  return std::unique_ptr<AccountStore>(new AccountStore(std::move(impl)));
}

std::unique_ptr<AccountStore> AccountStore::OpenInMemory(PasswordCost cost) {
  auto impl = std::make_unique<Impl>(cost);
  impl->Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
  return std::unique_ptr<AccountStore>(new AccountStore(std::move(impl)));
}

bool AccountStore::FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// --- Servers cursor ---

void AccountStore::SeekUser(std::string_view name) {
  impl_->pending.reset();
  impl_->byUser.Reset().BindText(1, Cp1252ToUtf8(name));
  impl_->noMatch = !impl_->Load(impl_->byUser);
  if (impl_->noMatch) impl_->position = Position::kNone;
}

bool AccountStore::NoMatch() const { return impl_->noMatch; }

std::string AccountStore::GetField(TextColumn column) const {
  const Row& row = impl_->Readable();
  switch (column) {
    case TextColumn::User:
      return row.user;
    case TextColumn::Name:
      return row.name;
    case TextColumn::Description:
      return row.description;
    case TextColumn::UpdateURL:
      return row.updateUrl;
  }
  return {};
}

std::uint8_t AccountStore::GetField(ByteColumn column) const {
  const Row& row = impl_->Readable();
  switch (column) {
    case ByteColumn::Official:
      return row.official;
  }
  return 0;
}

void AccountStore::AddNew() { impl_->pending = Row{}; }

void AccountStore::Edit() {
  impl_->pending.reset();
  if (impl_->position != Position::kOnRow) NoCurrentRecord();
  impl_->pending = impl_->current;
}

void AccountStore::SetField(TextColumn column, std::string_view value) {
  impl_->OnPending([&](Row& row) {
    if (value.size() > ColumnSize(column)) {
      FieldTooSmall();
    }
    switch (column) {
      case TextColumn::User:
        row.user = value;
        break;
      case TextColumn::Name:
        row.name = value;
        break;
      case TextColumn::Description:
        row.description = value;
        break;
      case TextColumn::UpdateURL:
        row.updateUrl = value;
        break;
    }
  });
}

void AccountStore::SetField(ByteColumn column, std::uint8_t value) {
  impl_->OnPending([&](Row& row) {
    switch (column) {
      case ByteColumn::Official:
        row.official = value;
        break;
    }
  });
}

void AccountStore::Update() {
  impl_->OnPending([&](Row& row) {
    impl_->Write(row);
    // An edited row stays current, with what the file now holds; after an
    // added row the cursor stays where it was.
    if (row.id != 0) {
      impl_->byId.Reset().BindInt(1, row.id);
      if (!impl_->Load(impl_->byId)) impl_->position = Position::kDeleted;
    }
  });
  impl_->pending.reset();
}

void AccountStore::CancelUpdate() { impl_->pending.reset(); }

bool AccountStore::HasPending() const { return impl_->pending.has_value(); }

Bookmark AccountStore::GetBookmark() const {
  if (impl_->position != Position::kOnRow) NoCurrentRecord();
  return impl_->current.id;
}

void AccountStore::SetBookmark(Bookmark bookmark) {
  impl_->pending.reset();
  impl_->byId.Reset().BindInt(1, bookmark);
  if (!impl_->Load(impl_->byId)) {
    impl_->position = Position::kNone;
    throw StoreError(kErrorRecordDeleted, "Record is deleted.");
  }
}

void AccountStore::MoveFirst() {
  impl_->pending.reset();
  impl_->first.Reset();
  if (!impl_->Load(impl_->first)) impl_->position = Position::kBeforeFirst;
}

void AccountStore::MoveNext() {
  impl_->pending.reset();
  switch (impl_->position) {
    case Position::kBeforeFirst:
      MoveFirst();
      return;
    case Position::kOnRow:
    case Position::kDeleted:
      break;
    case Position::kNone:
    case Position::kAfterLast:
      NoCurrentRecord();
  }
  impl_->after.Reset().BindText(1, impl_->current.key);
  if (!impl_->Load(impl_->after)) impl_->position = Position::kAfterLast;
}

bool AccountStore::IsBOF() const {
  return impl_->position == Position::kBeforeFirst || impl_->IsEmpty();
}

bool AccountStore::IsEOF() const {
  return impl_->position == Position::kAfterLast || impl_->IsEmpty();
}

long AccountStore::RecordCount() const { return static_cast<long>(Impl::Number(impl_->count)); }

void AccountStore::Delete() {
  impl_->pending.reset();
  if (impl_->position != Position::kOnRow) NoCurrentRecord();
  impl_->remove.Reset().BindInt(1, impl_->current.id).Run();
  impl_->position = Position::kDeleted;
}

bool AccountStore::CheckPassword(std::string_view candidate) const {
  return PasswordMatches(impl_->Readable().password, UpperCase1252(candidate));
}

void AccountStore::StorePassword(std::string_view password) {
  impl_->OnPending(
      [&](Row& row) { row.password = HashPassword(UpperCase1252(password), impl_->cost); });
}

void AccountStore::SetPasswordForm(std::string_view storedForm) {
  impl_->OnPending([&](Row& row) {
    if (storedForm.size() > kPasswordColumnSize) {
      FieldTooSmall();
    }
    row.password = storedForm;
  });
}

// --- Bans cursor ---

void AccountStore::SeekBan(int number) {
  impl_->banByNumber.Reset().BindInt(1, number);
  impl_->banNoMatch = !impl_->banByNumber.Step();
  impl_->banByNumber.Reset();
  if (impl_->banNoMatch) {
    impl_->ban.reset();
  } else {
    impl_->ban = number;
  }
}

bool AccountStore::BanNoMatch() const { return impl_->banNoMatch; }

void AccountStore::DeleteBan() {
  if (!impl_->ban) NoCurrentRecord();
  impl_->banDelete.Reset().BindInt(1, *impl_->ban).Run();
  impl_->ban.reset();
}

std::vector<AccountStore::BanRow> AccountStore::LoadBans() const {
  std::vector<BanRow> bans;
  impl_->bansAll.Reset();
  while (impl_->bansAll.Step()) {
    bans.push_back({static_cast<int>(impl_->bansAll.ColumnInt(0)),
                    Utf8To1252(impl_->bansAll.ColumnText(1)),
                    static_cast<std::int32_t>(impl_->bansAll.ColumnInt(2))});
  }
  return bans;
}

// --- Transaction ---

AccountStore::Transaction::Transaction(AccountStore& store) : store_(&store) {
  Impl& impl = *store_->impl_;
  if (impl.inTransaction) {
    throw StoreError(kErrorInTransaction, "A transaction is already open.");
  }
  impl.begin.Reset().Run();
  impl.inTransaction = true;
}

AccountStore::Transaction::~Transaction() {
  if (done_) return;
  Impl& impl = *store_->impl_;
  impl.inTransaction = false;
  if (sqlite3_get_autocommit(impl.db.get()) == 0) {
    impl.rollback.Reset();
    impl.rollback.StepRaw();
  }
  try {
    impl.Reload();
  } catch (const StoreError&) {
    impl.position = Position::kNone;  // the row cannot be read back; show none
  }
}

void AccountStore::Transaction::Commit() {
  if (done_) return;
  Impl& impl = *store_->impl_;
  impl.commit.Reset().Run();
  impl.inTransaction = false;
  done_ = true;
}

}  // namespace halvenport
