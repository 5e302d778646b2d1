// The Servers and Bans cursors: seeks, walks, bookmarks, pending rows,
// refusals, transactions and what the file holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "accounts/AccountStore.h"
#include "passwords/PasswordHash.h"
#include "tests/accounts/StoreTestSupport.h"
#include "text/Text1252.h"

namespace halvenport::test {
namespace {

// Drives the Servers cursor of an in-memory store through one current row and at most one pending
// row. A row is written by AddNew or Edit, then SetField, then Update, and read back through a
// seek, a bookmark or a walk from MoveFirst to IsEOF. GoogleTest builds a new fixture for each
// test, so no rows carry over. Later fixtures fill the table with hundreds of rows or put the
// store in a real file, which a second SQLite connection or the sqlite3 shell then inspects.
class StoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<AccountStore> store_ = AccountStore::OpenInMemory(PasswordCost::Minimal());
  AccountStore& store() { return *store_; }
  void Add(const std::string& user) { AddAccount(store(), {user}); }
};

// With no rows, both ends are true at once, before and after MoveFirst. Moving is allowed, but
// whatever needs a row raises kErrorNoCurrentRecord, and the refused Edit must not leave a pending
// row behind.
TEST_F(StoreTest, EmptyTableHasNoRowAndMoveFirstIsNoFailure) {
  EXPECT_EQ(store().RecordCount(), 0);
  EXPECT_TRUE(store().IsBOF());
  EXPECT_TRUE(store().IsEOF());
  store().MoveFirst();
  EXPECT_TRUE(store().IsBOF());
  EXPECT_TRUE(store().IsEOF());
  ExpectStoreError(kErrorNoCurrentRecord, [&] { store().GetField(TextColumn::User); });
  ExpectStoreError(kErrorNoCurrentRecord, [&] { store().Edit(); });
  ExpectStoreError(kErrorNoCurrentRecord, [&] { store().Delete(); });
  ExpectStoreError(kErrorNoCurrentRecord, [&] { store().GetBookmark(); });
  EXPECT_FALSE(store().HasPending());
}

TEST_F(StoreTest, SeekIgnoresLetterCaseAndKeepsTheStoredCase) {
  Add("MixedCase_7");
  for (const char* spelling : {"MixedCase_7", "mixedcase_7", "MIXEDCASE_7", "mIxEdCaSe_7"}) {
    store().SeekUser(spelling);
    ASSERT_FALSE(store().NoMatch()) << spelling;
    EXPECT_EQ(store().GetField(TextColumn::User), "MixedCase_7");
  }
  // Whole-name match only; a failed seek leaves no row current.
  for (const char* other : {"MixedCase", "MixedCase_77", "", "MixedCase_7 "}) {
    store().SeekUser(other);
    EXPECT_TRUE(store().NoMatch()) << other;
    ExpectStoreError(kErrorNoCurrentRecord, [&] { store().GetField(TextColumn::Name); });
  }
}

// Pairs of names that differ only in Windows-1252 letter case, one for
// every letter above 0x7F that has a capital.
std::vector<std::pair<std::string, std::string>> Letters1252() {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int b = 0x80; b < 0x100; ++b) {
    const char small = static_cast<char>(b);
    // Capitals, signs and letters whose capital is missing from 1252 come back unchanged and are
    // skipped. Byte 0xE9 gives the pair "n\xE9_x" and "N\xC9_X", so the ASCII letters around it
    // change case as well.
    if (UpperCase1252(small) == small) continue;
    pairs.emplace_back(std::string("n") + small + "_x",
                       std::string("N") + UpperCase1252(small) + "_X");
  }
  return pairs;
}

TEST_F(StoreTest, NamesThatDifferOnlyInWindows1252LetterCaseAreOneAccount) {
  const auto pairs = Letters1252();
  ASSERT_EQ(pairs.size(), 34u);  // 30 accented letters, and s, oe, z, y with caron or diaeresis
  // Each pass adds the small spelling, finds it under both, then tries to add the capital one. The
  // clash shows at Update, not at SetField, and the refused row must be gone before the next pass
  // adds its own.
  for (const auto& [small, capital] : pairs) {
    Add(small);
    for (const std::string& spelling : {small, capital}) {
      store().SeekUser(spelling);
      ASSERT_FALSE(store().NoMatch()) << Cp1252ToUtf8(spelling);
      EXPECT_EQ(store().GetField(TextColumn::User), small);
    }
    store().AddNew();
    store().SetField(TextColumn::User, capital);
    ExpectStoreError(kErrorDuplicateKey, [&] { store().Update(); });
  }
  EXPECT_EQ(store().RecordCount(), 34);
  // Letters without a capital, and the division sign beside the accented
  // letters, are no letters to fold: each is a name of its own.
  for (const char* user : {"sharp_\xDF", "micro_\xB5", "div_\xF7", "times_\xD7"}) Add(user);
  // The signs 0xD7 and 0xF7 lie 0x20 apart, just like the capital and small letters around them. A
  // fold that merely shifted that byte range would find the row "div_\xF7" here.
  store().SeekUser("DIV_\xD7");
  EXPECT_TRUE(store().NoMatch());
  store().SeekUser(
      "Caf\xC9_\xD8"
      "rn\x80");
  EXPECT_TRUE(store().NoMatch());
  Add("Caf\xE9_\xF8"
      "rn\x80");
  // The same name was sought above before its row existed and had to fail. Now all its letters are
  // sought as capitals, while the euro sign 0x80 has no case and must match as it is.
  store().SeekUser(
      "CAF\xC9_\xD8"
      "RN\x80");
  ASSERT_FALSE(store().NoMatch());
  EXPECT_EQ(store().GetField(TextColumn::User),
            "Caf\xE9_\xF8"
            "rn\x80");
}

