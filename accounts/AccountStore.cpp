#include "accounts/AccountStore.h"

#include <array>
#include <deque>
#include <optional>

#include "accounts/Maintenance.h"
#include "accounts/Schema.h"
#include "accounts/Sqlite.h"
#include "passwords/PasswordHash.h"
#include "text/Text1252.h"

namespace halvenport {
namespace {

// Column order of every row statement below: rowid, the six columns, then
// the lookup key of User.
constexpr const char* kRowColumns =
    R"(SELECT rowid, "User", Password, Name, Description, UpdateURL, Official, UserKey )"
    "FROM Servers ";

// The text columns in file order; Password is reached only through the
// password operations.
enum TextIndex : std::size_t { kUser, kPassword, kName, kDescription, kUpdateURL, kTextCount };

constexpr std::size_t IndexOf(TextColumn column) {
  switch (column) {
    case TextColumn::User:
      return kUser;
    case TextColumn::Name:
      return kName;
    case TextColumn::Description:
      return kDescription;
    case TextColumn::UpdateURL:
      return kUpdateURL;
  }
  return kUser;
}

// One Servers row. Text stays as the file holds it (UTF-8) and is
// converted only when a caller reads or writes a field, so that a walk over
// every row converts nothing it does not use. The key of the current row
// is the cursor's position.
struct Row {
  Bookmark id = 0;  // 0 for a row started by AddNew
  std::array<std::string, kTextCount> text;
  std::uint8_t official = 0;
  std::string key;  // UserKey as the file computed it
};

// Rows read ahead by one step of a walk.
constexpr int kWalkBatch = 256;

// Where the Servers cursor stands. kDeleted keeps the deleted row's key so
// that MoveNext goes on to the row that followed it.
enum class Position { kNone, kOnRow, kDeleted, kBeforeFirst, kAfterLast };

[[noreturn]] void NoCurrentRecord() {
  throw StoreError(kErrorNoCurrentRecord, "No account row is current.");
}

[[noreturn]] void FieldTooSmall() {
  throw StoreError(kErrorFieldTooSmall, "The value is longer than its column holds.");
}

[[noreturn]] void RecordDeleted() {
  throw StoreError(kErrorRecordDeleted, "That account row no longer exists.");
}

}  // namespace

struct AccountStore::Impl {
  explicit Impl(PasswordCost passwordCost) : cost(passwordCost) {}

  PasswordCost cost;
  std::optional<schema::DirectoryLock> lock;  // none in memory
  sqlite::Database db;

  sqlite::Statement first, after, byKey, byId, insert, update, remove, removeAll, clearOfficial,
      count, any, maxId;
  sqlite::Statement begin, commit, rollback;
  sqlite::Statement banByNumber, banDelete, bansAll;

  Position position = Position::kNone;
  Row current;  // the current row at kOnRow; its key also at kDeleted
  // The rows that follow `current` in key order, read in one go so that a
  // walk does not seek the index for every row. Only moves, inserts and
  // changes of User can make it wrong, and they drop it; an Update or
  // Delete of the current row leaves the rows after it as they are.
  std::deque<Row> ahead;
  bool aheadReachesEnd = false;  // no row follows the last of `ahead`
  bool noMatch = false;
  std::optional<Row> pending;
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
    // A cache big enough for a large account file: a walk over every row
    // then reads each page from the file once.
    db.Exec("PRAGMA cache_size = -65536");
    // Deleted rows are wiped where that costs no extra writes; pages freed
    // whole keep their old bytes until the next start compacts the file.
    // (Wiping them too would double the cost of deleting every account.)
    db.Exec("PRAGMA secure_delete = FAST");
    schema::CreateSchema(db);
    Prepare();
    nextId = Number(maxId) + 1;
  }

  void Prepare() {
    const std::string rows = kRowColumns;
    const std::string limit = " LIMIT " + std::to_string(kWalkBatch);
    first = sqlite::Statement(db, rows + "ORDER BY UserKey" + limit);
    after = sqlite::Statement(db, rows + "WHERE UserKey > ?1 ORDER BY UserKey" + limit);
    byKey = sqlite::Statement(db, rows + "WHERE UserKey = ?1");
    byId = sqlite::Statement(db, rows + "WHERE rowid = ?1");
    insert = sqlite::Statement(
        db, R"(INSERT INTO Servers (rowid, "User", Password, Name, Description, UpdateURL, Official)
               VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7))");
    update = sqlite::Statement(
        db, R"(UPDATE Servers SET "User" = ?2, Password = ?3, Name = ?4, Description = ?5,
               UpdateURL = ?6, Official = ?7 WHERE rowid = ?1)");
    remove = sqlite::Statement(db, "DELETE FROM Servers WHERE rowid = ?1");
    removeAll = sqlite::Statement(db, "DELETE FROM Servers");
    clearOfficial = sqlite::Statement(db, "UPDATE Servers SET Official = 0 WHERE Official <> 0");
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

