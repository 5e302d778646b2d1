// Start-up maintenance of "qvra.dat": creation, leftovers of interrupted
// starts, damaged files, and durability when the process is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AccountStore.h"
#include "net/UniqueFd.h"
#include "tests/accounts/StoreTestSupport.h"

namespace halvenport::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error, so a comparison with the
// expected bytes is what shows it missing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next call opens it. An existing file is cut and refilled in place and keeps its mode.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string UserName(int i) { return "user_" + std::to_string(i); }

// The other columns follow from the number or are constant, so ExpectRowsIntact can work out a row
// from its user name alone. The 200-byte description makes rows large enough that a few thousand
// of them spread over many leaf pages.
void AddNumbered(AccountStore& store, int i) {
  AddAccount(store, {UserName(i), "name of " + UserName(i), std::string(200, 'd'),
                     "http://update.invalid/" + std::to_string(i), 1});
}

// One transaction spares a commit per row. On return the transaction goes first and then the
// store, in reverse order of declaration, so callers that read or damage the raw bytes do so on a
// closed file.
void FillStore(const TempDir& dir, int count) {
  auto store = OpenTestStore(dir);
  AccountStore::Transaction batch(*store);
  for (int i = 0; i < count; ++i) AddNumbered(*store, i);
  batch.Commit();
}

// Checks that every row the store holds is one FillStore wrote, whole.
void ExpectRowsIntact(AccountStore& store) {
  // Does not count rows, and an empty store passes, so callers check RecordCount themselves.
  // UpdateURL is left out because the durability tests rewrite it. A failed ASSERT leaves this
  // helper at the first bad row but does not end the calling test.
  store.MoveFirst();
  for (; !store.IsEOF(); store.MoveNext()) {
    const std::string user = store.GetField(TextColumn::User);
    ASSERT_EQ(store.GetField(TextColumn::Name), "name of " + user);
    ASSERT_EQ(store.GetField(TextColumn::Description), std::string(200, 'd'));
    ASSERT_EQ(store.GetField(ByteColumn::Official), 1);
  }
}

// The framework makes a new fixture object per test, so each test starts in an empty folder of its
// own.
class MaintenanceTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(MaintenanceTest, FirstStartCreatesAnEmptyFileWithBothTables) {
  MaintenanceReport report;
  {
    // The store lives in an inner block so that it is closed before the folder is listed; while it
    // is open, SQLite's side files may stand beside the database.
    auto store = OpenTestStore(dir_, &report);
    EXPECT_EQ(store->RecordCount(), 0);
    EXPECT_TRUE(store->LoadBans().empty());
  }
  EXPECT_TRUE(report.message.empty());
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"qvra.dat"});
  RawDb raw(dir_.File("qvra.dat"));
  // Ordering by rowid gives the order of creation. Servers comes first, and the tests that damage
  // page 2 count on that page being its root.
  EXPECT_EQ(raw.Query("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{{"Servers"}, {"Bans"}}));
}

TEST_F(MaintenanceTest, LeftoverScratchBesideTheFileIsDeleted) {
  FillStore(dir_, 20);
  WriteFile(dir_.File("qvra.tmp"), "half a copy from an interrupted start");
  MaintenanceReport report;
  {
    auto store = OpenTestStore(dir_, &report);
    EXPECT_EQ(store->RecordCount(), 20);
    ExpectRowsIntact(*store);
    // Checked while the store is still open, which shows that the start deletes the scratch file
    // and not the close.
    EXPECT_FALSE(dir_.Has("qvra.tmp"));
  }
  EXPECT_TRUE(report.message.empty()) << report.message;
  EXPECT_FALSE(report.recoveredLoneTemp);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"qvra.dat"});
}

TEST_F(MaintenanceTest, LoneScratchHoldsTheOnlyCopyAndIsRecovered) {
  FillStore(dir_, 20);
  // After the rename "qvra.tmp" is a whole database with no "qvra.dat" beside it, the opposite of
  // the test above: deleting it now would lose all 20 accounts.
  fs::rename(dir_.File("qvra.dat"), dir_.File("qvra.tmp"));
  MaintenanceReport report;
  {
    auto store = OpenTestStore(dir_, &report);
    EXPECT_EQ(store->RecordCount(), 20);
    ExpectRowsIntact(*store);
  }
  EXPECT_TRUE(report.recoveredLoneTemp);
  EXPECT_FALSE(report.damaged);
  EXPECT_NE(report.message.find("qvra.tmp"), std::string::npos) << report.message;
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"qvra.dat"});
}