// Byte order and code point order disagree here. In 1252 the byte 0x9A comes before 0xE9, but
// U+0161 comes after U+00E9, so the two names with a caron must end the walk.
TEST_F(StoreTest, WalkOrderFoldsWindows1252LetterCase) {
  // The literals are split because a hex escape takes in every hex digit that follows. Written as
  // one piece, "\xE9b" would be a single escape too large for a char.
  for (const char* user : {"\xE9"
                           "b",
                           "\xC9"
                           "a",
                           "Zed",
                           "\x9A"
                           "x",
                           "\x8A"
                           "w",
                           "ab"})
    Add(user);
  // Names folded to small letters, in Unicode code point order:
  // _x, ab, zed, éa, éb, šw, šx.
  EXPECT_EQ(WalkUsers(store()), (std::vector<std::string>{"ab", "Zed",
                                                          "\xC9"
                                                          "a",
                                                          "\xE9"
                                                          "b",
                                                          "\x8A"
                                                          "w",
                                                          "\x9A"
                                                          "x"}));
}

// A failed Update drops the pending row, so a caller that wants to try another name has to start
// again with AddNew. The exact spelling is refused just like the two that differ in case.
TEST_F(StoreTest, SecondRowWithSameUserInAnyCaseIsRefusedAndNotKept) {
  Add("Alpha");
  for (const char* spelling : {"Alpha", "ALPHA", "alpha"}) {
    store().AddNew();
    store().SetField(TextColumn::User, spelling);
    ExpectStoreError(kErrorDuplicateKey, [&] { store().Update(); });
    EXPECT_FALSE(store().HasPending());
  }
  EXPECT_EQ(store().RecordCount(), 1);
}

TEST_F(StoreTest, AddedRowIsFoundBySeekAndReachedByItsBookmark) {
  AddAccount(store(), {"Beta", "Beta's name", "About beta", "http://beta.invalid/", 1});
  Add("Alpha");
  store().SeekUser("beta");
  ASSERT_FALSE(store().NoMatch());
  const Bookmark beta = store().GetBookmark();
  // Alpha was added second but comes first in the walk. This moves the cursor off Beta, so the
  // bookmark has to bring it back for the checks that follow.
  store().MoveFirst();
  EXPECT_EQ(store().GetField(TextColumn::User), "Alpha");
  store().SetBookmark(beta);
  EXPECT_EQ(store().GetField(TextColumn::User), "Beta");
  EXPECT_EQ(store().GetField(TextColumn::Name), "Beta's name");
  EXPECT_EQ(store().GetField(TextColumn::Description), "About beta");
  EXPECT_EQ(store().GetField(TextColumn::UpdateURL), "http://beta.invalid/");
  EXPECT_EQ(store().GetField(ByteColumn::Official), 1);
}

TEST_F(StoreTest, BookmarkOfDeletedRowFailsAndLeavesNoRowCurrent) {
  Add("Alpha");
  Add("Omega");
  store().SeekUser("Omega");
  const Bookmark omega = store().GetBookmark();
  store().Delete();
  ExpectStoreError(kErrorNoCurrentRecord, [&] { store().GetField(TextColumn::User); });
  // The deleted row had the highest rowid, which SQLite would hand out again;
  // a row added now must not answer to the old bookmark.
  Add("Newcomer");
  // Puts a row under the cursor first, so that the failed SetBookmark can be seen to clear it. If
  // the cursor stayed on Alpha, the Edit below would change a row the caller never asked for.
  store().SeekUser("Alpha");
  ExpectStoreError(kErrorRecordDeleted, [&] { store().SetBookmark(omega); });
  ExpectStoreError(kErrorNoCurrentRecord, [&] { store().GetField(TextColumn::User); });
  ExpectStoreError(kErrorNoCurrentRecord, [&] { store().Edit(); });
}

TEST_F(StoreTest, WalkGivesUsersInAlphabeticalOrderIgnoringCase) {
  for (const char* user : {"delta", "Alpha", "charlie2", "CHARLIE", "bravo", "Echo", "alpha9"}) {
    Add(user);
  }
  EXPECT_EQ(WalkUsers(store()), (std::vector<std::string>{"Alpha", "alpha9", "bravo", "CHARLIE",
                                                          "charlie2", "delta", "Echo"}));
  EXPECT_EQ(store().RecordCount(), 7);
  // Past the last row of a table that has rows, IsEOF is true and IsBOF is not. Both are true
  // together when the table is empty, which is how a caller can tell the two cases apart.
  EXPECT_FALSE(store().IsBOF());
  ExpectStoreError(kErrorNoCurrentRecord, [&] { store().MoveNext(); });  // past EOF
}

// Delete leaves no row current, yet the cursor keeps its place: after b2 goes, MoveNext lands on
// c3 and skips nothing. Deleting the last row and moving on reaches the end without a failure, so
// a deleting walk needs no special case.
TEST_F(StoreTest, MoveNextAfterDeleteGoesToTheFollowingRow) {
  for (const char* user : {"a1", "b2", "c3", "d4"}) Add(user);
  store().SeekUser("B2");
  store().Delete();
  store().MoveNext();
  EXPECT_EQ(store().GetField(TextColumn::User), "c3");
  store().Delete();
  store().MoveNext();
  EXPECT_EQ(store().GetField(TextColumn::User), "d4");
  store().Delete();
  store().MoveNext();
  EXPECT_TRUE(store().IsEOF());
  EXPECT_EQ(WalkUsers(store()), std::vector<std::string>{"a1"});
}