  static Row ReadRow(const sqlite::Statement& statement) {
    Row row;
    row.id = statement.ColumnInt(0);
    for (std::size_t i = 0; i < kTextCount; ++i) {
      row.text[i] = statement.ColumnText(static_cast<int>(i) + 1);
    }
    row.official = static_cast<std::uint8_t>(statement.ColumnInt(6));
    row.key = statement.ColumnText(7);
    return row;
  }

  // Runs `statement` (already bound) and, when it gives a row, makes that
  // row current. Gives false when there was none. Every read is reset at
  // once: a statement left open would hold a read snapshot, which keeps
  // the write-ahead log from being checkpointed.
  bool Load(sqlite::Statement& statement) {
    DropAhead();
    const bool found = statement.Step();
    if (found) {
      current = ReadRow(statement);
      position = Position::kOnRow;
    }
    statement.Reset();
    return found;
  }

  void DropAhead() {
    ahead.clear();
    aheadReachesEnd = false;
  }

  // Reads the next batch of a walk into `ahead`.
  void ReadAhead(sqlite::Statement& statement) {
    DropAhead();
    while (statement.Step()) ahead.push_back(ReadRow(statement));
    statement.Reset();
    aheadReachesEnd = ahead.size() < kWalkBatch;
  }

  // Makes the first row of `ahead` current; gives false when there is none.
  bool TakeAhead() {
    if (ahead.empty()) return false;
    current = std::move(ahead.front());
    ahead.pop_front();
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

  // The row whose fields a caller reads: the pending one, else the current.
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

  // Writes a pending row: inserts an added one, rewrites an edited one.
  void Write(Row& row) {
    sqlite::Statement& statement = row.id == 0 ? insert : update;
    statement.Reset().BindInt(1, row.id == 0 ? nextId : row.id);
    for (std::size_t i = 0; i < kTextCount; ++i) {
      statement.BindText(static_cast<int>(i) + 2, row.text[i]);
    }
    statement.BindInt(7, row.official);
    try {
      statement.Run();
    } catch (const StoreError& error) {
      if (error.Number() == SQLITE_CONSTRAINT_UNIQUE) {
        throw StoreError(kErrorDuplicateKey, "An account named \"" + Utf8To1252(row.text[kUser]) +
                                                 "\" already exists.");
      }
      throw;
    }
    if (row.id == 0) {
      ++nextId;
    } else if (sqlite3_changes(db.get()) == 0) {
      RecordDeleted();
    }
    row.key = KeyOf(row.text[kUser]);
  }

  // The key of a User value held as UTF-8, as the file's UserKey computes it.
  static std::string KeyOf(std::string_view utf8) { return schema::UserKeyOf(Utf8To1252(utf8)); }

  // Runs one statement that changes many rows as a whole: the file holds
  // all of its changes or none. Afterwards the cursor stands past the last
  // row, as after a walk from MoveFirst to EOF (before the first on an
  // empty table, where nothing is written), with nothing pending.
  void RunBulk(sqlite::Statement& statement) {
    pending.reset();
    DropAhead();
    position = Position::kNone;
    if (IsEmpty()) {
      position = Position::kBeforeFirst;
      return;
    }
    statement.Reset().Run();
    position = Position::kAfterLast;
  }

  // After a rollback the file may no longer hold what the cursor shows.
  void Reload() {
    pending.reset();
    DropAhead();
    if (position != Position::kOnRow) return;
    byId.Reset().BindInt(1, current.id);
    if (!Load(byId)) position = Position::kDeleted;
  }
};

AccountStore::AccountStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AccountStore::~AccountStore() = default;

std::unique_ptr<AccountStore> AccountStore::OpenStore(const std::string& directory,
                                                      PasswordCost cost, MaintenanceReport* report,
                                                      const MaintenanceHook& hook) {
  MaintenanceReport local;
  MaintenanceReport& out = report != nullptr ? *report : local;
  out = MaintenanceReport{};

  auto impl = std::make_unique<Impl>(cost);
  impl->lock.emplace(directory);
  maintenance::MaintainStore(directory, *impl->lock, out, hook);
  const std::string file = schema::JoinPath(directory, schema::kFileName);
  const bool created = !schema::FileExists(file);
  if (created) schema::CreateEmptyFile(file, directory);
  impl->Open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (created) {
    schema::SyncFile(file);
    impl->lock->Sync();
  }
  return std::unique_ptr<AccountStore>(new AccountStore(std::move(impl)));
}

std::unique_ptr<AccountStore> AccountStore::OpenInMemory(PasswordCost cost) {
  auto impl = std::make_unique<Impl>(cost);
  impl->Open(":memory:",
             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_NOMUTEX);
  return std::unique_ptr<AccountStore>(new AccountStore(std::move(impl)));
}

// --- Servers cursor ---

void AccountStore::SeekUser(std::string_view name) {
  impl_->pending.reset();
  impl_->byKey.Reset().BindText(1, schema::UserKeyOf(name));
  impl_->noMatch = !impl_->Load(impl_->byKey);
  if (impl_->noMatch) impl_->position = Position::kNone;
}

bool AccountStore::NoMatch() const { return impl_->noMatch; }

std::string AccountStore::GetField(TextColumn column) const {
  return Utf8To1252(impl_->Readable().text[IndexOf(column)]);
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
    if (value.size() > ColumnSize(column)) FieldTooSmall();
    const std::size_t index = IndexOf(column);
    row.text[index] = Cp1252ToUtf8(value);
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
  impl_->OnPending([&](Row& row) { impl_->Write(row); });
  Row& row = *impl_->pending;
  // A new row, or a new User of the current one, may change which rows
  // follow the cursor.
  if (row.id == 0 || row.key != impl_->current.key) impl_->DropAhead();
  // An edited row stays current, with what the file now holds; after an
  // added row the cursor stays where it was.
  if (row.id != 0) {
    impl_->current = std::move(row);
    impl_->position = Position::kOnRow;
  }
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
    RecordDeleted();
  }
}

