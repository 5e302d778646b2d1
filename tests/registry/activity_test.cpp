// The events the registry tells its activity sink: one per admission,
// refusal, login outcome, operator command and drop, each with the reason
// that the log and the counters show. A wrong reason here is a wrong line
// in the log, so the cases pin the reason of every path.
#include <string>
#include <vector>

#include "RegistryFixture.h"

namespace halvenport::test {
namespace {

// Each event as one short line, so that a case reads like the log it makes.
class RecordingActivity final : public ActivitySink {
 public:
  void ConnectionRefused(std::string_view address, RefusalReason reason) override {
    Add("refused " + std::string(address) + " " + RefusalReasonName(reason));
  }
  void ConnectionAdmitted(int slot, std::string_view address) override {
    Add("admitted " + std::to_string(slot) + " " + std::string(address));
  }
  // The slot and the address are left unnamed because the line doesn't show them, so these cases
  // don't check their values.
  void AccountCreation(int, std::string_view, std::string_view user,
                       LoginOutcome outcome) override {
    Add("create " + std::string(user) + " " + LoginOutcomeName(outcome));
  }
  void Login(int, std::string_view, std::string_view user, LoginOutcome outcome) override {
    // The name is added even when it is empty, which leaves two spaces: a login without a readable
    // name gives "login  malformed".
    Add("login " + std::string(user) + " " + LoginOutcomeName(outcome));
  }
  void OperatorLogin(int, std::string_view, LoginOutcome outcome) override {
    Add(std::string("operator login ") + LoginOutcomeName(outcome));
  }
  void OperatorCommand(int, std::string_view, std::string_view command, std::string_view target,
                       bool carriedOut) override {
    // An empty target adds neither a name nor a space, and only a command that was not carried out
    // gets a further word.
    Add("command " + std::string(command) + (target.empty() ? "" : " " + std::string(target)) +
        (carriedOut ? "" : " ignored"));
  }
  void ConsoleAction(std::string_view action, std::string_view target) override {
    Add("console " + std::string(action) + (target.empty() ? "" : " " + std::string(target)));
  }
  void ListServed(int slot) override { Add("list " + std::to_string(slot)); }
  void Dropped(int slot, std::string_view, std::string_view user, DropReason reason) override {
    // A drop without a user reads "drop 1 refused", one with a user "drop 3 bob kicked".
    Add("drop " + std::to_string(slot) + (user.empty() ? "" : " " + std::string(user)) + " " +
        DropReasonName(reason));
  }

  // The lines since the last call.
  std::vector<std::string> Take() { return std::exchange(lines_, {}); }

 private:
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  std::vector<std::string> lines_;
};

class ActivityTest : public EditionTest {
 protected:
  ActivityTest() { R().AttachActivity(&activity_); }
  // The sink is a member of this class and is destroyed before the base class, so it is detached
  // first; otherwise the registry would be left with a pointer to a sink that is gone.
  ~ActivityTest() override { R().AttachActivity(nullptr); }
  // Taking the lines also empties the recorder. The tests call this without using the result to
  // discard what their set-up produced.
  std::vector<std::string> Events() { return activity_.Take(); }