TEST_F(StoreTest, WalksThatChangeOrDeleteEveryRow) {
  for (int i = 0; i < 50; ++i) AddAccount(store(), {"user" + std::to_string(i), "", "", "", 1});
  {
    AccountStore::Transaction walk(store());
    store().MoveFirst();
    while (!store().IsEOF()) {
      store().Edit();
      store().SetField(ByteColumn::Official, 0);
      store().Update();
      store().MoveNext();
    }
    // Leaving the block without this call would roll the walk back, and the sum below would then
    // be 50 instead of 0.
    walk.Commit();
  }
  store().MoveFirst();
  int officials = 0;
  for (; !store().IsEOF(); store().MoveNext()) officials += store().GetField(ByteColumn::Official);
  EXPECT_EQ(officials, 0);

  // The walk above ran past the last row, but the 50 rows are still there, so this end is false.
  // After the deleting walk below it has to be true.
  ASSERT_FALSE(store().IsBOF());
  store().MoveFirst();
  while (!store().IsEOF()) {
    store().Delete();
    store().MoveNext();
  }
  EXPECT_EQ(store().RecordCount(), 0);
  EXPECT_TRUE(store().IsBOF());
}

// Walks over more rows than the cursor reads ahead at once, with rows added,
// changed and deleted on the way.
class LongWalkTest : public StoreTest {
 protected:
  static constexpr int kRows = 700;
  // Pads the number to four digits so that alphabetical order is also numeric order: 5 gives
  // "row0005" and 300 gives "row0300". The argument must stay within 0 to 9999, because with five
  // digits the unsigned subtraction wraps round and asks for an enormous string.
  static std::string User(int i) {
    std::string digits = std::to_string(i);
    return "row" + std::string(4 - digits.size(), '0') + digits;
  }
  void SetUp() override {
    // Groups all the inserts into one transaction. Without the Commit at the end its destructor
    // would undo them, and the tests would start on an empty table.
    AccountStore::Transaction batch(store());
    for (int i = 0; i < kRows; ++i) AddAccount(store(), {User(i), "name " + User(i), "", "", 1});
    batch.Commit();
  }
};

TEST_F(LongWalkTest, RowAddedAheadOfTheCursorIsMet) {
  std::vector<std::string> seen;
  store().MoveFirst();
  while (!store().IsEOF()) {
    const std::string user = store().GetField(TextColumn::User);
    seen.push_back(user);
    // The new key "row0300a" sorts right after "row0300", inside the stretch the cursor may
    // already have read ahead. The add must also leave the cursor on row 300: were it moved to the
    // new row, MoveNext would pass straight to 301 and the new name would never be seen.
    if (user == User(300)) AddAccount(store(), {User(300) + "a"});
    store().MoveNext();
  }
  ASSERT_EQ(seen.size(), kRows + 1u);
  EXPECT_EQ(seen[301], User(300) + "a");
  EXPECT_EQ(seen[302], User(301));
}

TEST_F(LongWalkTest, DeletesInsideATransactionAreSeenByEveryLaterRead) {
  {
    AccountStore::Transaction walk(store());
    store().MoveFirst();
    for (int i = 0; !store().IsEOF(); ++i) {
      if (i % 3 == 0) {
        store().Delete();
      } else {
        // Ties the cursor to the counter. If a delete made the walk skip or repeat a row, the name
        // would stop matching i at the next row that is kept.
        ASSERT_EQ(store().GetField(TextColumn::Name), "name " + User(i));
        store().Edit();
        store().SetField(ByteColumn::Official, 0);
        store().Update();
      }
      store().MoveNext();
    }
    // The indexes 0, 3, up to 699 are deleted, which is 234 rows or (700 + 2) / 3, so 466 remain.
    // The count and the seeks below run before Commit and must already see the walk's own changes.
    EXPECT_EQ(store().RecordCount(), kRows - (kRows + 2) / 3);
    store().SeekUser(User(300));
    EXPECT_TRUE(store().NoMatch());
    store().SeekUser(User(301));
    ASSERT_FALSE(store().NoMatch());
    EXPECT_EQ(store().GetField(ByteColumn::Official), 0);
    walk.Commit();
  }
  const auto users = WalkUsers(store());
  ASSERT_EQ(users.size(), static_cast<std::size_t>(kRows - (kRows + 2) / 3));
  EXPECT_EQ(users.front(), User(1));
  EXPECT_EQ(users.back(), User(kRows - 2));  // 699 is a multiple of 3
}

TEST_F(LongWalkTest, DeletingEveryRowInATransactionEmptiesTheTableOrRollsBack) {
  store().SeekUser(User(5));
  const Bookmark five = store().GetBookmark();
  // The first pass is not committed, so its transaction rolls back at the end of the loop body and
  // the second pass finds the rows again. The second pass commits, and the table stays empty.
  for (bool commit : {false, true}) {
    AccountStore::Transaction walk(store());
    store().MoveFirst();
    while (!store().IsEOF()) {
      store().Delete();
      store().MoveNext();
    }
    // The bookmark was taken before either transaction. It has to fail while its row is deleted,
    // even in the pass whose rollback brings that row back.
    ExpectStoreError(kErrorRecordDeleted, [&] { store().SetBookmark(five); });
    EXPECT_TRUE(store().IsBOF());
    if (commit) walk.Commit();
  }
  EXPECT_EQ(store().RecordCount(), 0);
  Add("after");
  EXPECT_EQ(WalkUsers(store()), std::vector<std::string>{"after"});
}