TEST_F(MaintenanceTest, StartCompactsTheFile) {
  FillStore(dir_, 2000);
  {
    auto store = OpenTestStore(dir_);
    AccountStore::Transaction walk(*store);
    store->MoveFirst();
    // Delete leaves the cursor on the deleted row, so MoveNext has to follow it. Were Delete to
    // step on by itself, every second row would survive and the count below would not be 1.
    while (!store->IsEOF()) {
      store->Delete();
      store->MoveNext();
    }
    AddNumbered(*store, 1);
    walk.Commit();
  }
  // Taken before the next start. Deleting rows frees pages inside an SQLite file without shrinking
  // it, so the file is still about as large as the 2000 rows made it, over 400,000 bytes for the
  // descriptions alone.
  const auto before = fs::file_size(dir_.File("qvra.dat"));
  {
    auto store = OpenTestStore(dir_);
    EXPECT_EQ(store->RecordCount(), 1);
  }
  // The new size is multiplied instead of the old one divided, which avoids rounding.
  EXPECT_LT(fs::file_size(dir_.File("qvra.dat")) * 10, before);
}

// SQLite's file format: the page size at offset 16, and on each b-tree
// page (after the 100-byte file header on page 1) the page type and the
// number of cells.
struct PageInfo {
  std::size_t offset;
  // On a table leaf one cell is one row, which lets the tests turn a damaged page into a number of
  // lost accounts.
  int cells;
};

// Finds leaves by looking at the type byte of each page, not by walking the tree. Freed pages that
// still look like leaves would be counted too, so this suits files that were filled and never had
// rows deleted.
std::vector<PageInfo> TableLeafPages(const std::string& file) {
  // Stored with the high byte first: 0x10 0x00 gives 16 * 256 + 0 = 4096. The casts keep a byte of
  // 0x80 or more from turning negative before the shift.
  const std::size_t pageSize =
      (static_cast<unsigned char>(file[16]) << 8) | static_cast<unsigned char>(file[17]);
  std::vector<PageInfo> pages;
  // Starts at the second page, since page 1 begins with the file header and holds the schema. The
  // condition admits whole pages only, so the stump at the end of a cut file is passed over.
  for (std::size_t offset = pageSize; offset + pageSize <= file.size(); offset += pageSize) {
    if (static_cast<unsigned char>(file[offset]) != 0x0D) continue;  // table leaf
    const int cells = (static_cast<unsigned char>(file[offset + 3]) << 8) |
                      static_cast<unsigned char>(file[offset + 4]);
    // An empty table still has a leaf, with no cells; this drops the one of Bans.
    if (cells > 0) pages.push_back({offset, cells});
  }
  return pages;
}

TEST_F(MaintenanceTest, DamagedFileKeepsEveryReadableRowAndIsKeptAside) {
  constexpr int kAccounts = 3000;
  FillStore(dir_, kAccounts);
  std::string bytes = ReadFile(dir_.File("qvra.dat"));
  const auto pages = TableLeafPages(bytes);
  // Guards the choice below: with more than 20 leaves, the one at a third and the one at half are
  // two different pages with others around them. Of 90 leaves they would be 30 and 45.
  ASSERT_GT(pages.size(), 20u);
  // Two damaged leaves with readable rows between and after them.
  const PageInfo damaged[] = {pages[pages.size() / 3], pages[pages.size() / 2]};
  // The distance between the first two leaves is the page size as long as they are neighbours in
  // the file.
  const std::size_t pageSize = pages[1].offset - pages[0].offset;
  // 0xFF is not a page type of SQLite, so a read that reaches the page reports corruption instead
  // of returning wrong rows.
  for (const PageInfo& page : damaged) bytes.replace(page.offset, pageSize, pageSize, '\xFF');
  WriteFile(dir_.File("qvra.dat"), bytes);

  MaintenanceReport report;
  {
    auto store = OpenTestStore(dir_, &report);
    // With 15 rows on each damaged leaf, 3000 - 15 - 15 = 2970 accounts have to come through.
    const long expected = kAccounts - damaged[0].cells - damaged[1].cells;
    EXPECT_EQ(store->RecordCount(), expected);
    EXPECT_EQ(report.rowsRecovered, expected);
    ExpectRowsIntact(*store);
    // The first and the last account lie on either side of the damage. Finding both shows that the
    // salvage neither stops at the first bad page nor starts after it.
    store->SeekUser(UserName(0));
    EXPECT_FALSE(store->NoMatch());
    store->SeekUser(UserName(kAccounts - 1));
    EXPECT_FALSE(store->NoMatch());
  }
  EXPECT_TRUE(report.damaged);
  ASSERT_FALSE(report.keptDamagedFile.empty());
  EXPECT_NE(report.message.find(report.keptDamagedFile), std::string::npos) << report.message;
  // The kept file must equal the damaged one byte for byte: the salvage reads from it and repairs
  // nothing in place.
  EXPECT_EQ(ReadFile(dir_.File(report.keptDamagedFile)), bytes);
  EXPECT_FALSE(dir_.Has("qvra.tmp"));

  // The next start finds a sound file and leaves the kept one alone.
  MaintenanceReport again;
  OpenTestStore(dir_, &again).reset();
  EXPECT_TRUE(again.message.empty()) << again.message;
  // Entries sorts the names, and "qvra.damaged-..." comes before "qvra.dat" because 'm' sorts
  // before 't'.
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{report.keptDamagedFile, "qvra.dat"}));
}

