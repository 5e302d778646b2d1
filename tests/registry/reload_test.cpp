// Reload while the registry runs: the operator credentials and the bans
// are replaced, no connection is dropped, and each change is told.
#include "BanStore.h"
#include "RegistryFixture.h"
#include "settings/Settings.h"

namespace halvenport::test {
namespace {

using ReloadTest = EditionTest;

// Unlike the fixture's kOperatorUser and kOperatorPassword, so the outcome of a login shows which
// credentials are in force.
const std::string kNewUser = "CHIEF";
const std::string kNewPassword = "N3W_SECRET";

// All but the credentials keeps its default, so the limits of two results compare equal. Each call
// hashes with a new salt: the same password given twice yields two different hashes.
Settings WithCredentials(const std::string& user, const std::string& password) {
  Settings settings;
  settings.operatorCredentials =
      OperatorCredentials(user, HashPassword(password, PasswordCost::Minimal()));
  return settings;
}

TEST_P(ReloadTest, NewCredentialsApplyToTheNextOperatorLoginAndNobodyIsDropped) {
  const int server = LoginServer("bob");
  // This peer has sent nothing yet, so the reload also meets a slot that is not logged in.
  const int client = Connect();
  const int op = LoginOperator();

  R().ReloadSettings(WithCredentials(kNewUser, kNewPassword));
  EXPECT_TRUE(Open(server));
  EXPECT_TRUE(Open(client));
  EXPECT_TRUE(Open(op)) << "an operator logged in before stays logged in";
  EXPECT_EQ(R().Slot(op).Mode, SlotMode::Operator);

  const int old = Connect();
  Deliver(old, F(2, Nul({kOperatorUser, kOperatorPassword})));
  EXPECT_TRUE(Closed(old)) << "the old credentials are refused";
  const int fresh = Connect();
  Deliver(fresh, F(2, Nul({kNewUser, kNewPassword})));
  EXPECT_EQ(R().Slot(fresh).Mode, SlotMode::Operator);

  // The operator of before still commands.
  Deliver(op, F(6, Nul({"bob", "hi"})));
  // Command 6 upper-cases its text, so "hi" arrives as "HI".
  EXPECT_EQ(Hex(Wire(server)), Hex(ServerMessage("HI")));
}

TEST_P(ReloadTest, ChangedLimitsApplyAndUnchangedOnesKeepTheThrottlesState) {
  // Five wrong operator passwords from one address use up its free failures.
  auto failOnce = [this] {
    // The failures are counted by address, so each new connection from this one adds to the same
    // count.
    const int slot = Connect("198.51.100.7");
    Deliver(slot, F(2, Nul({kOperatorUser, "WRONG"})));
  };
  for (int i = 0; i < 5; ++i) failOnce();
  failOnce();  // the sixth failure blocks the address for a while
  // The password is right this time, so the refusal can come only from the throttle.
  const int blocked = Connect("198.51.100.7");
  Deliver(blocked, F(2, Nul({kOperatorUser, kOperatorPassword})));
  ASSERT_TRUE(Closed(blocked)) << "the address is throttled";

  // The hash differs from the one in force but the limits do not, so replacing credentials alone
  // must leave the failure count standing.
  Settings same = WithCredentials(kOperatorUser, kOperatorPassword);
  R().ReloadSettings(same);
  const int stillBlocked = Connect("198.51.100.7");
  Deliver(stillBlocked, F(2, Nul({kOperatorUser, kOperatorPassword})));
  EXPECT_TRUE(Closed(stillBlocked)) << "a reload with the same limits is no way around them";

  // A copy of the last settings, so that the throttle switch is the one difference between the two
  // reloads.
  Settings off = same;
  off.peerLimits.loginThrottle = false;
  R().ReloadSettings(off);
  EXPECT_FALSE(R().Limits().loginThrottle);
  const int free = Connect("198.51.100.7");
  Deliver(free, F(2, Nul({kOperatorUser, kOperatorPassword})));
  EXPECT_EQ(R().Slot(free).Mode, SlotMode::Operator);
}

TEST_P(ReloadTest, BansReadAgainApplyToNewConnectionsAndEachChangeIsTold) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  // The registry takes the store over below, so the null check has to come before the move; later
  // edits go to the database file by its path.
  std::unique_ptr<AccountStore> store =
      StoreWithBans(dir, {{2, "198.51.100.*", 73051}, {5, "192.0.2.99", 73051}});
  ASSERT_NE(store, nullptr);
  Rebuild(kDefaultStart, std::move(store));
  // Sets what ReloadBans compares with; without it, the first reload would have rows to tell as
  // added.
  R().LoadBans();
  // Neither mask covers this address yet; ban 7 will, once it is added.
  const int inside = Connect("203.0.113.5");
  ASSERT_NE(inside, 0);