TEST_F(LongWalkTest, RolledBackDeletesLeaveEveryRow) {
  {
    AccountStore::Transaction walk(store());
    store().MoveFirst();
    // Stops half way, after 350 deletes, with the cursor in the middle of the table. The block
    // then ends without Commit, so both the count and a fresh walk must give all 700 rows again.
    for (int i = 0; i < kRows / 2; ++i) {
      store().Delete();
      store().MoveNext();
    }
  }
  EXPECT_EQ(store().RecordCount(), kRows);
  EXPECT_EQ(WalkUsers(store()).size(), static_cast<std::size_t>(kRows));
}

// The operator's two walks as bulk operations, over more rows than any
// batch or threshold inside the store, with official and other rows mixed.
class BulkTest : public LongWalkTest {
 protected:
  static constexpr int kMany = 1500;
  // Replaces the base fixture's rows instead of adding to them, so the table holds 1500. The flag
  // runs 0, 1, 2, 0 and so on, which means a clear that handled just the value 1 would be noticed.
  void SetUp() override {
    AccountStore::Transaction batch(store());
    for (int i = 0; i < kMany; ++i) {
      AddAccount(store(), {User(i), "name " + User(i), "", "", static_cast<std::uint8_t>(i % 3)});
    }
    batch.Commit();
  }
  // Gives the flags in walk order, which is index order thanks to the padded names, so element i
  // belongs to User(i). It moves the shared cursor and leaves it past the last row.
  std::vector<int> Officials() {
    std::vector<int> out;
    for (store().MoveFirst(); !store().IsEOF(); store().MoveNext()) {
      out.push_back(store().GetField(ByteColumn::Official));
    }
    return out;
  }
};

TEST_F(BulkTest, ClearAllOfficialClearsEveryRowAndLeavesTheRestAsItWas) {
  store().SeekUser(User(7));
  const Bookmark seven = store().GetBookmark();
  store().Edit();  // a pending row is dropped, as a walk's MoveFirst drops it
  store().SetField(TextColumn::Name, "never written");
  store().ClearAllOfficial();
  EXPECT_FALSE(store().HasPending());
  // Past the last row, as after the walk.
  EXPECT_TRUE(store().IsEOF());
  EXPECT_FALSE(store().IsBOF());
  ExpectStoreError(kErrorNoCurrentRecord, [&] { store().GetField(TextColumn::User); });
  ExpectStoreError(kErrorNoCurrentRecord, [&] { store().MoveNext(); });

  EXPECT_EQ(Officials(), std::vector<int>(kMany, 0));
  EXPECT_EQ(store().RecordCount(), kMany);
  // The bookmark was taken before the bulk change and still has to reach its row. The name read
  // next also proves that the dropped edit was not written.
  store().SetBookmark(seven);
  EXPECT_EQ(store().GetField(TextColumn::User), User(7));
  EXPECT_EQ(store().GetField(TextColumn::Name), "name " + User(7));
  // A row written afterwards keeps its own flag.
  AddAccount(store(), {"zz_added_later", "", "", "", 1});
  store().SeekUser("ZZ_ADDED_LATER");
  EXPECT_EQ(store().GetField(ByteColumn::Official), 1);
}

TEST_F(BulkTest, DeleteAllEmptiesTheTableAndNoBookmarkReachesALaterRow) {
  store().SeekUser(User(1200));
  const Bookmark old = store().GetBookmark();
  store().DeleteAll();
  EXPECT_EQ(store().RecordCount(), 0);
  EXPECT_TRUE(store().IsEOF());
  EXPECT_TRUE(store().IsBOF());
  ExpectStoreError(kErrorRecordDeleted, [&] { store().SetBookmark(old); });
  store().SeekUser(User(0));
  EXPECT_TRUE(store().NoMatch());
  Add("after");
  EXPECT_EQ(WalkUsers(store()), std::vector<std::string>{"after"});
  store().SeekUser("after");
  // A bookmark held from before DeleteAll must not reach a row added later. If row ids started
  // again from the beginning, a later row could answer to the old bookmark.
  EXPECT_NE(store().GetBookmark(), old);
}

TEST_F(BulkTest, BulkOperationsInsideATransactionRollBackWithIt) {
  {
    // Both bulk operations run in this one transaction and their effects show inside it. When the
    // block ends uncommitted, the rows and their original flags must return together, which the i
    // % 3 pattern below checks row by row.
    AccountStore::Transaction walk(store());
    store().ClearAllOfficial();
    EXPECT_EQ(Officials(), std::vector<int>(kMany, 0));
    store().DeleteAll();
    EXPECT_EQ(store().RecordCount(), 0);
  }
  std::vector<int> expected;
  for (int i = 0; i < kMany; ++i) expected.push_back(i % 3);
  EXPECT_EQ(Officials(), expected);
}

TEST_F(StoreTest, BulkOperationsOnAnEmptyTableLeaveBothEndsTrue) {
  // Runs the same checks through pointers to the two member functions. On a table with rows
  // ClearAllOfficial leaves IsBOF false, but here there is no row to stand behind, so both ends
  // must be true after either call.
  for (const auto& bulk : {&AccountStore::ClearAllOfficial, &AccountStore::DeleteAll}) {
    (store().*bulk)();
    EXPECT_TRUE(store().IsBOF());
    EXPECT_TRUE(store().IsEOF());
    EXPECT_EQ(store().RecordCount(), 0);
    store().MoveNext();  // before the first row of an empty table: no failure
    EXPECT_TRUE(store().IsEOF());
  }
}

