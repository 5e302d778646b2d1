// What the registry shows outside its protocol: the status snapshot's
// server list against the ListServers reply a game client gets, the
// publisher's change detection, and the activity counts.
#include "RegistryFixture.h"
#include "protocol/Frame.h"
#include "registry/ActivityCounters.h"
#include "registry/StatusSnapshot.h"

namespace halvenport::test {
namespace {

class StatusTest : public EditionTest {
 protected:
  StatusTest() { R().AttachActivity(&counters); }

  // Servers in slots 2 (official), 5, 7 (official) and 9, with names,
  // descriptions, URLs, player counts and AuxBytes of their own; other
  // slots below 10 hold plain connections.
  void LogInFourServers() {
    struct Setup {
      int slot;
      std::string user;
      std::uint8_t official;
      int players;
    } setups[] = {{2, "Two", 1, 20}, {5, "five", 0, 5}, {7, "SEVEN", 1, 0}, {9, "nine", 0, 255}};
    for (const Setup& setup : setups) {
      while (R().FindFreeSlot() < setup.slot) Connect("198.51.100.1");
      AddAccount(setup.user, "pw", "Server \xE9" + setup.user, "About \"" + setup.user + "\"",
                 setup.official, "http://" + setup.user);
      const int slot = Connect("192.0.2." + std::to_string(setup.slot));
      ASSERT_EQ(slot, setup.slot);
      Deliver(slot, F(1, First() ? Nul({setup.user, "pw", "q"}) : Nul({setup.user, "pw"})));
      ASSERT_EQ(R().Slot(slot).Mode, SlotMode::Server);
      if (setup.players != 0) Deliver(slot, F(7, Bytes({setup.players})));
      Wire(slot);
    }
  }

  // The ServerEntry frames a snapshot's servers stand for, in its order.
  std::string EntriesOf(const std::vector<ListedServer>& servers) {
    std::string out;
    for (const ListedServer& s : servers) {
      EXPECT_EQ(s.auxByte.has_value(), First()) << s.user;
      EntryFields e{s.user,        s.address,   static_cast<int>(s.players), s.name, s.official,
                    s.description, s.updateUrl, s.auxByte.value_or(0)};
      out += Framed(ExpectedEntry(Edition(), e));
    }
    return out;
  }