  EXPECT_EQ(R().ReloadBans(), std::vector<std::string>{}) << "nothing changed";

  ASSERT_TRUE(InsertBans(dir.File("qvra.dat"), {{7, "203.0.113.*", kToday + 1}}));
  // With the insert above, one reload meets all three kinds of change. Ban 2 changes in mask and
  // date at once and is still told in one line; day 73051 prints as 2100-01-01, so 73052 is
  // 2100-01-02.
  ASSERT_TRUE(RunSql(dir.File("qvra.dat"),
                     "UPDATE Bans SET IPMask = '198.51.*', UnbanDate = 73052 WHERE Number = 2;"
                     "DELETE FROM Bans WHERE Number = 5"));
  const std::vector<std::string> changes = R().ReloadBans();
  EXPECT_EQ(changes, (std::vector<std::string>{
                         "ban 2 changed: 198.51.* until 2100-01-02, was 198.51.100.* until "
                         "2100-01-01",
                         "ban 5 removed: 192.0.2.99 until 2100-01-01",
                         "ban 7 added: 203.0.113.* until 2023-03-16",  // kToday + 1
                     }));

  EXPECT_TRUE(Open(inside)) << "a ban reaches only connections admitted after it";
  // The address falls under ban 7, and the refusal is read from the accepted socket, which must be
  // closed.
  Net().QueueAccept("203.0.113.6");
  R().AdmitConnection();
  EXPECT_TRUE(Net().At(Net().LastAccepted()).closed);
  EXPECT_NE(Connect("192.0.2.99"), 0) << "a removed ban no longer refuses";
}

TEST(SettingsChangesTest, TellsEachChangeOfTheCredentialsWithoutTheHash) {
  const Settings none;
  const Settings admin = WithCredentials("admin", "secret");
  // User names are compared in upper case, so this is the same user with another hash, told as a
  // replaced password. That is why the unchanged case compares admin with itself.
  const Settings adminAgain = WithCredentials("ADMIN", "secret");  // a fresh salt
  const Settings chief = WithCredentials("chief", "secret");
  // Copied from admin, hash included, so no credentials line joins the limit changes.
  Settings limits = admin;
  limits.peerLimits.eviction = false;
  limits.peerLimits.freeFailures = 9;
  limits.peerLimits.reportPeriod = 5000;
  // The cases hold references, so the settings above must outlive the table.
  struct Case {
    const char* name;
    const Settings& before;
    const Settings& after;
    std::vector<std::string> changes;
  } cases[] = {
      {"unchanged", admin, admin, {}},
      {"set", none, admin, {"operator credentials set, user ADMIN"}},
      {"removed", admin, none, {"operator credentials removed: every operator login is refused"}},
      {"password", admin, adminAgain, {"operator password of ADMIN replaced"}},
      {"user", admin, chief, {"operator user changed from ADMIN to CHIEF, with its password"}},
      {"limits",
       admin,
       limits,
       {"[Limits] Eviction changed from on to off", "[Limits] FreeFailures changed from 5 to 9",
        "[Limits] ReportPeriod changed from 60000 to 5000"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> changes = SettingsChanges(c.before, c.after);
    EXPECT_EQ(changes, c.changes) << c.name;
    for (const std::string& change : changes) {
      // An encoded Argon2 hash starts with this mark, so finding it would mean the hash got into
      // the text.
      EXPECT_EQ(change.find("$argon2"), std::string::npos) << c.name;
    }
  }
}

// Runs the TEST_P cases for both editions; SettingsChangesTest is a plain TEST and runs once.
HALVENPORT_BOTH_EDITIONS(ReloadTest);

}  // namespace
}  // namespace halvenport::test