TEST_F(StoreTest, EditChangesTheRowAndKeepsItCurrent) {
  AddAccount(store(), {"Gamma", "old", "old text", "http://old.invalid/", 1});
  store().SeekUser("gamma");
  store().Edit();
  store().SetField(TextColumn::Name, "new");
  // Setting an empty text is a change like any other and must overwrite "old text". The address
  // and the flag are never set in this edit and have to keep their old values.
  store().SetField(TextColumn::Description, "");
  store().Update();
  EXPECT_EQ(store().GetField(TextColumn::Name), "new");
  store().MoveFirst();
  store().SeekUser("GAMMA");
  EXPECT_EQ(store().GetField(TextColumn::Name), "new");
  EXPECT_EQ(store().GetField(TextColumn::Description), "");
  EXPECT_EQ(store().GetField(TextColumn::UpdateURL), "http://old.invalid/");
  EXPECT_EQ(store().GetField(ByteColumn::Official), 1);
}

TEST_F(StoreTest, CancelUpdateDiscardsThePendingRow) {
  Add("Kept");
  store().AddNew();
  store().SetField(TextColumn::User, "Dropped");
  store().CancelUpdate();
  EXPECT_FALSE(store().HasPending());
  // After CancelUpdate the store is no longer in an edit, so Update is refused and does not write
  // an empty row.
  ExpectStoreError(kErrorNotEditing, [&] { store().Update(); });
  store().SeekUser("Kept");
  store().Edit();
  store().SetField(TextColumn::Name, "changed");
  store().CancelUpdate();
  store().SeekUser("Kept");
  EXPECT_EQ(store().GetField(TextColumn::Name), "");
  store().SeekUser("Dropped");
  EXPECT_TRUE(store().NoMatch());
  store().CancelUpdate();  // nothing pending: does nothing
}

TEST_F(StoreTest, WritesOutsideAddNewOrEditAreRefused) {
  Add("Alpha");
  store().SeekUser("Alpha");
  // A current row is not enough for writing: the fields belong to the pending row, which exists
  // only between AddNew or Edit and the Update, cancel, move or failure that ends it.
  ExpectStoreError(kErrorNotEditing, [&] { store().SetField(TextColumn::Name, "x"); });
  ExpectStoreError(kErrorNotEditing, [&] { store().SetField(ByteColumn::Official, 1); });
  ExpectStoreError(kErrorNotEditing, [&] { store().StorePassword("secret"); });
  ExpectStoreError(kErrorNotEditing, [&] { store().Update(); });
  // A move drops a pending row, as the cursor's changes belong to its row.
  store().Edit();
  store().MoveFirst();
  EXPECT_FALSE(store().HasPending());
}

TEST_F(StoreTest, TextLongerThanItsColumnIsRefusedAndDropsThePendingRow) {
  const struct {
    TextColumn column;
    std::size_t size;
  } columns[] = {{TextColumn::User, 15},
                 {TextColumn::Name, 50},
                 {TextColumn::Description, 255},
                 {TextColumn::UpdateURL, 255}};
  // A text of exactly the column's size is accepted and one character more is refused. The refusal
  // throws away the whole pending row, not just the field, so each pass has to begin with its own
  // AddNew. Fifteen accented letters fit the User column although they take 30 bytes in UTF-8.
  for (const auto& c : columns) {
    EXPECT_EQ(ColumnSize(c.column), c.size);
    store().AddNew();
    // Length counts 1252 characters: accented letters are one each.
    store().SetField(c.column, std::string(c.size, '\xE9'));
    ExpectStoreError(kErrorFieldTooSmall,
                     [&] { store().SetField(c.column, std::string(c.size + 1, 'a')); });
    EXPECT_FALSE(store().HasPending());
  }
  store().AddNew();
  ExpectStoreError(kErrorFieldTooSmall,
                   [&] { store().SetPasswordForm(std::string(kPasswordColumnSize + 1, 'p')); });
  EXPECT_FALSE(store().HasPending());
  EXPECT_EQ(store().RecordCount(), 0);
}

TEST_F(StoreTest, PasswordsInHashAndPlainFormMatchInAnyLetterCase) {
  store().AddNew();
  store().SetField(TextColumn::User, "hashed");
  // PasswordMatches compares a hash with the candidate exactly as passed. For every letter case to
  // be accepted below, the store has to fold the password both when it hashes it and when it
  // checks a candidate.
  store().StorePassword("Se\xE7ret_1");  // ç
  store().Update();
  AddAccount(store(), {"plain"}, "Pl\xE2inPw");  // â
  const struct {
    const char* user;
    std::vector<std::string> accepted;
    std::vector<std::string> refused;
  } cases[] = {
      {"hashed",
       {"Se\xE7ret_1", "SE\xC7RET_1", "se\xE7ret_1", "sE\xC7rEt_1"},
       {"Secret_1", "Se\xE7ret_2", "", "Se\xE7ret_1 ", " Se\xE7ret_1"}},
      {"plain",
       {"Pl\xE2inPw", "PL\xC2INPW", "pl\xE2inpw"},
       {"PlainPw", "Pl\xE2inP", "", "Pl\xE2inPw "}},
  };
  for (const auto& c : cases) {
    store().SeekUser(c.user);
    for (const auto& candidate : c.accepted) {
      EXPECT_TRUE(store().CheckPassword(candidate)) << c.user << " " << candidate;
    }
    for (const auto& candidate : c.refused) {
      EXPECT_FALSE(store().CheckPassword(candidate)) << c.user << " " << candidate;
    }
  }
  store().SeekUser("nobody");
  ExpectStoreError(kErrorNoCurrentRecord, [&] { store().CheckPassword("x"); });
}