  ActivityCounters counters;
  StatusPublisher publisher;
};

TEST_P(StatusTest, ServersAreWhatAListServersReplyShowsInItsOrder) {
  LogInFourServers();
  const int client = Connect();
  Deliver(client, F(3, Bytes({1})));
  const std::string reply = Wire(client);

  const std::vector<ListedServer> servers = ListedServers(R());
  ASSERT_EQ(servers.size(), 4u);
  EXPECT_EQ(Hex(EntriesOf(servers) + kListEnd), Hex(reply));
  std::vector<std::string> users;
  for (const ListedServer& s : servers) users.push_back(s.user);
  const std::vector<std::string> order =
      First() ? std::vector<std::string>{"SEVEN", "Two", "five", "nine"}
              : std::vector<std::string>{"Two", "five", "SEVEN", "nine"};
  EXPECT_EQ(users, order);

  // A server that leaves is gone from the next list, and one that logs in
  // appears; operators and plain connections never do.
  R().DropConnection(7, DropReason::PeerClosed);
  EXPECT_EQ(LoginServer("sixth"), 7);
  LoginOperator();
  Deliver(client, F(3, Bytes({1})));
  EXPECT_EQ(Hex(EntriesOf(ListedServers(R())) + kListEnd), Hex(Wire(client)));
}

TEST_P(StatusTest, AListBeyondOnePageIsWholeAndInTheEditionsOrder) {
  Console().allow = true;
  for (int i = 1; i <= 60; ++i) {
    AddAccount("srv" + std::to_string(i), "pw", "<untitled>", std::string(40, 'd'),
               i % 7 == 0 ? 1 : 0);
    LoginExisting("srv" + std::to_string(i), "pw");
  }
  const std::vector<ListedServer> servers = ListedServers(R());
  ASSERT_EQ(servers.size(), 60u);
  if (First()) {
    EXPECT_EQ(servers.front().user, "srv56");  // the highest official slot leads
    EXPECT_EQ(servers[8].user, "srv1");        // after the 8 official ones
  } else {
    EXPECT_EQ(servers.front().user, "srv1");
  }
  EXPECT_EQ(servers.back().user, "srv60");
}

TEST_P(StatusTest, APublishedSnapshotChangesOnlyWhenTheRegistryDoes) {
  EXPECT_EQ(publisher.Latest()->generation, 0u);
  EXPECT_FALSE(publisher.Latest()->Healthy());
  publisher.SetHealth(true, true);
  publisher.Publish(R(), counters.Counts());
  const std::shared_ptr<const StatusSnapshot> first = publisher.Latest();
  EXPECT_EQ(first->generation, 1u);
  EXPECT_TRUE(first->Healthy());
  EXPECT_EQ(first->edition, Edition());

  RunFor(100);
  publisher.Publish(R(), counters.Counts());
  EXPECT_EQ(publisher.Latest(), first) << "nothing changed, nothing published";

  const int bob = LoginServer("bob");
  publisher.Publish(R(), counters.Counts());
  const std::shared_ptr<const StatusSnapshot> second = publisher.Latest();
  EXPECT_EQ(second->generation, 2u);
  ASSERT_EQ(second->servers.size(), 1u);
  EXPECT_EQ(second->connections, (std::array<int, 3>{0, 0, 1}));

  // A change that no activity event tells (the player count) is seen too.
  Deliver(bob, F(7, Bytes({42})));
  publisher.Publish(R(), counters.Counts());
  const std::shared_ptr<const StatusSnapshot> third = publisher.Latest();
  EXPECT_EQ(third->generation, 3u);
  EXPECT_EQ(third->servers.at(0).players, 42u);
  // A reader's snapshot stays as it was.
  EXPECT_EQ(second->servers.at(0).players, 0u);
  EXPECT_TRUE(first->servers.empty());

  publisher.SetHealth(false, true);
  publisher.Publish(R(), counters.Counts());
  EXPECT_FALSE(publisher.Latest()->Healthy());
  EXPECT_EQ(publisher.Latest()->generation, 4u);
}

TEST_P(StatusTest, CountersCountWhatTheRegistryTells) {
  AddAccount("bob", "pw");
  LoginExisting("bob", "pw");
  const int wrong = Connect();
  Deliver(wrong, F(1, Credentials("bob", "nope")));
  const int none = Connect();
  Deliver(none, F(1, Credentials("nobody", "pw")));
  const int twice = Connect();
  Deliver(twice, F(1, Credentials("BOB", "pw")));
  LoginOperator();
  const int badOperator = Connect();
  Deliver(badOperator, F(2, Nul({kOperatorUser, "wrong"})));
  const int client = Connect();
  Deliver(client, F(3, Bytes({1})));
  Deliver(client, F(3, Bytes({200})));  // nothing from slot 200 on: dropped
  const int created = Connect();
  Console().allow = false;
  Deliver(created, F(0, Credentials("newbie", "pw")));
  const int bad = Connect();
  Deliver(bad, F(200, ""));

  const ActivityCounts& c = counters.Counts();
  EXPECT_EQ(c.accesses, 9u);
  EXPECT_EQ(c.lists, 1u);
  auto login = [&](LoginOutcome o) { return c.logins[static_cast<std::size_t>(o)]; };
  EXPECT_EQ(login(LoginOutcome::Accepted), 1u);
  EXPECT_EQ(login(LoginOutcome::WrongPassword), 1u);
  EXPECT_EQ(login(LoginOutcome::NoAccount), 1u);
  EXPECT_EQ(login(LoginOutcome::AlreadyOnline), 1u);
  EXPECT_EQ(c.accountCreations[static_cast<std::size_t>(LoginOutcome::RegistrationClosed)], 1u);
  EXPECT_EQ(c.operatorLogins[static_cast<std::size_t>(LoginOutcome::Accepted)], 1u);
  EXPECT_EQ(c.operatorLogins[static_cast<std::size_t>(LoginOutcome::WrongPassword)], 1u);
  auto drops = [&](DropReason r) { return c.drops[static_cast<std::size_t>(r)]; };
  EXPECT_EQ(drops(DropReason::Refused), 5u);  // wrong, none, twice, bad operator, created
  EXPECT_EQ(drops(DropReason::NothingListed), 1u);
  EXPECT_EQ(drops(DropReason::BadFrame), 1u);

  // Every check that reached a hash is timed: three logins with a known
  // account (accepted, wrong, already online: the check comes first) and
  // two operator logins.
  const PasswordCheckHistogram& logins = c.passwordChecks[0];
  const PasswordCheckHistogram& operators = c.passwordChecks[1];
  EXPECT_EQ(logins.count, 3u);
  EXPECT_EQ(operators.count, 2u);
  for (std::size_t i = 1; i < kPasswordCheckBounds.size(); ++i) {
    EXPECT_LE(logins.buckets[i - 1], logins.buckets[i]) << "cumulative buckets";
  }
  EXPECT_LE(logins.buckets.back(), logins.count);

  FillTable();
  Net().QueueAccept("203.0.113.9");
  R().AdmitConnection();
  EXPECT_EQ(c.refusals[static_cast<std::size_t>(RefusalReason::RegistryFull)], 1u);
}

HALVENPORT_BOTH_EDITIONS(StatusTest);

TEST(ActivityCountersTest, HistogramBucketsAreCumulativeAndStoreFiguresKept) {
  ActivityCounters counters;
  using std::chrono::microseconds;
  counters.PasswordChecked(PasswordCheck::Login, microseconds(1000));     // on the first bound
  counters.PasswordChecked(PasswordCheck::Login, microseconds(30000));    // between bounds
  counters.PasswordChecked(PasswordCheck::Login, microseconds(5000000));  // above every bound
  const PasswordCheckHistogram& h = counters.Counts().passwordChecks[0];
  EXPECT_EQ(h.count, 3u);
  EXPECT_EQ(h.sumMicroseconds, 5031000);
  EXPECT_EQ(h.buckets[0], 1u);  // le 1 ms
  EXPECT_EQ(h.buckets[4], 1u);  // le 25 ms
  EXPECT_EQ(h.buckets[5], 2u);  // le 50 ms
  EXPECT_EQ(h.buckets.back(), 2u);

  MaintenanceReport report;
  report.damaged = true;
  report.rowsRecovered = 12;
  counters.StoreOpened(report, microseconds(640000));
  const StoreFigures& store = counters.Counts().store;
  EXPECT_TRUE(store.known);
  EXPECT_TRUE(store.damaged);
  EXPECT_FALSE(store.recoveredLoneTemp);
  EXPECT_EQ(store.rowsRecovered, 12);
  EXPECT_EQ(store.openMicroseconds, 640000);
}

}  // namespace
}  // namespace halvenport::test
