// Requests that wait for a password job: CreateAccount, Login,
// OperatorLogin and SetPassword. The jobs are held and finished by hand,
// in the orders the tests choose, so that every interleaving is met: what
// comes out must be what handling the same frames one at a time, in some
// order of arrival, would give.
#include "RegistryFixture.h"

namespace halvenport::test {
namespace {

// The login and operator events, as the activity log is told them.
class RecordingActivity final : public ActivitySink {
 public:
  void Login(int slot, std::string_view, std::string_view user, LoginOutcome outcome) override {
    events.push_back("login " + std::to_string(slot) + " " + std::string(user) + " " +
                     LoginOutcomeName(outcome));
  }
  void AccountCreation(int slot, std::string_view, std::string_view user,
                       LoginOutcome outcome) override {
    events.push_back("create " + std::to_string(slot) + " " + std::string(user) + " " +
                     LoginOutcomeName(outcome));
  }
  void OperatorLogin(int slot, std::string_view, LoginOutcome outcome) override {
    events.push_back("operator " + std::to_string(slot) + " " + LoginOutcomeName(outcome));
  }
  void Dropped(int slot, std::string_view, std::string_view, DropReason reason) override {
    events.push_back("dropped " + std::to_string(slot) + " " + DropReasonName(reason));
  }
  std::vector<std::string> events;
};

class PasswordWaitTest : public EditionTest {
 protected:
  void SetUp() override {
    AddAccount("bob", "secret", "Bob's World", "friendly");
    R().AttachActivity(&activity);
  }
  void TearDown() override {
    R().AttachActivity(nullptr);
    EditionTest::TearDown();
  }

  // A connection sends a Login for `user` whose check is held; its slot.
  int PendingLogin(const std::string& user, const std::string& password = "secret",
                   const std::string& more = "") {
    const int slot = Connect();
    Deliver(slot, F(1, Credentials(user, password)) + more);
    EXPECT_EQ(R().Slot(slot).Mode, SlotMode::New);
    EXPECT_NE(R().Slot(slot).WaitingFor, 0u);
    EXPECT_EQ(Wire(slot), "") << "nothing is answered before the check is back";
    return slot;
  }
  // The account editor changes the stored password.
  void EditorSetsPassword(const std::string& user, const std::string& password) {
    Store().SeekUser(user);
    Store().Edit();
    Store().StorePassword(password);
    Store().Update();
  }
  void ConsoleDeletesAccount(const std::string& user) {
    R().DisconnectAccount(user);
    Store().SeekUser(user);
    Store().Delete();
  }