TEST_F(StoreTest, TransactionRollsBackUnlessCommitted) {
  for (const char* user : {"a1", "b2", "c3"}) Add(user);
  store().SeekUser("b2");
  const Bookmark b2 = store().GetBookmark();
  {
    AccountStore::Transaction walk(store());
    // The inner constructor throws, so its destructor never runs and cannot roll back the outer
    // transaction. The walk below still works inside that outer one.
    ExpectStoreError(kErrorInTransaction, [&] { AccountStore::Transaction inner(store()); });
    store().MoveFirst();
    while (!store().IsEOF()) {
      store().Delete();
      store().MoveNext();
    }
    Add("d4");
    EXPECT_EQ(store().RecordCount(), 1);
  }
  EXPECT_EQ(store().RecordCount(), 3);
  EXPECT_EQ(WalkUsers(store()), (std::vector<std::string>{"a1", "b2", "c3"}));
  // The bookmark was taken before the transaction that deleted its row. After the rollback the row
  // is back under the same identity, and the blocks below edit it without another seek.
  store().SetBookmark(b2);
  EXPECT_EQ(store().GetField(TextColumn::User), "b2");

  // The current row shows what the file holds again after a rollback.
  {
    AccountStore::Transaction change(store());
    store().Edit();
    store().SetField(TextColumn::Name, "rolled back");
    store().Update();
    EXPECT_EQ(store().GetField(TextColumn::Name), "rolled back");
  }
  EXPECT_EQ(store().GetField(TextColumn::Name), "");
  {
    AccountStore::Transaction change(store());
    store().Edit();
    store().SetField(TextColumn::Name, "kept");
    store().Update();
    change.Commit();
  }
  store().SeekUser("B2");
  EXPECT_EQ(store().GetField(TextColumn::Name), "kept");
}

// Through a real file, closed and opened again (which compacts it).
class StoreFileTest : public ::testing::Test {
 protected:
  // As a fixture member, the directory is made before the test body runs and outlives the stores
  // and raw connections declared inside it.
  TempDir dir_;
};

TEST_F(StoreFileTest, EveryByteValueAndEmptyTextsRoundTrip) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  {
    auto store = OpenTestStore(dir_);
    // The three texts together cover all 256 byte values: 0 to 49, 0 to 254 and 1 to 255. The
    // first two begin with a NUL, so a text cut at its first zero byte would come back empty.
    AddAccount(*store, {"low", bytes.substr(0, 50), bytes.substr(0, 255), bytes.substr(1, 255), 0});
    // Covers the upper half in other positions, 206 to 255 and 128 to 255, including the bytes
    // that 1252 leaves undefined. The flag takes 255, the largest value a byte holds.
    AddAccount(*store, {"high", bytes.substr(206, 50), bytes.substr(128, 128), "", 255});
    AddAccount(*store, {"empty"});
  }
  auto store = OpenTestStore(dir_);
  store->SeekUser("low");
  EXPECT_EQ(store->GetField(TextColumn::Name), bytes.substr(0, 50));
  EXPECT_EQ(store->GetField(TextColumn::Description), bytes.substr(0, 255));
  EXPECT_EQ(store->GetField(TextColumn::UpdateURL), bytes.substr(1, 255));
  store->SeekUser("high");
  EXPECT_EQ(store->GetField(TextColumn::Name), bytes.substr(206, 50));
  EXPECT_EQ(store->GetField(TextColumn::Description), bytes.substr(128, 128));
  EXPECT_EQ(store->GetField(ByteColumn::Official), 255);
  store->SeekUser("empty");
  for (TextColumn column : {TextColumn::Name, TextColumn::Description, TextColumn::UpdateURL}) {
    EXPECT_EQ(store->GetField(column), "");
  }
  EXPECT_TRUE(store->CheckPassword("pw"));
}