void AccountStore::MoveFirst() {
  impl_->pending.reset();
  impl_->first.Reset();
  impl_->ReadAhead(impl_->first);
  if (!impl_->TakeAhead()) impl_->position = Position::kBeforeFirst;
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
  if (impl_->ahead.empty() && !impl_->aheadReachesEnd) {
    impl_->after.Reset().BindText(1, impl_->current.key);
    impl_->ReadAhead(impl_->after);
  }
  if (!impl_->TakeAhead()) impl_->position = Position::kAfterLast;
}

// Both are true on an empty table, whatever the position. A current row
// or rows read ahead answer without asking the file.
bool AccountStore::IsBOF() const {
  const Position position = impl_->position;
  return position == Position::kBeforeFirst ||
         (position != Position::kOnRow && impl_->ahead.empty() && impl_->IsEmpty());
}

bool AccountStore::IsEOF() const {
  const Position position = impl_->position;
  return position == Position::kAfterLast ||
         (position != Position::kOnRow && impl_->ahead.empty() && impl_->IsEmpty());
}

long AccountStore::RecordCount() const { return static_cast<long>(Impl::Number(impl_->count)); }

void AccountStore::Delete() {
  impl_->pending.reset();
  if (impl_->position != Position::kOnRow) NoCurrentRecord();
  impl_->remove.Reset().BindInt(1, impl_->current.id).Run();
  impl_->position = Position::kDeleted;
}

void AccountStore::ClearAllOfficial() { impl_->RunBulk(impl_->clearOfficial); }

void AccountStore::DeleteAll() { impl_->RunBulk(impl_->removeAll); }

bool AccountStore::CheckPassword(std::string_view candidate) const {
  const std::string stored = Utf8To1252(impl_->Readable().text[kPassword]);
  try {
    return PasswordMatches(stored, UpperCase1252(candidate));
  } catch (const PasswordHashError& error) {
    throw StoreError(kErrorPasswordHash, error.what());
  }
}

std::string AccountStore::GetPasswordForm() const {
  return Utf8To1252(impl_->Readable().text[kPassword]);
}

void AccountStore::StorePassword(std::string_view password) {
  impl_->OnPending([&](Row& row) {
    try {
      row.text[kPassword] = HashPassword(UpperCase1252(password), impl_->cost);
    } catch (const PasswordHashError& error) {
      throw StoreError(kErrorPasswordHash, error.what());
    }
  });
}

void AccountStore::SetPasswordForm(std::string_view storedForm) {
  impl_->OnPending([&](Row& row) {
    if (storedForm.size() > kPasswordColumnSize) {
      FieldTooSmall();
    }
    row.text[kPassword] = Cp1252ToUtf8(storedForm);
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

std::vector<AccountStore::BanDetails> AccountStore::ListBans() const {
  sqlite::Statement all(impl_->db,
                        "SELECT Number, Name, IPMask, Reason, UnbanDate FROM Bans ORDER BY Number");
  std::vector<BanDetails> bans;
  while (all.Step()) {
    bans.push_back({static_cast<int>(all.ColumnInt(0)), Utf8To1252(all.ColumnText(1)),
                    Utf8To1252(all.ColumnText(2)), Utf8To1252(all.ColumnText(3)),
                    static_cast<std::int32_t>(all.ColumnInt(4))});
  }
  return bans;
}

int AccountStore::AddBan(std::string_view name, std::string_view ipMask, std::string_view reason,
                         std::int32_t unbanDate) {
  if (name.size() > 15 || ipMask.size() > 15 || reason.size() > 255) FieldTooSmall();
  int number = 1;
  for (const BanDetails& ban : ListBans()) {
    if (ban.number != number) break;
    ++number;
  }
  if (number > 255) throw StoreError(kErrorBansFull, "All 255 ban entries are taken.");
  sqlite::Statement insert(
      impl_->db,
      "INSERT INTO Bans (Number, Name, IPMask, Reason, UnbanDate) VALUES (?1, ?2, ?3, ?4, ?5)");
  insert.BindInt(1, number)
      .BindText(2, Cp1252ToUtf8(name))
      .BindText(3, Cp1252ToUtf8(ipMask))
      .BindText(4, Cp1252ToUtf8(reason))
      .BindInt(5, unbanDate)
      .Run();
  return number;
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