  RecordingActivity activity_;
};

using Lines = std::vector<std::string>;

TEST_P(ActivityTest, AdmissionsAndRefusalsAreTold) {
  EXPECT_EQ(Connect("192.0.2.1"), 1);
  EXPECT_EQ(Events(), Lines({"admitted 1 192.0.2.1"}));

  FillTable();
  // Discards the lines from filling the table, so that only the refusal is compared.
  Events();
  Net().QueueAccept("192.0.2.99");
  R().AdmitConnection();
  EXPECT_EQ(Events(), Lines({"refused 192.0.2.99 registry full"}));

  // Frees a slot, since on a full table the next peer would be refused before its registration was
  // tried.
  R().DropConnection(7, DropReason::PeerClosed);
  Events();
  Net().QueueAccept("192.0.2.98");
  Net().FailNextRegister();
  R().AdmitConnection();
  // The refusal stands alone: a connection whose registration fails is not told as admitted first.
  EXPECT_EQ(Events(), Lines({"refused 192.0.2.98 events not arranged"}));
}

TEST_P(ActivityTest, EveryLoginOutcomeHasItsReason) {
  AddAccount("Bob_1", "right");
  // Each attempt uses a connection of its own and discards its admission line. A refused attempt
  // frees its slot, which is why the refusals up to the first success all name slot 1.
  const auto attempt = [&](std::uint8_t code, const std::string& payload) {
    const int slot = Connect();
    Events();
    Deliver(slot, F(code, payload));
    return Events();
  };

  EXPECT_EQ(attempt(1, Credentials("nobody", "x")),
            Lines({"login nobody no account", "drop 1 refused"}));
  EXPECT_EQ(attempt(1, Credentials("BOB_1", "wrong")),
            Lines({"login BOB_1 wrong password", "drop 1 refused"}));
  // Without the NUL no name can be taken from the payload, so the user is empty, and the drop
  // counts as a bad frame, not as a refusal.
  EXPECT_EQ(attempt(1, "no-nul"), Lines({"login  malformed", "drop 1 bad frame"}));
  EXPECT_EQ(attempt(0, Credentials("new_1", "pw")),
            Lines({"create new_1 registration closed", "drop 1 refused"}));
  // From here on creation is open, so the requests below get as far as the checks on the name.
  Console().allow = true;
  // The account was added as Bob_1: names that differ only in letter case are the same name,
  // though the line shows the spelling the peer sent.
  EXPECT_EQ(attempt(0, Credentials("bob_1", "pw")),
            Lines({"create bob_1 name taken", "drop 1 refused"}));
  EXPECT_EQ(attempt(0, Credentials("a b", "pw")),
            Lines({"create a b malformed", "drop 1 bad frame"}));
  // No drop follows, so this connection keeps slot 1. The login below then takes slot 2 and the
  // last attempt slot 3, so the order of these checks matters.
  EXPECT_EQ(attempt(0, Credentials("new_1", "pw")), Lines({"create new_1 accepted"}));

  EXPECT_EQ(attempt(1, Credentials("bob_1", "right")), Lines({"login bob_1 accepted"}));
  EXPECT_EQ(attempt(1, Credentials("Bob_1", "right")),
            Lines({"login Bob_1 already online", "drop 3 refused"}));
}

TEST_P(ActivityTest, OperatorLoginsTellNoUserName) {
  const auto attempt = [&](const std::string& payload) {
    const int slot = Connect();
    Events();
    Deliver(slot, F(2, payload));
    return Events();
  };
  // The name that was tried is not in the event; the reason only tells whether the user or the
  // password was wrong.
  EXPECT_EQ(attempt(Nul({"someone", kOperatorPassword})),
            Lines({"operator login wrong user", "drop 1 refused"}));
  EXPECT_EQ(attempt(Nul({kOperatorUser, "guess"})),
            Lines({"operator login wrong password", "drop 1 refused"}));
  EXPECT_EQ(attempt(Nul({kOperatorUser, kOperatorPassword})), Lines({"operator login accepted"}));

  Rebuild(kDefaultStart, nullptr, OperatorCredentials());
  // Rebuilding replaces the registry that the constructor attached the sink to, so the new one has
  // to be given it again.
  R().AttachActivity(&activity_);
  EXPECT_EQ(attempt(Nul({kOperatorUser, kOperatorPassword})),
            Lines({"operator login no operator credentials", "drop 1 refused"}));
}

TEST_P(ActivityTest, OperatorCommandsNameTheirTargetAndWhetherTheyWereCarriedOut) {
  const int bob = LoginServer("bob");
  const int op = LoginOperator();
  Events();
  // Four frames in one delivery, handled in order. BOB finds the server bob, while carol isn't
  // there and so is ignored. In the third frame "all" is the message, not a target, and doesn't
  // show.
  Deliver(op, F(6, Nul({"BOB", "hello"})) + F(6, Nul({"carol", "hi"})) + F(7, "all") + F(5, "bob"));
  EXPECT_EQ(Events(), Lines({"command MessageServer BOB", "command MessageServer carol ignored",
                             "command MessageAllServers", "command KickServer bob",
                             "drop " + std::to_string(bob) + " bob kicked"}));
}

TEST_P(ActivityTest, DropsCarryTheirReason) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  // None of these connections has logged in, so their drop lines carry no user.
  const std::vector<Case> cases = {
      {"oversize length", Bytes({0x02, 0x00, 0x00}), "bad frame"},
      {"code without a handler", F(9, ""), "bad frame"},
      {"keep-alive with a payload", F(255, "x"), "bad frame"},
      {"nothing to list", F(3, "\x01"), "nothing to list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int slot = Connect();
    Events();
    Deliver(slot, c.bytes);
    EXPECT_EQ(Events(), Lines({"drop " + std::to_string(slot) + " " + c.reason}));
  }

  const int silent = Connect();
  Events();
  // The connection sends nothing while this time passes, and its silence alone brings the drop.
  RunFor(30000);
  EXPECT_EQ(Events(), Lines({"drop " + std::to_string(silent) + " timeout"}));

  const int closing = LoginServer("carol");
  Events();
  // The test passes only the slot here; the reason in the line is the registry's own choice.
  R().CloseEvent(closing);
  EXPECT_EQ(Events(), Lines({"drop " + std::to_string(closing) + " carol peer closed"}));
}

TEST_P(ActivityTest, ConsoleCommandsAreTold) {
  const int bob = LoginServer("bob");
  Events();
  EXPECT_TRUE(R().SendServerMessage("BOB", "hi"));
  // A console action is told even when it returns false, and its line has no "ignored", unlike an
  // operator's command.
  EXPECT_FALSE(R().SendAddGod("nobody", "x"));
  EXPECT_TRUE(R().DisconnectServer("bob"));
  EXPECT_EQ(Events(),
            Lines({"console ServerMessage BOB", "console AddGod nobody", "console Disconnect bob",
                   "drop " + std::to_string(bob) + " bob console"}));
  // Only the successful message reached the server: neither the failed action nor the disconnect
  // put bytes on the wire.
  EXPECT_EQ(Hex(Wire(bob)), Hex(ServerMessage("hi")));
}

TEST_P(ActivityTest, ShutdownDropsEverySlotInOrder) {
  // Logged in first, so it holds the lower slot and its drop is expected first. The second
  // connection has no user, which covers both forms of the line.
  const int bob = LoginServer("bob");
  const int client = Connect();
  Events();
  R().DropAllConnections();
  EXPECT_EQ(Events(), Lines({"drop " + std::to_string(bob) + " bob shutdown",
                             "drop " + std::to_string(client) + " shutdown"}));
}

// Tests written with TEST_P run only once their suite is instantiated with parameters, which this
// line does.
HALVENPORT_BOTH_EDITIONS(ActivityTest);

}  // namespace
}  // namespace halvenport::test