TEST_F(StoreFileTest, FileHoldsLegibleUtf8AndOpensWithPlainSqlite) {
  {
    auto store = OpenTestStore(dir_);
    AddAccount(*store, {"Zed", "Caf\xE9 \x80 \x9F", "", "", 1});
    AddAccount(*store, {"apple"});
    store->AddNew();
    store->SetField(TextColumn::User, "hashed");
    store->StorePassword("secret");
    store->Update();
  }
  RawDb raw(dir_.File("qvra.dat"));
  EXPECT_EQ(raw.One("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(raw.One("PRAGMA journal_mode"), "wal");
  // The row is found through its folded key "zed", although the name was stored as "Zed". The
  // three 1252 bytes of the name come back as UTF-8, where the euro sign alone takes three bytes.
  EXPECT_EQ(raw.One("SELECT Name FROM Servers WHERE UserKey = 'zed'"),
            "Caf\xC3\xA9 \xE2\x82\xAC \xC5\xB8");
  const auto users = raw.Query("SELECT \"User\" FROM Servers ORDER BY UserKey");
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0][0], "apple");
  EXPECT_EQ(users[2][0], "Zed");
  // The stored form carries no clear password.
  const std::string stored = raw.One("SELECT Password FROM Servers WHERE \"User\" = 'hashed'");
  EXPECT_TRUE(stored.starts_with("$argon2id$")) << stored;
  // Searches for capitals because the store folds the password to upper case before hashing, so a
  // clear copy would read SECRET, not secret.
  EXPECT_EQ(stored.find("SECRET"), std::string::npos);
  // Both tables with their keys, as other programs see them.
  EXPECT_EQ(raw.Query("SELECT name FROM sqlite_schema WHERE type = 'index' ORDER BY name"),
            (std::vector<std::vector<std::string>>{{"Number"}, {"User"}}));
  // The statement goes through a plain connection and names no key column, yet it clashes with
  // "Zed". The key and its uniqueness therefore belong to the file's schema and bind other
  // programs too.
  EXPECT_NE(sqlite3_exec(raw.get(), "INSERT INTO Servers (\"User\") VALUES ('ZED')", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
}

// Runs `sql` in the stock sqlite3 shell on `file`; gives its exit status
// and what it printed.
std::pair<int, std::string> Shell(const TempDir& dir, const std::string& file,
                                  const std::string& sql) {
  const std::string script = dir.File("script.sql");
  {
    std::FILE* out = std::fopen(script.c_str(), "w");
    std::fputs(sql.c_str(), out);
    std::fclose(out);
  }
  // The SQL reaches the shell through a file, so its quotes need no escaping on the command line;
  // the two paths stand in single quotes and must contain none. With -bail the first failing
  // statement ends the run with a non-zero status, and 2>&1 puts the error text into the output
  // that callers search.
  const std::string command = "sqlite3 -bail '" + file + "' < '" + script + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[256];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // Gives -1 if the pipe could not be opened. Otherwise this is the status from pclose, which is 0
  // on success and should be compared with 0 and not read as an exit code.
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  std::remove(script.c_str());
  return {status, output};
}

// The Servers table as files made before the Windows-1252 key held it.
constexpr const char* kAsciiKeySchema = R"sql(
CREATE TABLE Servers (
  "User" VARCHAR(15) NOT NULL DEFAULT '' COLLATE NOCASE CHECK (length("User") <= 15),
  Password VARCHAR(128) NOT NULL DEFAULT '' CHECK (length(Password) <= 128),
  Name VARCHAR(50) NOT NULL DEFAULT '' CHECK (length(Name) <= 50),
  Description VARCHAR(255) NOT NULL DEFAULT '' CHECK (length(Description) <= 255),
  UpdateURL VARCHAR(255) NOT NULL DEFAULT '' CHECK (length(UpdateURL) <= 255),
  Official TINYINT NOT NULL DEFAULT 0 CHECK (Official BETWEEN 0 AND 255)
);
CREATE UNIQUE INDEX "User" ON Servers ("User");
)sql";

TEST_F(StoreFileTest, RowsWrittenInTheSqliteShellAreFoundInAnyWindows1252Case) {
  { auto store = OpenTestStore(dir_); }
  const std::string file = dir_.File("qvra.dat");
  // "Café_Ørn€" and "žluť" as the shell writes them: UTF-8, no key given.
  auto [status, output] = Shell(dir_, file, R"sql(
INSERT INTO Servers ("User", Password, Name) VALUES ('Café_Ørn€', 'pw', 'shell row');
INSERT INTO Servers ("User", Password) VALUES ('žluť', 'pw');
SELECT UserKey FROM Servers ORDER BY UserKey;
)sql");
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output, "café_ørn€\nžluť\n");
  // The shell itself refuses a second row that differs only in case.
  std::tie(status, output) =
      Shell(dir_, file, R"sql(INSERT INTO Servers ("User") VALUES ('CAFÉ_øRN€');)sql");
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("UNIQUE"), std::string::npos) << output;

  auto store = OpenTestStore(dir_);
  store->SeekUser("CAF\xC9_\xD8RN\x80");
  ASSERT_FALSE(store->NoMatch());
  EXPECT_EQ(store->GetField(TextColumn::Name), "shell row");
  EXPECT_TRUE(store->CheckPassword("PW"));
  store->SeekUser("\x9ELU\x9D");  // no capital of "ť" in 1252: only ž folds
  EXPECT_TRUE(store->NoMatch());
  store->SeekUser("\x8ELU");
  EXPECT_TRUE(store->NoMatch());
  // The refused insert left no row behind. The other name contains a letter that 1252 lacks, so
  // neither seek above reaches it, but it still counts as a row.
  EXPECT_EQ(store->RecordCount(), 2);
}