  RecordingActivity activity;
};

// --- Held input ---

TEST_P(PasswordWaitTest, FramesBehindAWaitingLoginAreHandledAfterItInOrder) {
  HoldPasswordJobs();
  // The same read brings the Login, then SetServerInfo and SetPlayerCount:
  // they are for a game server, and it is not one yet.
  const int slot =
      PendingLogin("bob", "secret", F(5, Nul({"New name", "new text"})) + F(7, "\x07"));
  // A later read adds a third frame; it waits behind the others.
  Deliver(slot, F(5, Nul({"Newer name", "newer text"})));
  EXPECT_EQ(RowText("bob", TextColumn::Name), "Bob's World");
  EXPECT_EQ(Passwords().WaitingCount(), 1u);

  FinishPasswordJob();
  EXPECT_EQ(Hex(Wire(slot)), Hex(LoginAccepted("Bob's World", "friendly")));
  const ConnectionSlot& s = R().Slot(slot);
  EXPECT_EQ(s.Mode, SlotMode::Server);
  EXPECT_EQ(s.PlayerCount, 7);
  EXPECT_EQ(s.Name, "Newer name");
  EXPECT_EQ(RowText("bob", TextColumn::Name), "Newer name");
  EXPECT_EQ(RowText("bob", TextColumn::Description), "newer text");
  EXPECT_TRUE(s.InputBuffer.empty());
}

TEST_P(PasswordWaitTest, OtherConnectionsAreServedWhileALoginWaits) {
  const int server = LoginServer("carl");
  HoldPasswordJobs();
  const int waiting = PendingLogin("bob");
  const int client = Connect();
  Deliver(client, F(3, "\x01"));
  EXPECT_NE(Wire(client), "") << "the list is sent while bob's check runs";
  EXPECT_TRUE(Open(server));
  FinishPasswordJobs();
  EXPECT_EQ(Hex(Wire(waiting)), Hex(LoginAccepted("Bob's World", "friendly")));
}

TEST_P(PasswordWaitTest, AFailedLoginDiscardsWhatWasHeldBehindIt) {
  HoldPasswordJobs();
  const int slot = PendingLogin("bob", "wrong", F(5, Nul({"Mine now", ""})));
  FinishPasswordJob();
  EXPECT_EQ(Hex(Wire(slot)), Hex(kRefused));
  EXPECT_FALSE(R().Slot(slot).InUse);
  EXPECT_EQ(RowText("bob", TextColumn::Name), "Bob's World");
}

TEST_P(PasswordWaitTest, AnOversizeLengthBehindAWaitingLoginDropsOnlyWhenReached) {
  HoldPasswordJobs();
  const int slot = PendingLogin("bob", "secret", Bytes({0x02, 0x00, 0x05}));
  EXPECT_TRUE(Open(slot));
  FinishPasswordJob();
  EXPECT_EQ(Hex(Wire(slot)), Hex(LoginAccepted("Bob's World", "friendly")));
  EXPECT_FALSE(R().Slot(slot).InUse) << "the oversize length is met after the login";
  EXPECT_EQ(Console().removals, std::vector<std::string>{"bob"});
}

TEST_P(PasswordWaitTest, APeerThatFloodsWhileItsLoginWaitsIsDropped) {
  HoldPasswordJobs();
  const int slot = PendingLogin("bob");
  const std::string chunk(2048, '\0');  // empty frames: harmless, but held
  for (std::size_t held = 0; held <= kHeldInputLimit; held += chunk.size()) {
    ASSERT_TRUE(R().Slot(slot).InUse) << held;
    Deliver(slot, chunk);
  }
  EXPECT_FALSE(R().Slot(slot).InUse);
  EXPECT_EQ(activity.events.back(), "dropped " + std::to_string(slot) + " input overflow");
  EXPECT_EQ(R().PasswordJobsWaiting(), 0u);
  FinishPasswordJobs();
  EXPECT_EQ(Wire(slot), "");
}

// --- A connection that goes while its job runs ---

TEST_P(PasswordWaitTest, ALoginWhoseConnectionWentIsDiscardedEvenWhenItsSlotIsTakenAgain) {
  HoldPasswordJobs();
  const int slot = PendingLogin("bob");
  R().CloseEvent(slot);
  EXPECT_EQ(R().PasswordJobsWaiting(), 0u);
  // A new peer gets the same slot and sends a Login of its own.
  const int again = PendingLogin("bob", "wrong");
  ASSERT_EQ(again, slot);
  FinishPasswordJob(0);  // the old check: right password, for a peer gone
  EXPECT_EQ(R().Slot(again).Mode, SlotMode::New);
  EXPECT_EQ(Wire(again), "");
  EXPECT_TRUE(Console().servers.empty());
  FinishPasswordJob(0);
  EXPECT_EQ(Hex(Wire(again)), Hex(kRefused));
}

TEST_P(PasswordWaitTest, ASetPasswordIsWrittenEvenWhenItsConnectionGoesMeanwhile) {
  const int server = LoginExisting("bob");
  HoldPasswordJobs();
  Deliver(server, F(6, "fresh") + F(5, Nul({"Lost", ""})));
  EXPECT_TRUE(PasswordIs("bob", "secret")) << "not written before the hash is back";
  R().CloseEvent(server);
  FinishPasswordJobs();
  EXPECT_TRUE(PasswordIs("bob", "FRESH"));
  EXPECT_EQ(RowText("bob", TextColumn::Name), "Bob's World")
      << "the frames held behind it went with the connection";
}

TEST_P(PasswordWaitTest, ALoginRightAfterASetPasswordIsCheckedAgainstTheNewPassword) {
  // The server changes its password and leaves; it comes back with the new
  // one before the new hash is written.
  const int server = LoginExisting("bob");
  HoldPasswordJobs();
  Deliver(server, F(6, "fresh"));
  R().CloseEvent(server);
  const int back = PendingLogin("bob", "fresh");
  FinishPasswordJob(1);  // the check finishes first, against the old hash
  EXPECT_EQ(Wire(back), "") << "a check against a password about to change is not trusted";
  EXPECT_NE(R().Slot(back).WaitingFor, 0u);
  FinishPasswordJobs();  // the write, then the check again
  EXPECT_EQ(Hex(Wire(back)), Hex(LoginAccepted("Bob's World", "friendly")));
}

TEST_P(PasswordWaitTest, ASetPasswordForARowDeletedMeanwhileCreatesNoRow) {
  const int server = LoginExisting("bob");
  HoldPasswordJobs();
  Deliver(server, F(6, "fresh"));
  ConsoleDeletesAccount("bob");
  FinishPasswordJobs();
  EXPECT_FALSE(HasAccount("bob"));
  EXPECT_EQ(Store().RecordCount(), 0);
}

// --- Two logins to one account ---

TEST_P(PasswordWaitTest, TwoLoginsAtOnceEndWithOneAcceptedAndOneAlreadyOnline) {
  for (const std::size_t firstToFinish : {0u, 1u}) {
    SCOPED_TRACE("first to finish: " + std::to_string(firstToFinish));
    HoldPasswordJobs();
    const int one = PendingLogin("bob");
    const int two = PendingLogin("BOB");
    FinishPasswordJob(firstToFinish);
    FinishPasswordJob(0);
    const int winner = firstToFinish == 0 ? one : two;
    const int loser = firstToFinish == 0 ? two : one;
    EXPECT_EQ(Hex(Wire(winner)), Hex(LoginAccepted("Bob's World", "friendly")));
    EXPECT_EQ(R().Slot(winner).Mode, SlotMode::Server);
    EXPECT_EQ(Hex(Wire(loser)), Hex(kAlreadyOnline));
    EXPECT_FALSE(R().Slot(loser).InUse);
    EXPECT_EQ(Console().servers.size(), 1u);
    R().DropAllConnections();
    Console().servers.clear();
  }
}

TEST_P(PasswordWaitTest, AKickWhileALoginWaitsLetsItIn) {
  // bob is online; a second login to the account waits; the operator kicks
  // the first: the second comes in, as it would after the kick.
  const int first = LoginExisting("bob");
  const int op = LoginOperator();
  HoldPasswordJobs();
  const int second = PendingLogin("bob");
  Deliver(op, F(5, "bob"));
  EXPECT_FALSE(R().Slot(first).InUse);
  FinishPasswordJobs();
  EXPECT_EQ(Hex(Wire(second)), Hex(LoginAccepted("Bob's World", "friendly")));
  EXPECT_EQ(Console().servers, std::vector<std::string>{"bob"});
}

// --- The account changes while its check runs ---

TEST_P(PasswordWaitTest, AnAccountDeletedWhileItsLoginWaitsIsRefused) {
  struct Case {
    const char* name;
    bool firstEditionOnly;
  };
  for (const Case& c : {Case{"DeleteAllAccounts", true}, Case{"console deletion", false}}) {
    if (c.firstEditionOnly && !First()) continue;
    SCOPED_TRACE(c.name);
    if (!HasAccount("bob")) AddAccount("bob", "secret", "Bob's World", "friendly");
    const int op = LoginOperator();
    HoldPasswordJobs();
    const int slot = PendingLogin("bob");
    if (c.firstEditionOnly) {
      Deliver(op, F(15));
    } else {
      ConsoleDeletesAccount("bob");
    }
    ASSERT_FALSE(HasAccount("bob"));
    FinishPasswordJobs();
    EXPECT_EQ(Hex(Wire(slot)), Hex(kRefused));
    EXPECT_FALSE(R().Slot(slot).InUse);
    EXPECT_EQ(R().FindServerSlot("bob"), 0) << "no slot is logged in to a row that is gone";
    EXPECT_TRUE(Console().servers.empty());
    R().DropAllConnections();
    HoldPasswordJobs(false);
  }
}

TEST_P(PasswordWaitTest, APasswordChangedWhileALoginWaitsDecidesIt) {
  const struct {
    const char* typed;
    bool accepted;
  } cases[] = {{"secret", false}, {"newpass", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EditorSetsPassword("bob", "secret");
    HoldPasswordJobs();
    const int slot = PendingLogin("bob", c.typed);
    EditorSetsPassword("bob", "newpass");
    FinishPasswordJob();
    EXPECT_EQ(Wire(slot), "") << "checked again against the password that stands now";
    EXPECT_EQ(Passwords().WaitingCount(), 1u);
    FinishPasswordJob();
    EXPECT_EQ(Hex(Wire(slot)),
              Hex(c.accepted ? LoginAccepted("Bob's World", "friendly") : kRefused));
    R().DropAllConnections();
  }
}

TEST_P(PasswordWaitTest, AnAccountDeletedAndMadeAgainWhileALoginWaitsIsCheckedAgain) {
  HoldPasswordJobs();
  const int slot = PendingLogin("bob", "secret");
  ConsoleDeletesAccount("bob");
  AddAccount("BOB", "other", "Another", "");
  FinishPasswordJob();
  EXPECT_EQ(Wire(slot), "");
  FinishPasswordJob();
  EXPECT_EQ(Hex(Wire(slot)), Hex(kRefused)) << "the new account has another password";
}

// --- CreateAccount ---

TEST_P(PasswordWaitTest, TwoCreateAccountsForOneNameEndWithOneAccountAndOneNameTaken) {
  Console().allow = true;
  HoldPasswordJobs();
  const int one = Connect();
  Deliver(one, F(0, Credentials("newbie", "pw1")));
  const int two = Connect();
  Deliver(two, F(0, Credentials("NEWBIE", "pw2")));
  EXPECT_FALSE(HasAccount("newbie")) << "added only once its hash is back";
  FinishPasswordJob(1);
  FinishPasswordJob(0);
  EXPECT_EQ(Hex(Wire(two)), Hex(LoginAccepted("<untitled>", "")));
  EXPECT_EQ(Hex(Wire(one)), Hex(kNameTaken));
  EXPECT_EQ(Store().RecordCount(), 2);  // bob and NEWBIE
  EXPECT_TRUE(PasswordIs("newbie", "pw2"));
}

TEST_P(PasswordWaitTest, RegistrationClosedWhileACreateAccountWaitsRefusesIt) {
  Console().allow = true;
  HoldPasswordJobs();
  const int slot = Connect();
  Deliver(slot, F(0, Credentials("newbie", "pw")));
  Console().allow = false;  // the console's menu, or an operator's CloseRegistration
  FinishPasswordJobs();
  EXPECT_EQ(Hex(Wire(slot)), Hex(kRefused));
  EXPECT_FALSE(HasAccount("newbie"));
}

// --- Operators ---

TEST_P(PasswordWaitTest, CommandsBehindAWaitingOperatorLoginRunOnceEachInOrder) {
  const int server = LoginExisting("bob");
  HoldPasswordJobs();
  const int op = Connect("192.0.2.200");
  Deliver(op, F(2, Nul({kOperatorUser, kOperatorPassword})) + F(6, Nul({"bob", "one"})) +
                  F(6, Nul({"bob", "two"})));
  Deliver(op, F(7, "three"));
  EXPECT_EQ(Wire(server), "") << "no command runs before the operator is in";
  FinishPasswordJobs();
  EXPECT_EQ(Hex(Wire(op)), Hex(kOperatorAccepted));
  EXPECT_EQ(Hex(Wire(server)),
            Hex(ServerMessage("ONE") + ServerMessage("TWO") + ServerMessage("three")));
  FinishPasswordJobs();
  Deliver(op, kKeepAlive);
  EXPECT_EQ(Wire(server), "") << "nothing is carried out twice";
}

TEST_P(PasswordWaitTest, CommandsBehindARefusedOperatorLoginAreNeverCarriedOut) {
  const int server = LoginExisting("bob");
  HoldPasswordJobs();
  const int op = Connect("192.0.2.200");
  Deliver(op, F(2, Nul({kOperatorUser, "wrong"})) + F(5, "bob"));
  FinishPasswordJobs();
  EXPECT_FALSE(R().Slot(op).InUse);
  EXPECT_TRUE(Open(server));
}

// --- The login throttle ---

TEST_P(PasswordWaitTest, GuessesSentAtOnceMeetTheThrottleAsIfSentOneAfterAnother) {
  // Ten wrong passwords for bob from one address at once. One at a time,
  // the throttle would let five be checked and refuse the rest unchecked;
  // at once, the sixth waits until it is known whether the five failed.
  HoldPasswordJobs();
  std::vector<int> guesses;
  for (int i = 0; i < 10; ++i) guesses.push_back(PendingLogin("bob", "guess" + std::to_string(i)));
  EXPECT_EQ(Passwords().WaitingCount(), 5u);
  FinishPasswordJobs();
  EXPECT_EQ(Passwords().submitted, 5) << "no more checks than one at a time would make";
  for (const int slot : guesses) {
    EXPECT_EQ(Hex(Wire(slot)), Hex(kRefused));
    EXPECT_FALSE(R().Slot(slot).InUse);
  }
  // Another address is not held back by them.
  const int other = Connect("198.51.100.99");
  Deliver(other, F(1, Credentials("bob", "secret")));
  EXPECT_EQ(Passwords().WaitingCount(), 1u);
  FinishPasswordJobs();
  EXPECT_EQ(Hex(Wire(other)), Hex(LoginAccepted("Bob's World", "friendly")));
}

TEST_P(PasswordWaitTest, ARestartHerdBehindOneAddressIsCheckedManyAtATime) {
  for (int i = 0; i < 40; ++i) AddAccount("host" + std::to_string(i), "pw");
  HoldPasswordJobs();
  std::vector<int> servers;
  for (int i = 0; i < 40; ++i) servers.push_back(PendingLogin("host" + std::to_string(i), "pw"));
  // As many as the address may fail back to back run at once; the others
  // wait for room, and all come in.
  EXPECT_EQ(Passwords().WaitingCount(), 30u);
  FinishPasswordJobs();
  for (std::size_t i = 0; i < servers.size(); ++i) {
    EXPECT_EQ(R().Slot(servers[i]).Mode, SlotMode::Server) << "host" << i;
  }
  EXPECT_EQ(Passwords().submitted, 40);
}

TEST_P(PasswordWaitTest, ALoginWaitingForEarlierChecksKeepsItsOwnFramesInOrder) {
  HoldPasswordJobs();
  std::vector<int> guesses;
  for (int i = 0; i < 5; ++i) guesses.push_back(PendingLogin("bob", "wrong"));
  // The sixth is right, and a SetServerInfo follows it in the same read.
  const int slot = PendingLogin("bob", "secret", F(5, Nul({"Mine", "mine"})));
  EXPECT_EQ(Passwords().WaitingCount(), 5u);
  FinishPasswordJobs();
  // Five failures: the throttle now holds bob back from this address.
  EXPECT_EQ(Hex(Wire(slot)), Hex(kRefused));
  EXPECT_EQ(RowText("bob", TextColumn::Name), "Bob's World");
}

// --- What a refusal costs ---

TEST_P(PasswordWaitTest, EveryRefusalCostsACheckAndIsToldWhenItIsBack) {
  // A name without an account and a wrong operator user name are checked
  // against the decoy: each costs a job like a wrong password does.
  const struct {
    int code;
    std::string payload;
    PasswordJob::Kind kind;
    std::string event;
  } cases[] = {
      {1, Nul({"nobody", "secret"}), PasswordJob::Kind::Decoy, "login SLOT nobody no account"},
      {1, Nul({"bob", "wrong"}), PasswordJob::Kind::Verify, "login SLOT bob wrong password"},
      {2, Nul({"NOT_ADMIN", kOperatorPassword}), PasswordJob::Kind::Decoy,
       "operator SLOT wrong user"},
      {2, Nul({kOperatorUser, "wrong"}), PasswordJob::Kind::Verify, "operator SLOT wrong password"},
  };
  HoldPasswordJobs();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    activity.events.clear();
    const int slot = Connect();
    Deliver(slot, F(c.code, c.payload));
    ASSERT_EQ(Passwords().WaitingCount(), 1u);
    EXPECT_EQ(Passwords().Waiting().front().kind, c.kind);
    EXPECT_TRUE(activity.events.empty()) << "told when the check is back, not before";
    EXPECT_TRUE(Open(slot));
    FinishPasswordJob();
    std::string expected = c.event;
    expected.replace(expected.find("SLOT"), 4, std::to_string(slot));
    ASSERT_FALSE(activity.events.empty());
    EXPECT_EQ(activity.events.front(), expected);
    EXPECT_FALSE(R().Slot(slot).InUse);
  }
}

TEST_P(PasswordWaitTest, AFailingPasswordLibraryDropsTheConnectionThatAsked) {
  HoldPasswordJobs();
  const int slot = PendingLogin("bob");
  Passwords().Fail(R());
  EXPECT_FALSE(R().Slot(slot).InUse);
  EXPECT_EQ(Wire(slot), "");
  EXPECT_EQ(activity.events.back(), "dropped " + std::to_string(slot) + " store failure");

  HoldPasswordJobs(false);
  const int server = LoginExisting("bob");
  HoldPasswordJobs();
  Deliver(server, F(6, "fresh"));
  Passwords().Fail(R());
  EXPECT_FALSE(R().Slot(server).InUse);
  EXPECT_TRUE(PasswordIs("bob", "secret"));
}

// --- Shutdown ---

TEST_P(PasswordWaitTest, ShutdownAbandonsEveryJobStillRunning) {
  const int server = LoginExisting("bob");
  Console().allow = true;
  HoldPasswordJobs();
  Deliver(server, F(6, "fresh"));
  PendingLogin("bob");
  const int creator = Connect();
  Deliver(creator, F(0, Credentials("newbie", "pw")));
  ASSERT_EQ(Passwords().WaitingCount(), 3u);

  R().DropAllConnections();
  EXPECT_EQ(R().PasswordJobsWaiting(), 0u);
  // Results that come back after shutdown began change nothing.
  FinishPasswordJobs();
  EXPECT_TRUE(PasswordIs("bob", "secret"));
  EXPECT_FALSE(HasAccount("newbie"));
  EXPECT_EQ(R().ConnectedCount(), 0);
}

HALVENPORT_BOTH_EDITIONS(PasswordWaitTest);

}  // namespace
}  // namespace halvenport::test