// Page numbers (from 1) of the Servers leaves that lie wholly inside the
// first `length` bytes, and their rows.
long RowsInLeavesWithin(const std::string& bytes, std::size_t length) {
  long rows = 0;
  // The front part still has the header, so the page size can be read from it, and a leaf cut in
  // the middle is not counted.
  for (const PageInfo& page : TableLeafPages(bytes.substr(0, length))) rows += page.cells;
  return rows;
}

TEST_F(MaintenanceTest, CutFileKeepsEveryRowOfTheLeavesThatRemain) {
  constexpr int kAccounts = 2000;
  FillStore(dir_, kAccounts);
  const std::string bytes = ReadFile(dir_.File("qvra.dat"));
  // The 1000 extra bytes make that cut fall inside a page: a quarter of a file of 4096-byte pages
  // is a multiple of 1024, and adding 1000 cannot reach a page boundary.
  for (const std::size_t length :
       {bytes.size() / 2, bytes.size() / 4 + 1000, bytes.size() * 3 / 4}) {
    SCOPED_TRACE("cut to " + std::to_string(length) + " of " + std::to_string(bytes.size()));
    // Cut from the full bytes each time, so the rounds do not build on one another's salvaged
    // file.
    WriteFile(dir_.File("qvra.dat"), bytes.substr(0, length));
    // What a reader that steps over the missing pages reads: every row of
    // every leaf still whole in the file.
    const long readable = RowsInLeavesWithin(bytes, length);
    // Without a readable row the checks below would prove nothing about salvage.
    ASSERT_GT(readable, 0);
    MaintenanceReport report;
    {
      auto store = OpenTestStore(dir_, &report);
      EXPECT_EQ(store->RecordCount(), readable);
      ExpectRowsIntact(*store);
    }
    EXPECT_TRUE(report.damaged);
    EXPECT_EQ(report.rowsRecovered, readable);
    EXPECT_NE(report.message.find(std::to_string(readable) + " accounts could be read"),
              std::string::npos)
        << report.message;
    // Clears the folder for the next round, which brings its own damaged file.
    fs::remove(dir_.File(report.keptDamagedFile));
  }
}

TEST_F(MaintenanceTest, LostInnerPageLosesNoRowAndDeletedRowsStayDeleted) {
  constexpr int kAccounts = 2000;
  FillStore(dir_, kAccounts);
  {
    // Delete every second account in a run, so that the file holds freed
    // pages and cells with old rows until the next start compacts it.
    auto store = OpenTestStore(dir_);
    AccountStore::Transaction batch(*store);
    // The even numbers go here, 1000 accounts. The loop after it takes the odd ones from 1 to 799,
    // 400 more, which leaves 2000 / 2 - 400 = 600.
    for (int i = 0; i < kAccounts; i += 2) {
      store->SeekUser(UserName(i));
      store->Delete();
    }
    for (int i = 0; i < 400; ++i) {
      store->SeekUser(UserName(i * 2 + 1));
      store->Delete();
    }
    batch.Commit();
  }
  std::string bytes = ReadFile(dir_.File("qvra.dat"));
  const std::size_t pageSize =
      (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
  // Page 2 is the root of Servers, an inner page over all its leaves.
  ASSERT_EQ(static_cast<unsigned char>(bytes[pageSize]), 0x05);
  // With the root gone no leaf can be reached from the top of the table, so the rows have to be
  // found some other way. Old copies of deleted rows in freed pages must not come back with them.
  bytes.replace(pageSize, pageSize, pageSize, '\0');
  WriteFile(dir_.File("qvra.dat"), bytes);

  MaintenanceReport report;
  auto store = OpenTestStore(dir_, &report);
  EXPECT_TRUE(report.damaged);
  constexpr long kLeft = kAccounts / 2 - 400;
  EXPECT_EQ(store->RecordCount(), kLeft);
  EXPECT_EQ(report.rowsRecovered, kLeft);
  // The leaves are untouched, so a missing root must not be reported as lost accounts.
  EXPECT_EQ(report.rowsLost, 0) << report.message;
  EXPECT_NE(report.message.find("0 accounts could not be read"), std::string::npos)
      << report.message;
  for (int i = 0; i < kAccounts; ++i) {
    store->SeekUser(UserName(i));
    // Even numbers are gone, and so are the odd ones up to 799; 801 is the first account that must
    // be found.
    EXPECT_EQ(store->NoMatch(), i % 2 == 0 || i < 801) << UserName(i);
  }
  ExpectRowsIntact(*store);
}

TEST_F(MaintenanceTest, OverwrittenLeavesAreCountedAndNamedByTheIndex) {
  FillStore(dir_, 1500);
  std::string bytes = ReadFile(dir_.File("qvra.dat"));
  const auto pages = TableLeafPages(bytes);
  const std::size_t pageSize = pages[1].offset - pages[0].offset;
  const PageInfo damaged = pages[5];
  // One table leaf is overwritten and the index pages stay whole, so the lost users can still be
  // counted and named.
  bytes.replace(damaged.offset, pageSize, pageSize, '\x5A');
  WriteFile(dir_.File("qvra.dat"), bytes);
  MaintenanceReport report;
  OpenTestStore(dir_, &report).reset();
  EXPECT_EQ(report.rowsRecovered, 1500 - damaged.cells);
  EXPECT_EQ(report.rowsLost, damaged.cells);
  // The opening quote and "user_" after the bracket show that the message lists lost accounts by
  // name, not just by number.
  EXPECT_NE(
      report.message.find(std::to_string(damaged.cells) + " accounts could not be read (\"user_"),
      std::string::npos)
      << report.message;
}

TEST_F(MaintenanceTest, FileThatIsNoDatabaseIsKeptAndAnEmptyOneStarts) {
  // 8192 bytes without an SQLite header leave nothing to salvage, unlike the damaged files above,
  // yet the start must still succeed.
  WriteFile(dir_.File("qvra.dat"), std::string(8192, 'x'));
  MaintenanceReport report;
  {
    auto store = OpenTestStore(dir_, &report);
    EXPECT_EQ(store->RecordCount(), 0);
    AddNumbered(*store, 1);
  }
  EXPECT_TRUE(report.damaged);
  EXPECT_EQ(report.rowsRecovered, 0);
  EXPECT_FALSE(report.message.empty());
  EXPECT_EQ(ReadFile(dir_.File(report.keptDamagedFile)), std::string(8192, 'x'));
  // Opened once more to show that the replacement file is a lasting one and still has the row
  // added after the damage.
  auto store = OpenTestStore(dir_);
  EXPECT_EQ(store->RecordCount(), 1);
}

TEST_F(MaintenanceTest, SecondStoreInTheSameFolderIsRefused) {
  auto first = OpenTestStore(dir_);
  AddNumbered(*first, 1);
  // The inode tells whether the path still leads to the same file: a replacement moved into its
  // place would have another number, even with equal content.
  struct stat before {};
  ASSERT_EQ(::stat(dir_.File("qvra.dat").c_str(), &before), 0);
  ExpectStoreError(kErrorInUse, [&] { OpenTestStore(dir_); });
  struct stat after {};
  ASSERT_EQ(::stat(dir_.File("qvra.dat").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced under the first store
  // The refused start must not have disturbed the first store, which goes on writing; the second
  // row is counted after the reopening below.
  AddNumbered(*first, 2);
  first.reset();
  EXPECT_EQ(OpenTestStore(dir_)->RecordCount(), 2);
}

TEST_F(MaintenanceTest, FileHeldOpenByAnotherProgramIsNotReplaced) {
  FillStore(dir_, 5);
  RawDb other(dir_.File("qvra.dat"));
  // SQLite does not read the file when a connection is opened. The query makes it do so, and from
  // then on the other program really uses the database.
  ASSERT_EQ(other.One("SELECT count(*) FROM Servers"), "5");
  struct stat before {};
  ASSERT_EQ(::stat(dir_.File("qvra.dat").c_str(), &before), 0);
  // The number is kErrorStart, not the kErrorInUse that a second store in the folder gets.
  ExpectStoreError(kErrorStart, [&] { OpenTestStore(dir_); });
  struct stat after {};
  ASSERT_EQ(::stat(dir_.File("qvra.dat").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_FALSE(dir_.Has("qvra.tmp"));
  // The other connection can still write, so the refused start left behind neither a lock nor a
  // file swapped away under it.
  ASSERT_EQ(sqlite3_exec(other.get(), "INSERT INTO Servers (\"User\") VALUES ('late')", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
}

TEST_F(MaintenanceTest, UnreadableFolderEndsTheStartWithAClearError) {
  try {
    AccountStore::OpenStore(dir_.File("missing"), PasswordCost::Minimal());
    ADD_FAILURE() << "no StoreError";
  } catch (const StoreError& error) {
    // The text has to name the folder, as the operator has little else to find the cause by.
    EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos) << error.what();
  }
}

TEST_F(MaintenanceTest, LeftoversOfAKilledProcessBesideASoundFileBlockNothing) {
  struct Leftover {
    const char* suffix;
    std::string bytes;
  };
  // Two entries share the suffix "-journal" and differ in length, which is why the trace below
  // prints the size as well.
  const Leftover leftovers[] = {
      {"-journal", std::string(512, '\0')},  // a journal whose header was never written
      {"-journal", ""},
      {"-shm", std::string(32768, '\x7F')},
      {"-wal", std::string(4096, '\x13')},  // no valid log header: nothing to apply
  };
  FillStore(dir_, 50);
  // The rounds run on the same file, so its 50 rows pass through a start beside each kind of
  // leftover in turn.
  for (const Leftover& leftover : leftovers) {
    SCOPED_TRACE(std::string(leftover.suffix) + " of " + std::to_string(leftover.bytes.size()));
    WriteFile(dir_.File(std::string("qvra.dat") + leftover.suffix), leftover.bytes);
    MaintenanceReport report;
    {
      auto store = OpenTestStore(dir_, &report);
      EXPECT_EQ(store->RecordCount(), 50);
      ExpectRowsIntact(*store);
    }
    EXPECT_FALSE(report.damaged) << report.message;
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"qvra.dat"});
  }
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. If stat fails,
// the zeroed structure gives mode 0 besides the recorded failure.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(MaintenanceTest, NewFileIsPrivateAndMaintenanceKeepsModeAndOwner) {
  // A fixed mask makes the result independent of the caller's. Under 022 a file created with 0666
  // would become 0644, so 0600 shows that the store picks the mode itself. The mask belongs to the
  // whole process and is put back at the end.
  const mode_t mask = ::umask(022);
  OpenTestStore(dir_).reset();
  EXPECT_EQ(ModeOf(dir_.File("qvra.dat")), 0600u);
  // 0664 is the telling case: creating a file with it under mask 022 gives 0644, so the
  // replacement has to get its mode in a separate step.
  for (const mode_t mode : {0640, 0600, 0664}) {
    ASSERT_EQ(::chmod(dir_.File("qvra.dat").c_str(), mode), 0);
    {
      auto store = OpenTestStore(dir_);
      // The mode doubles as the account number, which gives a new user per round: 0640 is 416,
      // 0600 is 384 and 0664 is 436. The write also brings the "-wal" file into being.
      AddNumbered(*store, static_cast<int>(mode));
      // The write-ahead log and shared-memory file take the file's mode.
      EXPECT_EQ(ModeOf(dir_.File("qvra.dat")), mode);
      EXPECT_EQ(ModeOf(dir_.File("qvra.dat-wal")), mode);
    }
    EXPECT_EQ(ModeOf(dir_.File("qvra.dat")), mode);
  }
  // A damaged file's salvaged copy keeps them too.
  ASSERT_EQ(::chmod(dir_.File("qvra.dat").c_str(), 0640), 0);
  std::string bytes = ReadFile(dir_.File("qvra.dat"));
  // Bytes 4096 to 8191 are page 2, the root of Servers. WriteFile rewrites the file in place, so
  // the 0640 set above stays on the damaged file.
  bytes.replace(4096, 4096, 4096, '\xFF');
  WriteFile(dir_.File("qvra.dat"), bytes);
  MaintenanceReport report;
  OpenTestStore(dir_, &report).reset();
  EXPECT_TRUE(report.damaged);
  EXPECT_EQ(ModeOf(dir_.File("qvra.dat")), 0640u);
  if (::geteuid() == 0) {
    // Only root can give a file to another owner, and keep it there.
    ASSERT_EQ(::chown(dir_.File("qvra.dat").c_str(), 4321, 8765), 0);
    // This start runs as root, so a new file would belong to root unless the owner and group were
    // carried over.
    OpenTestStore(dir_).reset();
    struct stat info {};
    ASSERT_EQ(::stat(dir_.File("qvra.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 8765u);
  }
  ::umask(mask);
}

// Opens the store in a child process, as an unprivileged user when
// `dropRights` (root passes every permission check); gives the text of the
// StoreError it met, or "no error".
std::string OpenInChild(const TempDir& dir, bool dropRights) {
  constexpr uid_t kNobody = 65534;
  // A caller without root rights is already bound by the permission checks, and could not change
  // its user anyway.
  dropRights = dropRights && ::geteuid() == 0;
  if (dropRights) {
    // The folder comes from mkdtemp and is open to its owner alone. Handing it and its files to
    // the new user makes the mode under test the reason for a refusal, not the ownership.
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
      EXPECT_EQ(::chown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    EXPECT_EQ(::chown(dir.Path().c_str(), kNobody, kNobody), 0);
  }
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  // The child leaves through _exit, which runs no destructors; a normal exit path could delete the
  // folder or report test results a second time.
  if (pid == 0) {
    ::close(fds[0]);
    // The group goes first, because a process that has given up root as its user may no longer
    // change its group.
    if (dropRights && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
    std::string text = "no error";
    try {
      OpenTestStore(dir);
    } catch (const StoreError& error) {
      text = error.what();
    }
    ::_exit(::write(fds[1], text.data(), text.size()) < 0 ? 3 : 0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[1024];
  // Reads until the last write end is closed, which is why the parent closed its own above.
  // Emptying the pipe before waitpid also keeps a child from blocking on a full pipe while the
  // parent waits for it.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Status 2 means the rights could not be dropped and 3 that the text could not be written;
  // either would make the returned text meaningless.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return text;
}

bool SetImmutable(const std::string& path, bool on) {
  // Opened for reading, which is enough for the flag calls; an immutable file refuses to be opened
  // for writing, so the flag could not be cleared otherwise.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  int flags = 0;
  // False where the file system has no such flags; setting them below fails without the privilege
  // for it. Callers take either as a case this system cannot make.
  if (!fd.Valid() || ::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  // The present flags are read first and one bit is changed, so the others stay as they were.
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  return ::ioctl(fd.Get(), FS_IOC_SETFLAGS, &flags) == 0;
}

TEST_F(MaintenanceTest, FileOrFolderThatCannotBeWrittenIsNamedAsSuchAndLeftAlone) {
  struct Case {
    const char* name;
    bool (*prepare)(const TempDir& dir);  // false when this system cannot make the case
    // Needed where root would pass the permission check. The immutable flag stops root too, and
    // setting it takes root, so that case runs with the rights as they are.
    bool dropRights;
    const char* expected;  // in the error text
  };
  const Case cases[] = {
      {"mode 0444",
       [](const TempDir& dir) { return ::chmod(dir.File("qvra.dat").c_str(), 0444) == 0; }, true,
       "Permission denied; the file is read-only (mode 0444)"},
      {"immutable", [](const TempDir& dir) { return SetImmutable(dir.File("qvra.dat"), true); },
       false, "Operation not permitted; the file is marked immutable"},
      {"read-only folder",
       [](const TempDir& dir) { return ::chmod(dir.Path().c_str(), 0555) == 0; }, true,
       "in the folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case, since the cases change modes and owners that the next one must not
    // inherit.
    TempDir dir;
    FillStore(dir, 10);
    const std::string before = ReadFile(dir.File("qvra.dat"));
    if (!c.prepare(dir)) {
      std::cout << "skipped: this system cannot make a file " << c.name << "\n";
      continue;
    }
    const std::string text = OpenInChild(dir, c.dropRights);
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    // A file that cannot be written must not be mistaken for one held by another program, which
    // would send the operator after the wrong cause.
    EXPECT_EQ(text.find("in use"), std::string::npos) << text;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"qvra.dat"}) << "no -wal, -shm or copy";
    EXPECT_EQ(ReadFile(dir.File("qvra.dat")), before);
    // An immutable file cannot be deleted, nor can entries leave a read-only folder, so both are
    // undone before the TempDir is destroyed.
    SetImmutable(dir.File("qvra.dat"), false);
    ::chmod(dir.Path().c_str(), 0755);
  }
}

// --- Durability against kill -9 ---

// A child process that reports over a pipe each user whose Update has
// returned; the parent kills it with SIGKILL at a random moment.
class KilledChild {
 public:
  template <typename Work>
  explicit KilledChild(Work work) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      try {
        // The work calls this after a commit, so a number in the pipe stands for data that must
        // survive. A line this short is written to a pipe in one piece, so the kill cannot leave
        // half a number.
        work([fd = fds[1]](int i) {
          const std::string line = std::to_string(i) + "\n";
          if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            ::_exit(3);
          }
        });
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  // Closes the pipe but does not wait for the child; KillAfter does that and has to be called
  // once.
  ~KilledChild() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Waits for `reports` reports, kills the child, and gives every number
  // it reported (also those still in the pipe).
  std::set<int> KillAfter(std::size_t reports) {
    std::set<int> seen;
    std::string pending;
    char buffer[4096];
    bool killed = false;
    // The loop goes on after the kill and ends when the pipe is empty and the dead child's write
    // end is closed, so reports sent before the signal took effect are collected as well.
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      // A read may end in the middle of a line. "10" stays in `pending` until "23" and a line
      // break arrive, and then counts as 1023.
      while ((end = pending.find('\n')) != std::string::npos) {
        seen.insert(std::stoi(pending.substr(0, end)));
        pending.erase(0, end + 1);
      }
      if (!killed && seen.size() >= reports) {
        ::kill(pid_, SIGKILL);
        killed = true;
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // A child that ended by itself, with 2 after an exception or 3 after a failed write, would
    // leave the kill untested.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended before it was killed, status " << status;
    return seen;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

class DurabilityTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Seeded afresh, so each run kills at other moments; the traces carry the chosen counts.
  std::mt19937 random_{std::random_device{}()};
  std::size_t RandomCount(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random_);
  }
};

TEST_F(DurabilityTest, CommittedUpdatesSurviveKillDuringTheRun) {
  int next = 0;
  for (int round = 0; round < 3; ++round) {
    const std::size_t reports = RandomCount(1, 400);
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(reports));
    KilledChild child([&](auto report) {
      auto store = OpenTestStore(dir_);
      // Has no end of its own, so the kill finds the child at work. `next` is the value copied at
      // the fork.
      for (int i = next;; ++i) {
        AddNumbered(*store, i);
        // An edit of the row just added, committed on its own.
        store->SeekUser(UserName(i));
        store->Edit();
        store->SetField(TextColumn::UpdateURL, "edited");
        store->Update();
        report(i);
      }
    });
    const std::set<int> reported = child.KillAfter(reports);
    // More reports than asked for are normal, as the child goes on until the signal takes effect.
    ASSERT_GE(reported.size(), reports);

    auto store = OpenTestStore(dir_);
    for (int i : reported) {
      store->SeekUser(UserName(i));
      ASSERT_FALSE(store->NoMatch()) << UserName(i) << " was committed and is lost";
      ASSERT_EQ(store->GetField(TextColumn::UpdateURL), "edited") << UserName(i);
    }
    // A last row that was added but not yet edited at the kill is allowed, since this check does
    // not look at UpdateURL.
    ExpectRowsIntact(*store);
    // Stays above the numbers used so far. If round one leaves users 0 to 119, the count is 120
    // and the next starts at 1120; 80 more end at 1199, and 200 + 1000 gives 1200.
    next = static_cast<int>(store->RecordCount()) + 1000;
  }
}

TEST_F(DurabilityTest, CommittedUpdatesSurviveKillDuringStartMaintenance) {
  FillStore(dir_, 500);
  // Each round opens the store, which repairs and compacts it, adds one
  // row and closes it; the kill lands anywhere in that cycle.
  const std::size_t reports = RandomCount(1, 25);
  SCOPED_TRACE("killed after " + std::to_string(reports));
  KilledChild child([&](auto report) {
    // Starts at 1000 to keep clear of users 0 to 499. The report goes out before the store closes
    // at the end of the pass, so the kill may hit the close too.
    for (int i = 1000;; ++i) {
      auto store = OpenTestStore(dir_);
      AddNumbered(*store, i);
      report(i);
    }
  });
  const std::set<int> reported = child.KillAfter(reports);

  MaintenanceReport maintenance;
  auto store = OpenTestStore(dir_, &maintenance);
  EXPECT_FALSE(maintenance.damaged) << maintenance.message;
  for (int i : reported) {
    store->SeekUser(UserName(i));
    ASSERT_FALSE(store->NoMatch()) << UserName(i) << " was committed and is lost";
  }
  for (int i = 0; i < 500; ++i) {
    store->SeekUser(UserName(i));
    ASSERT_FALSE(store->NoMatch()) << UserName(i) << " was lost";
  }
  ExpectRowsIntact(*store);
  EXPECT_FALSE(dir_.Has("qvra.tmp"));
}

// Start-up maintenance stopped after each of its steps, by a kill (the
// child ends at once, as under SIGKILL: no destructor runs, SQLite closes
// nothing) and by a failure (the step throws, the start ends with it), on
// a sound file and on a damaged one. The next start must work, keep every
// row that was there (or readable), and leave no file but "qvra.dat" and
// a kept damaged file.
struct StopCase {
  MaintenanceStep step;
  const char* name;
};
constexpr StopCase kSteps[] = {
    {MaintenanceStep::kLocked, "locked"},
    {MaintenanceStep::kChecked, "checked"},
    {MaintenanceStep::kCopied, "copied"},
    {MaintenanceStep::kCopyReady, "copy ready"},
    {MaintenanceStep::kDamagedKept, "damaged kept"},
    {MaintenanceStep::kReplaced, "replaced"},
};

class StoppedMaintenanceTest : public ::testing::Test {
 protected:
  static constexpr int kAccounts = 400;
  // Fills the store; with `damage`, overwrites one leaf and gives the rows
  // that remain readable.
  long Prepare(bool damage) {
    // The fill closes the store, so the damage is done to a file at rest, as if between two runs.
    FillStore(dir_, kAccounts);
    if (!damage) return kAccounts;
    std::string bytes = ReadFile(dir_.File("qvra.dat"));
    const auto pages = TableLeafPages(bytes);
    const std::size_t pageSize = pages[1].offset - pages[0].offset;
    bytes.replace(pages[3].offset, pageSize, pageSize, '\xEE');
    WriteFile(dir_.File("qvra.dat"), bytes);
    return kAccounts - pages[3].cells;
  }
  void ExpectNextStartWhole(long rows) {
    MaintenanceReport report;
    {
      auto store = OpenTestStore(dir_, &report);
      EXPECT_EQ(store->RecordCount(), rows) << report.message;
      ExpectRowsIntact(*store);
    }
    for (const std::string& entry : dir_.Entries()) {
      EXPECT_TRUE(entry == "qvra.dat" || entry.starts_with("qvra.damaged-")) << entry;
      // Checked apart from the prefix, because a side file of a kept damaged file would pass the
      // line above.
      EXPECT_FALSE(entry.ends_with("-journal") || entry.ends_with("-wal") ||
                   entry.ends_with("-shm"))
          << entry;
    }
    // And the start after that finds nothing to mend.
    MaintenanceReport again;
    OpenTestStore(dir_, &again).reset();
    EXPECT_FALSE(again.damaged) << again.message;
  }
  TempDir dir_;
};

TEST_F(StoppedMaintenanceTest, KillAfterAnyStepBlocksNoStartAndLosesNoRow) {
  for (const bool damage : {false, true}) {
    for (const StopCase& stop : kSteps) {
      SCOPED_TRACE(std::string(damage ? "damaged file, " : "sound file, ") + "killed after " +
                   stop.name);
      // dir_ keeps its path for the whole test, so the folder is emptied and made again under the
      // same name for each combination.
      fs::remove_all(dir_.Path());
      fs::create_directory(dir_.Path());
      const long rows = Prepare(damage);
      const pid_t pid = ::fork();
      if (pid == 0) {
        try {
          // The exit codes tell the parent what happened: 0 is a stop at the wanted step, 1 a
          // start that finished without reaching it, 2 an exception.
          OpenTestStore(dir_, nullptr, [&](MaintenanceStep step) {
            if (step == stop.step) ::_exit(0);
          });
        } catch (...) {
          ::_exit(2);
        }
        ::_exit(1);  // the step never came
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 1) continue;  // no such step for this file
      ASSERT_EQ(WEXITSTATUS(status), 0);
      ExpectNextStartWhole(rows);
    }
  }
}

TEST_F(StoppedMaintenanceTest, FailureAtAnyStepEndsTheStartAndTheNextOneWorks) {
  for (const bool damage : {false, true}) {
    for (const StopCase& stop : kSteps) {
      SCOPED_TRACE(std::string(damage ? "damaged file, " : "sound file, ") + "failure at " +
                   stop.name);
      fs::remove_all(dir_.Path());
      fs::create_directory(dir_.Path());
      const long rows = Prepare(damage);
      // The start runs in this process here, so unlike after a kill the destructors do run and get
      // the chance to clean up.
      bool reached = false;
      try {
        OpenTestStore(dir_, nullptr, [&](MaintenanceStep step) {
          if (step != stop.step) return;
          reached = true;
          throw StoreError(kErrorStart, "injected");
        });
      } catch (const StoreError& error) {
        EXPECT_EQ(std::string(error.what()), "injected");
      }
      if (!reached) continue;
      // "qvra.tmp" alone may stay, as it can be the only copy when the failure comes between
      // setting the damaged file aside and putting the new one in place. Beside "qvra.dat" it is
      // to be deleted.
      EXPECT_FALSE(dir_.Has("qvra.tmp") && dir_.Has("qvra.dat")) << "a redundant copy is left";
      ExpectNextStartWhole(rows);
    }
  }
}

TEST_F(DurabilityTest, KillsAtRandomMomentsOfMaintenanceNeverBlockTheNextStart) {
  constexpr int kAccounts = 3000;
  FillStore(dir_, kAccounts);
  // How long one start takes here, to aim the kills inside it.
  const auto begin = std::chrono::steady_clock::now();
  OpenTestStore(dir_).reset();
  const auto once = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - begin)
                        .count();
  constexpr int kRounds = 30;
  int killedInside = 0;
  for (int round = 0; round < kRounds; ++round) {
    // From 0 to the measured time, so the kills spread from before the child has opened the store
    // to about its end.
    const auto delay = std::chrono::microseconds(RandomCount(0, static_cast<std::size_t>(once)));
    SCOPED_TRACE("round " + std::to_string(round) + ", kill after " +
                 std::to_string(delay.count()) + " us of " + std::to_string(once));
    const pid_t pid = ::fork();
    if (pid == 0) {
      try {
        OpenTestStore(dir_).reset();
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    // The child may finish first. Until waitpid collects it its process id is not given away, so
    // the signal cannot reach another process.
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "the start itself failed";
    // Counted for the printed line and not asserted, since how many kills land in time depends on
    // the machine.
    if (WIFSIGNALED(status)) ++killedInside;
    MaintenanceReport report;
    auto store = OpenTestStore(dir_, &report);
    EXPECT_FALSE(report.damaged) << report.message;
    // This start also finishes what the killed one left undone, so the next round begins with a
    // sound file again.
    ASSERT_EQ(store->RecordCount(), kAccounts);
  }
  auto store = OpenTestStore(dir_);
  for (int i = 0; i < kAccounts; ++i) {
    store->SeekUser(UserName(i));
    ASSERT_FALSE(store->NoMatch()) << UserName(i);
  }
  ExpectRowsIntact(*store);
  std::cout << killedInside << " of " << kRounds << " kills landed inside a start of " << once
            << " us\n";
}

}  // namespace
}  // namespace halvenport::test