TEST_F(StoreFileTest, FileWithTheAsciiIndexIsMovedOntoTheWindows1252Key) {
  const std::string file = dir_.File("qvra.dat");
  std::fclose(std::fopen(file.c_str(), "w"));  // an empty file is an empty database
  {
    RawDb raw(file);
    // Builds the older table, whose index uses NOCASE. That collation folds ASCII letters and
    // nothing else, so it could not match É with é; opening the store has to derive the wider key
    // from the names already there.
    ASSERT_EQ(sqlite3_exec(raw.get(), kAsciiKeySchema, nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw.get(),
                           R"sql(INSERT INTO Servers ("User", Password) VALUES ('Café_Ørn€', 'pw'),
                                 ('zed', 'pw'), ('Alpha', 'pw'))sql",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  auto store = OpenTestStore(dir_);
  store->SeekUser("CAF\xC9_\xD8RN\x80");
  ASSERT_FALSE(store->NoMatch());
  EXPECT_EQ(store->GetField(TextColumn::User), "Caf\xE9_\xD8rn\x80");
  store->AddNew();
  store->SetField(TextColumn::User, "caf\xC9_\xF8rn\x80");
  ExpectStoreError(kErrorDuplicateKey, [&] { store->Update(); });
  EXPECT_EQ(WalkUsers(*store), (std::vector<std::string>{"Alpha", "Caf\xE9_\xD8rn\x80", "zed"}));
  store.reset();
  // Opened again, the file keeps its key and the shell still checks it.
  store = OpenTestStore(dir_);
  // Closes the store before the shell opens the file. The index keeps its name "User" but must now
  // cover the column UserKey, and a second opening must not undo that.
  store.reset();
  auto [status, output] = Shell(dir_, file,
                                "PRAGMA integrity_check;\nSELECT name FROM "
                                "pragma_index_info('User');\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "ok\nUserKey\n");
}

TEST_F(StoreFileTest, UpgradeThatFindsNamesDifferingOnlyInCaseRefusesAndChangesNothing) {
  const std::string file = dir_.File("qvra.dat");
  std::fclose(std::fopen(file.c_str(), "w"));  // an empty file is an empty database
  {
    RawDb raw(file);
    ASSERT_EQ(sqlite3_exec(raw.get(), kAsciiKeySchema, nullptr, nullptr, nullptr), SQLITE_OK);
    // The ASCII index accepts all six names, because É and é are different to it. Under the 1252
    // key café and œuvre each collide with their capital form, while bob and the name ending in ë
    // stand alone.
    ASSERT_EQ(sqlite3_exec(raw.get(),
                           R"sql(INSERT INTO Servers ("User") VALUES ('café'), ('CAFÉ'), ('bob'),
                                 ('œuvre'), ('Œuvre'), ('Œuvrë'))sql",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  try {
    OpenTestStore(dir_);
    ADD_FAILURE() << "no refusal";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.Number(), kErrorStart);
    const std::string text = error.what();
    // The message has to name the rows that clash, quoted and in 1252 bytes, and leave out the
    // ones that do not, so that somebody can tell which accounts to rename.
    EXPECT_NE(text.find("\"caf\xE9\", \"CAF\xC9\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"\x9Cuvre\", \"\x8Cuvre\""), std::string::npos) << text;
    EXPECT_EQ(text.find("bob"), std::string::npos) << text;
  }
  RawDb raw(file);
  EXPECT_EQ(raw.One("SELECT count(*) FROM Servers"), "6");
  // Uses table_xinfo because it also lists hidden and generated columns, which table_info leaves
  // out. Together with the row count and the index column, it shows that the refused upgrade left
  // nothing half done.
  EXPECT_EQ(raw.One("SELECT count(*) FROM pragma_table_xinfo('Servers') WHERE name = 'UserKey'"),
            "0");
  EXPECT_EQ(raw.One("SELECT name FROM pragma_index_info('User')"), "User");
}

TEST_F(StoreFileTest, EachHashHasItsOwnSalt) {
  {
    auto store = OpenTestStore(dir_);
    for (const char* user : {"one", "two"}) {
      store->AddNew();
      store->SetField(TextColumn::User, user);
      store->StorePassword("same");
      store->Update();
    }
  }
  RawDb raw(dir_.File("qvra.dat"));
  const auto rows = raw.Query("SELECT Password FROM Servers");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0][0], rows[1][0]);
  // Two equal clear passwords would already fail the check above. The length also shows that the
  // stored values are hashes, since a plain password has at most 15 characters.
  EXPECT_GT(rows[0][0].size(), kPlainPasswordMaxLength);
}

TEST_F(StoreFileTest, CommittedUpdateIsInTheFileAtOnce) {
  auto store = OpenTestStore(dir_);
  AddAccount(*store, {"early"});
  RawDb raw(dir_.File("qvra.dat"));
  EXPECT_EQ(raw.One("SELECT count(*) FROM Servers"), "1");
  {
    AccountStore::Transaction batch(*store);
    AddAccount(*store, {"pending"});
    // The raw connection is a second reader of the same file. It must not see the new row until
    // Commit, and the open write transaction must not block its query, which write-ahead logging
    // allows.
    EXPECT_EQ(raw.One("SELECT count(*) FROM Servers"), "1");
    batch.Commit();
  }
  EXPECT_EQ(raw.One("SELECT count(*) FROM Servers"), "2");
}

TEST_F(StoreFileTest, BansAreSoughtDeletedAndLoadedInNumberOrder) {
  // Opening and closing the store once creates the file with its tables. The bans are then
  // inserted directly, with 7 before 2, so that the order given by LoadBans cannot come from the
  // order of insertion.
  OpenTestStore(dir_).reset();
  {
    RawDb raw(dir_.File("qvra.dat"));
    ASSERT_EQ(sqlite3_exec(raw.get(),
                           "INSERT INTO Bans (Number, Name, IPMask, Reason, UnbanDate) VALUES "
                           "(7, 'x', '10.0.0.*', 'r', 45000), (2, 'y', '192.168.#.1', '', 46000)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  {
    auto store = OpenTestStore(dir_);
    const auto bans = store->LoadBans();
    ASSERT_EQ(bans.size(), 2u);
    EXPECT_EQ(bans[0].number, 2);
    EXPECT_EQ(bans[0].ipMask, "192.168.#.1");
    EXPECT_EQ(bans[0].unbanDate, 46000);
    EXPECT_EQ(bans[1].number, 7);
    store->SeekBan(3);
    EXPECT_TRUE(store->BanNoMatch());
    // A failed SeekBan leaves no ban current, so a delete that follows it raises an error and does
    // not remove some ban reached earlier.
    ExpectStoreError(kErrorNoCurrentRecord, [&] { store->DeleteBan(); });
    store->SeekBan(7);
    ASSERT_FALSE(store->BanNoMatch());
    store->DeleteBan();
  }
  // Opened again, so the count comes from the file and shows that the delete was written there,
  // not just dropped from the first store's cursor.
  auto store = OpenTestStore(dir_);
  ASSERT_EQ(store->LoadBans().size(), 1u);
  EXPECT_EQ(store->LoadBans()[0].number, 2);
}

}  // namespace
}  // namespace halvenport::test
