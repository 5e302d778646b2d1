// A store operation that fails in the middle of a request. Another process
// holding the account file's write lock makes every write of the store fail
// (after its busy timeout), which is a failure the registry meets for real.
//
// What the registry does then: the connection that asked is dropped and no
// pending row stays behind; a failure in the walk of ClearOfficialFlags or
// DeleteAllAccounts changes no row and keeps the operator; reads go on.
#include <sqlite3.h>

#include "BanStore.h"
#include "RegistryFixture.h"

namespace halvenport::test {
namespace {

// A second connection to the file that holds its write lock while alive.
class WriteLock {
 public:
  explicit WriteLock(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return;
    held_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~WriteLock() {
    if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  bool Held() const { return held_; }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

class StoreFailureTest : public EditionTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.Path().empty());
    std::unique_ptr<AccountStore> store = StoreWithBans(dir, {{6, "203.0.113.*", kToday - 1}});
    ASSERT_NE(store, nullptr);
    Rebuild(kDefaultStart, std::move(store));
    R().LoadBans();
    AddAccount("carol", "secret", "Carol", "carol's", 1);
    AddAccount("dave", "secret", "Dave", "dave's", 1);
    bob = LoginServer("bob");
    op = LoginOperator();
  }
  std::unique_ptr<WriteLock> Lock() {
    auto lock = std::make_unique<WriteLock>(dir.File("qvra.dat"));
    EXPECT_TRUE(lock->Held());
    return lock;
  }

  TempDir dir;
  int bob = 0;
  int op = 0;
};

TEST_P(StoreFailureTest, CreateAccountThatCannotBeWrittenDropsAndLeavesNothing) {
  Console().allow = true;
  const int slot = Connect();
  {
    auto lock = Lock();
    Deliver(slot, F(0, Nul({"newbie", "pw"})));
    EXPECT_FALSE(R().Slot(slot).InUse);
    EXPECT_FALSE(Store().HasPending());
  }
  EXPECT_EQ(Wire(slot), "") << "no LoginAccepted for an account that was not made";
  EXPECT_FALSE(HasAccount("newbie"));
  EXPECT_EQ(Console().servers, std::vector<std::string>{"bob"}) << "no entry left behind";
  Wire(op);
  // The registry goes on: the same request succeeds once the file is free.
  const int again = Connect();
  Deliver(again, F(0, Nul({"newbie", "pw"})));
  EXPECT_EQ(Hex(Wire(again)), Hex(LoginAccepted("<untitled>", "")));
}

TEST_P(StoreFailureTest, SetServerInfoThatCannotBeWrittenDropsTheServer) {
  {
    auto lock = Lock();
    Deliver(bob, F(5, Nul({"Name", "Description"})));
    EXPECT_FALSE(R().Slot(bob).InUse);
  }
  EXPECT_EQ(RowText("bob", TextColumn::Name), "<untitled>");
  EXPECT_EQ(Hex(Wire(op)), Hex(ServerGone("bob")));
  EXPECT_TRUE(Console().servers.empty());
}

TEST_P(StoreFailureTest, SetPasswordThatCannotBeWrittenDropsTheServer) {
  {
    auto lock = Lock();
    Deliver(bob, F(6, "newpass"));
    EXPECT_FALSE(R().Slot(bob).InUse);
  }
  EXPECT_TRUE(PasswordIs("bob", "SECRET"));
}

TEST_P(StoreFailureTest, ReadsGoOnWhileTheFileIsLocked) {
  auto lock = Lock();
  const int carol = LoginExisting("carol");
  EXPECT_EQ(R().Slot(carol).Name, "Carol");
  const int client = Connect();
  Deliver(client, F(3, Bytes({1})));
  EXPECT_FALSE(Wire(client).empty());
  Deliver(bob, F(7, Bytes({8})));
  EXPECT_EQ(R().Slot(bob).PlayerCount, 8);
}

TEST_P(StoreFailureTest, ALapsedBanWhoseRowCannotBeDeletedIsLiftedAllTheSame) {
  {
    auto lock = Lock();
    EXPECT_NE(Connect("203.0.113.4"), 0);
    EXPECT_EQ(R().Bans()[6].Pattern, "");
  }
  EXPECT_NE(Connect("203.0.113.5"), 0);
}

HALVENPORT_BOTH_EDITIONS(StoreFailureTest);

// Codes 14 and 15 exist in the first edition only.
using FirstEditionStoreFailureTest = StoreFailureTest;

TEST_P(FirstEditionStoreFailureTest, AWalkThatFailsKeepsTheOperatorAndEveryRow) {
  {
    auto lock = Lock();
    Deliver(op, F(14, ""));
    EXPECT_TRUE(Open(op));
    Deliver(op, F(15, ""));
    EXPECT_TRUE(Open(op));
    EXPECT_FALSE(Store().HasPending());
  }
  EXPECT_EQ(Store().RecordCount(), 3);
  EXPECT_EQ(RowOfficial("carol"), 1);
  EXPECT_EQ(RowOfficial("dave"), 1);
  EXPECT_EQ(Wire(op), "");
  // The operator's next command works.
  Deliver(op, F(14, ""));
  EXPECT_EQ(RowOfficial("carol"), 0);
  EXPECT_EQ(RowOfficial("dave"), 0);
  EXPECT_TRUE(Open(op));
}

INSTANTIATE_TEST_SUITE_P(Editions, FirstEditionStoreFailureTest,
                         ::testing::Values(RegistryEdition::Halvenport1), EditionParamName);

}  // namespace
}  // namespace halvenport::test
