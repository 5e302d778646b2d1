// The account store: the only code that touches the account file
// "qvra.dat". It offers one shared cursor on the table Servers and one on
// the table Bans, with the operations the request handlers and the account
// dialogs call.
//
// Cursor model. At most one Servers row is current. SeekUser, SetBookmark
// and a MoveFirst or MoveNext that lands on a row make a row current; a
// seek that finds nothing, Delete, and BOF/EOF leave none current. Rows are
// ordered by User, letter case ignored. Between AddNew or Edit and Update a
// pending row is held; CancelUpdate discards it.
//
// Failures. Every operation either succeeds or throws StoreError with an
// error number and text: among others GetField/Edit/Delete without a
// current row, SetField outside AddNew/Edit, a text longer than its column,
// a second row with the same User on Update, SetBookmark to a deleted row.
// After a failure the store stays open and the file consistent; a failed
// Update discards its pending row. The store never retries and never ends
// the program.
//
// Text values are Windows-1252 byte strings; the file holds them as UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/Maintenance.h"
#include "accounts/StoreError.h"
#include "passwords/PasswordHash.h"

namespace halvenport {

// Identifies one Servers row for as long as the store is open and the row
// exists, whatever the cursor does meanwhile. 0 identifies no row.
using Bookmark = std::int64_t;

// Text columns of Servers and their sizes in characters. Password is not
// among them: it is reached only through StorePassword and CheckPassword.
enum class TextColumn { User, Name, Description, UpdateURL };
enum class ByteColumn { Official };

constexpr std::size_t ColumnSize(TextColumn column) {
  switch (column) {
    case TextColumn::User:
      return 15;
    case TextColumn::Name:
      return 50;
    case TextColumn::Description:
      return 255;
    case TextColumn::UpdateURL:
      return 255;
  }
  return 0;
}

class AccountStore {
 public:
  // Maintains and opens "qvra.dat" in `directory`, or creates it (mode
  // 0600) with both tables; opens both cursors. Throws StoreError when the
  // start must end. `hook` hears each step of the maintenance (for tests).
  static std::unique_ptr<AccountStore> OpenStore(const std::string& directory, PasswordCost cost,
                                                 MaintenanceReport* report = nullptr,
                                                 const MaintenanceHook& hook = {});
  // A store of its own in memory, with no file: for tests.
  static std::unique_ptr<AccountStore> OpenInMemory(PasswordCost cost);

  virtual ~AccountStore();  // CloseStore
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  // --- Servers cursor ---
  void SeekUser(std::string_view name);  // whole-name match, case ignored
  bool NoMatch() const;
  std::string GetField(TextColumn column) const;
  std::uint8_t GetField(ByteColumn column) const;
  void AddNew();
  void Edit();
  void SetField(TextColumn column, std::string_view value);
  void SetField(ByteColumn column, std::uint8_t value);
  void Update();
  void CancelUpdate();  // discards a pending row; does nothing without one
  bool HasPending() const;
  Bookmark GetBookmark() const;
  void SetBookmark(Bookmark bookmark);
  void MoveFirst();
  void MoveNext();
  // BOF and EOF of the cursor (EOF itself is a macro of the C library).
  bool IsBOF() const;
  bool IsEOF() const;
  long RecordCount() const;
  void Delete();
  // The two walks of the operator commands as one statement each, with a
  // walk's results: ClearAllOfficial sets Official of every row to 0,
  // DeleteAll deletes every row. On an empty table nothing is written.
  // Afterwards the cursor stands past the last row (before the first on an
  // empty table) with nothing pending; the Bans table is not touched. A
  // failure throws StoreError, leaves the file as it was and no row current.
  void ClearAllOfficial();
  void DeleteAll();
  bool CheckPassword(std::string_view candidate) const;  // on the current row
  // The stored form of the current row's password (a hash, or a password
  // in plain form), for a check that runs away from the store: the caller
  // checks it as CheckPassword would.
  std::string GetPasswordForm() const;
  void StorePassword(std::string_view password);  // on the pending row
  // Sets Password of the pending row to a stored form as it stands (a hash
  // or a plain password): a hash computed away from the store, or the rows
  // that tools write in bulk.
  void SetPasswordForm(std::string_view storedForm);

  // --- Bans cursor ---
  struct BanRow {
    int number;
    std::string ipMask;
    std::int32_t unbanDate;
  };
  void SeekBan(int number);  // sets BanNoMatch
  bool BanNoMatch() const;
  void DeleteBan();  // deletes the current Bans row
  // Every Bans row, in Number order, read once at start to fill the ban list.
  std::vector<BanRow> LoadBans() const;

  // Bans rows whole, for the account tool, which edits the table while no
  // registry runs (a running registry reads it only at start).
  struct BanDetails {
    int number;
    std::string name;
    std::string ipMask;
    std::string reason;
    std::int32_t unbanDate;
  };
  std::vector<BanDetails> ListBans() const;
  // Adds a Bans row under the lowest free Number, 1 to 255, and returns
  // that number. Throws StoreError when all 255 are taken or a text is
  // longer than its column (Name and IPMask 15, Reason 255).
  int AddBan(std::string_view name, std::string_view ipMask, std::string_view reason,
             std::int32_t unbanDate);

  // Groups many writes (a tool filling a file) into one transaction. Commit makes
  // them durable; a guard destroyed without Commit rolls them back, and
  // the cursor then shows what the file holds again. One at a time: a
  // second guard while one is open throws StoreError.
  class Transaction {
   public:
    explicit Transaction(AccountStore& store);
    ~Transaction();
    void Commit();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

   private:
    AccountStore* store_;
    bool done_ = false;
  };

 private:
  struct Impl;
  explicit AccountStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvenport
