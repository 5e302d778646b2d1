// Start-up maintenance of "qvra.dat": creation, leftovers of interrupted
// starts, damaged files, and durability when the process is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "accounts/AccountStore.h"
#include "tests/accounts/StoreTestSupport.h"

namespace halvenport::test {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string UserName(int i) { return "user_" + std::to_string(i); }

void AddNumbered(AccountStore& store, int i) {
  AddAccount(store, {UserName(i), "name of " + UserName(i), std::string(200, 'd'),
                     "http://update.invalid/" + std::to_string(i), 1});
}

void FillStore(const TempDir& dir, int count) {
  auto store = OpenTestStore(dir);
  AccountStore::Transaction batch(*store);
  for (int i = 0; i < count; ++i) AddNumbered(*store, i);
  batch.Commit();
}

// Checks that every row the store holds is one FillStore wrote, whole.
void ExpectRowsIntact(AccountStore& store) {
  store.MoveFirst();
  for (; !store.IsEOF(); store.MoveNext()) {
    const std::string user = store.GetField(TextColumn::User);
    ASSERT_EQ(store.GetField(TextColumn::Name), "name of " + user);
    ASSERT_EQ(store.GetField(TextColumn::Description), std::string(200, 'd'));
    ASSERT_EQ(store.GetField(ByteColumn::Official), 1);
  }
}

class MaintenanceTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(MaintenanceTest, FirstStartCreatesAnEmptyFileWithBothTables) {
  MaintenanceReport report;
  {
    auto store = OpenTestStore(dir_, &report);
    EXPECT_EQ(store->RecordCount(), 0);
    EXPECT_TRUE(store->LoadBans().empty());
  }
  EXPECT_TRUE(report.message.empty());
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"qvra.dat"});
  RawDb raw(dir_.File("qvra.dat"));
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
    EXPECT_FALSE(dir_.Has("qvra.tmp"));
  }
  EXPECT_TRUE(report.message.empty()) << report.message;
  EXPECT_FALSE(report.recoveredLoneTemp);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"qvra.dat"});
}

TEST_F(MaintenanceTest, LoneScratchHoldsTheOnlyCopyAndIsRecovered) {
  FillStore(dir_, 20);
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
    while (!store->IsEOF()) {
      store->Delete();
      store->MoveNext();
    }
    AddNumbered(*store, 1);
    walk.Commit();
  }
  const auto before = fs::file_size(dir_.File("qvra.dat"));
  {
    auto store = OpenTestStore(dir_);
    EXPECT_EQ(store->RecordCount(), 1);
  }
  EXPECT_LT(fs::file_size(dir_.File("qvra.dat")) * 10, before);
}

// SQLite's file format: the page size at offset 16, and on each b-tree
// page (after the 100-byte file header on page 1) the page type and the
// number of cells.
struct PageInfo {
  std::size_t offset;
  int cells;
};

std::vector<PageInfo> TableLeafPages(const std::string& file) {
  const std::size_t pageSize =
      (static_cast<unsigned char>(file[16]) << 8) | static_cast<unsigned char>(file[17]);
  std::vector<PageInfo> pages;
  for (std::size_t offset = pageSize; offset + pageSize <= file.size(); offset += pageSize) {
    if (static_cast<unsigned char>(file[offset]) != 0x0D) continue;  // table leaf
    const int cells = (static_cast<unsigned char>(file[offset + 3]) << 8) |
                      static_cast<unsigned char>(file[offset + 4]);
    if (cells > 0) pages.push_back({offset, cells});
  }
  return pages;
}

TEST_F(MaintenanceTest, DamagedFileKeepsEveryReadableRowAndIsKeptAside) {
  constexpr int kAccounts = 3000;
  FillStore(dir_, kAccounts);
  std::string bytes = ReadFile(dir_.File("qvra.dat"));
  const auto pages = TableLeafPages(bytes);
  ASSERT_GT(pages.size(), 20u);
  // Two damaged leaves with readable rows between and after them.
  const PageInfo damaged[] = {pages[pages.size() / 3], pages[pages.size() / 2]};
  const std::size_t pageSize = pages[1].offset - pages[0].offset;
  for (const PageInfo& page : damaged) bytes.replace(page.offset, pageSize, pageSize, '\xFF');
  WriteFile(dir_.File("qvra.dat"), bytes);

  MaintenanceReport report;
  {
    auto store = OpenTestStore(dir_, &report);
    const long expected = kAccounts - damaged[0].cells - damaged[1].cells;
    EXPECT_EQ(store->RecordCount(), expected);
    EXPECT_EQ(report.rowsRecovered, expected);
    ExpectRowsIntact(*store);
    store->SeekUser(UserName(0));
    EXPECT_FALSE(store->NoMatch());
    store->SeekUser(UserName(kAccounts - 1));
    EXPECT_FALSE(store->NoMatch());
  }
  EXPECT_TRUE(report.damaged);
  ASSERT_FALSE(report.keptDamagedFile.empty());
  EXPECT_NE(report.message.find(report.keptDamagedFile), std::string::npos) << report.message;
  EXPECT_EQ(ReadFile(dir_.File(report.keptDamagedFile)), bytes);
  EXPECT_FALSE(dir_.Has("qvra.tmp"));

  // The next start finds a sound file and leaves the kept one alone.
  MaintenanceReport again;
  OpenTestStore(dir_, &again).reset();
  EXPECT_TRUE(again.message.empty()) << again.message;
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{report.keptDamagedFile, "qvra.dat"}));
}

TEST_F(MaintenanceTest, FileThatIsNoDatabaseIsKeptAndAnEmptyOneStarts) {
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
  auto store = OpenTestStore(dir_);
  EXPECT_EQ(store->RecordCount(), 1);
}

TEST_F(MaintenanceTest, SecondStoreInTheSameFolderIsRefused) {
  auto first = OpenTestStore(dir_);
  AddNumbered(*first, 1);
  struct stat before {};
  ASSERT_EQ(::stat(dir_.File("qvra.dat").c_str(), &before), 0);
  ExpectStoreError(kErrorInUse, [&] { OpenTestStore(dir_); });
  struct stat after {};
  ASSERT_EQ(::stat(dir_.File("qvra.dat").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced under the first store
  AddNumbered(*first, 2);
  first.reset();
  EXPECT_EQ(OpenTestStore(dir_)->RecordCount(), 2);
}

TEST_F(MaintenanceTest, FileHeldOpenByAnotherProgramIsNotReplaced) {
  FillStore(dir_, 5);
  RawDb other(dir_.File("qvra.dat"));
  ASSERT_EQ(other.One("SELECT count(*) FROM Servers"), "5");
  struct stat before {};
  ASSERT_EQ(::stat(dir_.File("qvra.dat").c_str(), &before), 0);
  ExpectStoreError(kErrorStart, [&] { OpenTestStore(dir_); });
  struct stat after {};
  ASSERT_EQ(::stat(dir_.File("qvra.dat").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_FALSE(dir_.Has("qvra.tmp"));
  ASSERT_EQ(sqlite3_exec(other.get(), "INSERT INTO Servers (\"User\") VALUES ('late')", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
}

TEST_F(MaintenanceTest, UnreadableFolderEndsTheStartWithAClearError) {
  try {
    AccountStore::OpenStore(dir_.File("missing"), PasswordCost::Minimal());
    ADD_FAILURE() << "no StoreError";
  } catch (const StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos) << error.what();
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
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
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
    ASSERT_GE(reported.size(), reports);

    auto store = OpenTestStore(dir_);
    for (int i : reported) {
      store->SeekUser(UserName(i));
      ASSERT_FALSE(store->NoMatch()) << UserName(i) << " was committed and is lost";
      ASSERT_EQ(store->GetField(TextColumn::UpdateURL), "edited") << UserName(i);
    }
    ExpectRowsIntact(*store);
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

}  // namespace
}  // namespace halvenport::test
