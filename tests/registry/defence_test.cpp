// The defences against hostile peers: eviction of connections that never
// log in when every slot is in use, the throttle of failed logins, the
// rate-limited telling of both, and their settings in halvenport.ini.
#include <map>
#include <string>
#include <vector>

#include "RegistryFixture.h"
#include "registry/PeerDefence.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"

namespace halvenport::test {
namespace {

const std::string kHog = "198.51.100.66";    // holds the table without logging in
const std::string kGame = "203.0.113.20";    // a game server's address
const std::string kHoster = "203.0.113.50";  // many game servers behind one address
const std::string kCafe = "192.0.2.77";      // many clients behind one address

// The defence events, and the drops, as the activity log would get them.
class DefenceActivity final : public ActivitySink {
 public:
  void RefusedWhileFull(std::string_view address, int count) override {
    told.push_back("full " + std::string(address) + " " + std::to_string(count));
  }
  void ConnectionsEvicted(std::string_view address, int count) override {
    told.push_back("evicted " + std::string(address) + " " + std::to_string(count));
  }
  void LoginsThrottled(std::string_view address, LoginKind kind, int count) override {
    told.push_back(std::string(LoginKindName(kind)) + " throttled " + std::string(address) + " " +
                   std::to_string(count));
  }
  void OperatorLogin(int, std::string_view, LoginOutcome outcome) override {
    checked.push_back(std::string("operator ") + LoginOutcomeName(outcome));
  }
  void Login(int, std::string_view, std::string_view user, LoginOutcome outcome) override {
    checked.push_back("login " + std::string(user) + " " + LoginOutcomeName(outcome));
  }
  void Dropped(int slot, std::string_view, std::string_view, DropReason reason) override {
    drops[slot] = DropReasonName(reason);
  }

  std::vector<std::string> told;
  std::vector<std::string> checked;  // logins whose password or name was checked
  std::map<int, std::string> drops;  // the last drop reason per slot
};

class DefenceTest : public EditionTest {
 protected:
  DefenceTest() { R().AttachActivity(&activity_); }
  ~DefenceTest() override { R().AttachActivity(nullptr); }

  void Limit(const PeerLimits& limits) { R().SetPeerLimits(limits); }

  // Every free slot taken by a connection from `address`.
  void FillFrom(const std::string& address) {
    while (R().FindFreeSlot() != 0) ASSERT_NE(Connect(address), 0);
  }
  // A connection from `address` to a full table: its slot, or 0 when it
  // was refused (and then it got exactly RegistryFull).
  int Arrive(const std::string& address) {
    const int slot = Connect(address);
    if (slot == 0) {
      FakeSocketLayer::Socket& refused = Net().At(Net().LastAccepted());
      EXPECT_EQ(Hex(refused.wire), Hex(kRegistryFull));
      EXPECT_TRUE(refused.closed);
    }
    return slot;
  }
  int CountFrom(const std::string& address, SlotMode mode) {
    int count = 0;
    for (int slot = 1; slot <= kSlotCount; ++slot) {
      const ConnectionSlot& s = R().Slot(slot);
      if (s.InUse && s.Mode == mode && s.Address == address) ++count;
    }
    return count;
  }
  // A KeepAlive from every connection of `address` still open.
  void KeepAliveFrom(const std::string& address) {
    for (int slot = 1; slot <= kSlotCount; ++slot) {
      if (R().Slot(slot).InUse && R().Slot(slot).Address == address) Deliver(slot, kKeepAlive);
    }
  }

  // A Login on a fresh connection from `address`; what it received, and
  // whether the connection is still open.
  struct Answer {
    std::string wire;
    bool open = false;
    bool operator==(const Answer&) const = default;
  };
  Answer TryLogin(const std::string& address, const std::string& user,
                  const std::string& password) {
    const int slot = Connect(address);
    EXPECT_NE(slot, 0);
    Deliver(slot, F(1, Credentials(user, password)));
    return {Hex(Wire(slot)), Open(slot)};
  }
  Answer TryOperator(const std::string& address, const std::string& user,
                     const std::string& password) {
    const int slot = Connect(address);
    EXPECT_NE(slot, 0);
    Deliver(slot, F(2, Nul({user, password})));
    return {Hex(Wire(slot)), Open(slot)};
  }
  void CloseAll() {
    for (int slot = 1; slot <= kSlotCount; ++slot) R().DropConnection(slot, DropReason::PeerClosed);
  }

  DefenceActivity activity_;
};

// --- Eviction ---------------------------------------------------------------

TEST_P(DefenceTest, AGameServerTakesTheSlotOfTheLongestConnectedIdlePeer) {
  FillFrom(kHog);
  RunFor(1500);  // older than the grace of 1 s
  const SocketHandle oldest = SocketOf(1);
  const std::size_t captions = Console().captions.size();

  AddAccount("Realm", "pw");
  const int slot = Arrive(kGame);
  ASSERT_EQ(slot, 1) << "the connection admitted first goes";
  EXPECT_TRUE(Net().At(oldest).closed);
  EXPECT_EQ(Net().At(oldest).wire, "") << "an evicted peer is dropped without a word";
  EXPECT_EQ(activity_.drops[1], "evicted");
  EXPECT_EQ(R().ConnectedCount(), 255);
  EXPECT_EQ(Console().captions.size(), captions + 2) << "one drop and one admission";

  Deliver(slot, F(1, Credentials("Realm", "pw")));
  EXPECT_EQ(Hex(Wire(slot)), Hex(LoginAccepted("<untitled>", "")));

  // The hog's own newcomers find no room: it still holds all the others.
  EXPECT_EQ(Arrive(kHog), 0);
  EXPECT_EQ(CountFrom(kHog, SlotMode::New), 254);
}

TEST_P(DefenceTest, WhoIsEvictedWhenTheTableIsFull) {
  struct Case {
    const char* what;
    int hog;    // connections from kHog, admitted first
    int cafe;   // then connections from kCafe; the rest are game servers
    Tick wait;  // time before the newcomer arrives
    std::string newcomer;
    std::string evictedFrom;  // empty: refused with RegistryFull
  };
  const Case cases[] = {
      {"a table that just filled refuses", 255, 0, 900, kGame, ""},
      {"the hog's own newcomer is refused", 255, 0, 5000, kHog, ""},
      {"an idle hog gives way", 255, 0, 1000, kGame, kHog},
      {"the biggest holder gives way", 100, 60, 5000, kGame, kHog},
      {"a newcomer of a holder of almost as many is refused", 100, 99, 5000, kCafe, ""},
      {"two more than the newcomer's address is enough", 100, 98, 5000, kCafe, kHog},
      {"a smaller holder's newcomer takes from the bigger", 60, 100, 5000, kHog, kCafe},
      {"logged-in game servers are never evicted", 0, 0, 60000, kGame, ""},
      {"one idle connection among game servers stays", 1, 0, 5000, kGame, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rebuild(kDefaultStart);
    R().AttachActivity(&activity_);
    for (int i = 0; i < c.hog; ++i) Connect(kHog);
    for (int i = 0; i < c.cafe; ++i) Connect(kCafe);
    for (int i = 0; R().FindFreeSlot() != 0; ++i) LoginServer("Srv" + std::to_string(i));
    Clock().Advance(c.wait);
    const int before = CountFrom(c.evictedFrom, SlotMode::New);

    const int slot = Arrive(c.newcomer);
    if (c.evictedFrom.empty()) {
      EXPECT_EQ(slot, 0);
    } else {
      ASSERT_NE(slot, 0);
      EXPECT_EQ(CountFrom(c.evictedFrom, SlotMode::New), before - 1);
    }
    EXPECT_EQ(R().ConnectedCount(), 255);
    ExpectInvariants();
  }
}

TEST_P(DefenceTest, EvictionOffKeepsTheFullTableRefusing) {
  PeerLimits limits;
  limits.eviction = false;
  Limit(limits);
  FillFrom(kHog);
  RunFor(20000);
  EXPECT_EQ(Arrive(kGame), 0);
  EXPECT_EQ(CountFrom(kHog, SlotMode::New), 255);
}

TEST_P(DefenceTest, ABannedNewcomerEvictsNobody) {
  FillFrom(kHog);
  Clock().Advance(5000);
  R().Bans()[1].Pattern = kGame;
  R().Bans()[1].UnbanDay = kToday + 1;
  EXPECT_EQ(Connect(kGame), 0);
  EXPECT_EQ(Net().At(Net().LastAccepted()).wire, "");
  EXPECT_EQ(CountFrom(kHog, SlotMode::New), 255);
}

// 255 peers from one address that never log in and send a KeepAlive every
// 20 s, reconnecting whenever they lose a connection; a game server from
// another address tries at 5, 20, 35, 50 and 65 s and logs out again.
TEST_P(DefenceTest, KeptAliveIdlePeersNeverKeepAGameServerOut) {
  AddAccount("Realm", "pw");
  FillFrom(kHog);
  for (Tick at : {5000u, 20000u, 35000u, 50000u, 65000u}) {
    SCOPED_TRACE(at);
    RunFor(at - (Clock().Now() - kDefaultStart));
    KeepAliveFrom(kHog);
    const int slot = Arrive(kGame);
    ASSERT_NE(slot, 0) << "the game server was refused";
    Deliver(slot, F(1, Credentials("Realm", "pw")));
    EXPECT_EQ(Hex(Wire(slot)), Hex(LoginAccepted("<untitled>", "")));
    // The hog reconnects at once and finds no room.
    EXPECT_EQ(Arrive(kHog), 0);
    R().DropConnection(slot, DropReason::PeerClosed);
    while (R().FindFreeSlot() != 0) ASSERT_NE(Connect(kHog), 0);
  }
  // Each refusal and eviction was told once for its address and minute:
  // the first at once, the next three when the minute was over.
  EXPECT_EQ(activity_.told,
            (std::vector<std::string>{"evicted " + kHog + " 1", "full " + kHog + " 1",
                                      "full " + kHog + " 3", "evicted " + kHog + " 3"}));
}

// A hosting provider restarts 100 game servers behind one address, and 32
// clients behind another list in a loop, while idle peers hold every slot:
// none of them is refused.
TEST_P(DefenceTest, ARestartOfAHundredServersAndListingClientsAreNeverRefused) {
  for (int i = 0; i < 100; ++i) AddAccount("Host" + std::to_string(i), "pw");
  FillFrom(kHog);
  RunFor(2000);

  std::vector<int> servers;
  for (int i = 0; i < 100; ++i) {
    const int slot = Arrive(kHoster);
    ASSERT_NE(slot, 0) << "server " << i;
    servers.push_back(slot);
  }
  for (std::size_t i = 0; i < servers.size(); ++i) {
    Deliver(servers[i], F(1, Credentials("Host" + std::to_string(i), "pw")));
    ASSERT_EQ(R().Slot(servers[i]).Mode, SlotMode::Server) << "server " << i;
  }

  for (int round = 0; round < 20; ++round) {
    std::vector<int> clients;
    for (int i = 0; i < 32; ++i) {
      const int slot = Arrive(kCafe);
      ASSERT_NE(slot, 0) << "round " << round << " client " << i;
      clients.push_back(slot);
    }
    for (int slot : clients) {
      Deliver(slot, F(3, Bytes({1})));
      EXPECT_TRUE(Open(slot));
      R().CloseEvent(slot);
    }
    RunFor(1000);
    while (R().FindFreeSlot() != 0) Connect(kHog);  // the hog takes back what it can
  }
  EXPECT_EQ(CountFrom(kHoster, SlotMode::Server), 100);
}

TEST_P(DefenceTest, IdleConnectionsAreStillDroppedThirtySecondsAfterTheirLastRead) {
  FillFrom(kHog);
  RunFor(10000);
  Deliver(7, kKeepAlive);
  RunFor(20000);
  EXPECT_EQ(R().ConnectedCount(), 1) << "all silent for 30 s are gone";
  EXPECT_TRUE(Open(7));
  RunFor(10000);
  EXPECT_EQ(R().ConnectedCount(), 0);
}

TEST(ChooseEvictionTest, AConnectionWaitingForItsLoginAnswerIsNeverChosen) {
  ConnectionTable table;
  SlotHistories history{};
  for (int slot = 1; slot <= kSlotCount; ++slot) {
    table[slot].InUse = true;
    table[slot].Address = slot <= 200 ? kHoster : kHog;
    history[slot] = SlotHistory{0, slot <= 200};  // the hoster's are all logging in
  }
  // The hoster holds more, but every one of its connections waits for an
  // answer: the hog's longest connected goes instead.
  history[230].admittedAt = static_cast<Tick>(-5000);
  EXPECT_EQ(ChooseEviction(table, history, kGame, 10000, 1000), 230);
  // Without the hog, nobody qualifies.
  for (int slot = 201; slot <= kSlotCount; ++slot) history[slot].loginRequested = true;
  EXPECT_EQ(ChooseEviction(table, history, kGame, 10000, 1000), 0);
  // The grace is measured across the clock's wrap.
  for (int slot = 201; slot <= kSlotCount; ++slot) {
    history[slot] = SlotHistory{0xFFFFFF00u, false};
  }
  EXPECT_EQ(ChooseEviction(table, history, kGame, 0x00000100u, 1000), 0);
  EXPECT_NE(ChooseEviction(table, history, kGame, 0x00000400u, 1000), 0);
}

// --- Login throttle ---------------------------------------------------------

TEST_P(DefenceTest, OperatorPasswordGuessingIsHeldBackWhileOthersGetInAtOnce) {
  const std::string guesser = "198.51.100.9";
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(TryOperator(guesser, kOperatorUser, "GUESS" + std::to_string(i)), Answer{});
  }
  activity_.checked.clear();

  // Blocked for 1 s: even the right password is refused unchecked, as a
  // wrong one is.
  EXPECT_EQ(TryOperator(guesser, kOperatorUser, kOperatorPassword), Answer{});
  EXPECT_TRUE(activity_.checked.empty()) << "no check while blocked";
  EXPECT_EQ(activity_.told.back(), "operator login throttled " + guesser + " 1");

  // Another address is not held back.
  EXPECT_EQ(TryOperator("192.0.2.200", kOperatorUser, kOperatorPassword),
            (Answer{Hex(kOperatorAccepted), true}));

  Clock().Advance(1000);
  EXPECT_EQ(TryOperator(guesser, kOperatorUser, kOperatorPassword),
            (Answer{Hex(kOperatorAccepted), true}));
  CloseAll();
}

TEST_P(DefenceTest, AThrottledAttemptSendsWhatAWrongPasswordSends) {
  AddAccount("Realm", "pw");
  struct Case {
    const char* what;
    bool operatorLogin;
    std::string user;
    std::string password;
  };
  const Case cases[] = {
      {"login, right password", false, "Realm", "pw"},
      {"login, wrong password", false, "Realm", "nope"},
      {"login, no such account", false, "Nobody", "pw"},
      {"operator, right password", true, kOperatorUser, kOperatorPassword},
      {"operator, wrong user", true, "SOMEONE", kOperatorPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string wrongAddress = "198.51.100.1";
    const std::string throttledAddress = "198.51.100.2";
    const auto attempt = [&](const std::string& address, const std::string& password) {
      return c.operatorLogin ? TryOperator(address, c.user, password)
                             : TryLogin(address, c.user, password);
    };
    for (int i = 0; i < 5; ++i) attempt(throttledAddress, "guess");
    const Answer wrong = attempt(wrongAddress, "guess");
    const Answer throttled = attempt(throttledAddress, c.password);
    EXPECT_EQ(throttled, wrong);
    EXPECT_FALSE(throttled.open);
    EXPECT_EQ(throttled.wire, c.operatorLogin ? "" : Hex(kRefused));
    Rebuild(kDefaultStart);
    R().AttachActivity(&activity_);
    AddAccount("Realm", "pw");
  }
}

TEST_P(DefenceTest, TheDelayDoublesWithEachFurtherFailureUpToTheLongest) {
  PeerLimits limits;
  limits.freeFailures = 3;
  limits.firstDelay = 1000;
  limits.longestDelay = 6000;
  limits.forgetOneFailureEvery = 3600000;
  Limit(limits);
  const std::string guesser = "198.51.100.9";
  const Tick expected[] = {0, 0, 1000, 2000, 4000, 6000, 6000};
  for (Tick delay : expected) {
    SCOPED_TRACE(delay);
    activity_.checked.clear();
    TryOperator(guesser, kOperatorUser, "GUESS");
    EXPECT_EQ(activity_.checked, std::vector<std::string>{"operator wrong password"});
    if (delay == 0) continue;
    Clock().Advance(delay - 1);
    activity_.checked.clear();
    TryOperator(guesser, kOperatorUser, "GUESS");
    EXPECT_TRUE(activity_.checked.empty()) << "checked 1 ms early";
    Clock().Advance(1);
  }
}

TEST_P(DefenceTest, FailuresAreForgottenOneAtATime) {
  const std::string guesser = "198.51.100.9";
  for (int i = 0; i < 5; ++i) TryOperator(guesser, kOperatorUser, "GUESS");
  // Four minutes later four of the five are forgotten: four more attempts
  // are checked back to back, and the last of them blocks again.
  RunFor(240000, 1000);
  activity_.checked.clear();
  for (int i = 0; i < 5; ++i) TryOperator(guesser, kOperatorUser, "GUESS");
  EXPECT_EQ(activity_.checked.size(), 4u);
}

TEST_P(DefenceTest, OneServerWithAnOutdatedPasswordDoesNotLockOutItsNeighbours) {
  AddAccount("Stale", "new");
  AddAccount("Fresh", "pw");
  // The stale server retries every 15 s for an hour.
  for (int i = 0; i < 240; ++i) {
    TryLogin(kHoster, "Stale", "old");
    RunFor(15000, 1000);
  }
  // Its own account is held back to about one check a minute...
  const auto checks =
      std::count(activity_.checked.begin(), activity_.checked.end(), "login Stale wrong password");
  EXPECT_GE(checks, 50);
  EXPECT_LE(checks, 100);
  EXPECT_EQ(TryLogin(kHoster, "Fresh", "pw"), (Answer{Hex(LoginAccepted("<untitled>", "")), true}))
      << "the others from the same address are not";
  CloseAll();
}

TEST_P(DefenceTest, GuessingManyAccountsFromOneAddressIsHeldBackToo) {
  AddAccount("Realm", "pw");
  for (int i = 0; i < 30; ++i) TryLogin(kHog, "Account" + std::to_string(i), "guess");
  EXPECT_EQ(TryLogin(kHog, "Realm", "pw"), (Answer{Hex(kRefused), false}));
  EXPECT_EQ(TryLogin(kGame, "Realm", "pw"), (Answer{Hex(LoginAccepted("<untitled>", "")), true}));
  CloseAll();
}

TEST_P(DefenceTest, WhatCountsAsAFailedLogin) {
  AddAccount("Realm", "pw");
  const int online = LoginExisting("Realm", "pw", kGame);
  // AlreadyOnline and malformed payloads are no guesses.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(TryLogin(kHoster, "Realm", "pw"), (Answer{Hex(kAlreadyOnline), false}));
    const int slot = Connect(kHoster);
    Deliver(slot, F(1, "Realm"));
  }
  EXPECT_TRUE(activity_.told.empty());
  R().DropConnection(online, DropReason::PeerClosed);
  EXPECT_EQ(TryLogin(kHoster, "Realm", "pw"), (Answer{Hex(LoginAccepted("<untitled>", "")), true}));
  CloseAll();
}

TEST_P(DefenceTest, ThrottleOffChecksEveryAttempt) {
  PeerLimits limits;
  limits.loginThrottle = false;
  Limit(limits);
  for (int i = 0; i < 50; ++i) TryOperator(kHog, kOperatorUser, "GUESS");
  EXPECT_EQ(activity_.checked.size(), 50u);
  EXPECT_EQ(TryOperator(kHog, kOperatorUser, kOperatorPassword),
            (Answer{Hex(kOperatorAccepted), true}));
  CloseAll();
}

// --- Telling ----------------------------------------------------------------

TEST_P(DefenceTest, EachAddressIsToldOncePerPeriodWithItsCount) {
  for (int i = 0; i < 5; ++i) TryOperator(kHog, kOperatorUser, "GUESS");
  for (int i = 0; i < 50; ++i) TryOperator(kHog, kOperatorUser, "GUESS");
  for (int i = 0; i < 5; ++i) TryOperator(kCafe, kOperatorUser, "GUESS");
  for (int i = 0; i < 3; ++i) TryOperator(kCafe, kOperatorUser, "GUESS");
  EXPECT_EQ(activity_.told, (std::vector<std::string>{"operator login throttled " + kHog + " 1",
                                                      "operator login throttled " + kCafe + " 1"}));
  RunFor(59000, 1000);
  EXPECT_EQ(activity_.told.size(), 2u) << "nothing more within the minute";
  RunFor(1000, 1000);
  EXPECT_EQ(activity_.told, (std::vector<std::string>{"operator login throttled " + kHog + " 1",
                                                      "operator login throttled " + kCafe + " 1",
                                                      "operator login throttled " + kCafe + " 2",
                                                      "operator login throttled " + kHog + " 49"}));
  // A quiet minute, then the next event is told at once again.
  RunFor(120000, 1000);
  EXPECT_EQ(activity_.told.size(), 4u);
}

// --- The state on its own ---------------------------------------------------

TEST(FailureThrottleTest, BlocksAcrossTheClockWrapAndForgetsQuietKeys) {
  FailureThrottle throttle({2, 1000, 8000, 10000});
  const Tick start = 0xFFFFFE00u;
  throttle.Failed("a", start);
  EXPECT_FALSE(throttle.Blocked("a", start));
  throttle.Failed("a", start);
  EXPECT_TRUE(throttle.Blocked("a", static_cast<Tick>(start + 999)));
  EXPECT_FALSE(throttle.Blocked("a", static_cast<Tick>(start + 1000)));
  EXPECT_FALSE(throttle.Blocked("b", start));
  throttle.Tidy(static_cast<Tick>(start + 19999));
  EXPECT_EQ(throttle.Failures("a"), 1);
  throttle.Tidy(static_cast<Tick>(start + 20000));
  EXPECT_EQ(throttle.KeyCount(), 0u);
}

TEST(FailureThrottleTest, KeepsAtMostItsKeyLimit) {
  FailureThrottle throttle({5, 1000, 8000, 60000});
  for (std::size_t i = 0; i < FailureThrottle::kMaxKeys + 100; ++i) {
    throttle.Failed("k" + std::to_string(i), static_cast<Tick>(i));
  }
  EXPECT_EQ(throttle.KeyCount(), FailureThrottle::kMaxKeys);
  EXPECT_EQ(throttle.Failures("k0"), 0) << "the oldest went";
  EXPECT_EQ(throttle.Failures("k" + std::to_string(FailureThrottle::kMaxKeys + 99)), 1);
}

TEST(ReportLimiterTest, CountsBeyondItsKeyLimitUnderOneKey) {
  ReportLimiter limiter(60000);
  for (std::size_t i = 0; i < ReportLimiter::kMaxKeys; ++i) {
    EXPECT_EQ(limiter.Count("a" + std::to_string(i), 0), 1);
  }
  EXPECT_EQ(limiter.Count("late1", 0), 1);
  EXPECT_EQ(limiter.Count("late2", 0), 0);
  const auto due = limiter.Due(60000);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0], std::make_pair(ReportLimiter::OverflowKey(), 1));
}

// --- Settings ---------------------------------------------------------------

TEST(PeerLimitsSettingsTest, ReadFromTheLimitsSection) {
  struct Case {
    const char* text;
    PeerLimits expected;
    std::size_t problems;
  };
  const PeerLimits defaults;
  PeerLimits all;
  all.eviction = false;
  all.evictionGrace = 2500;
  all.loginThrottle = false;
  all.freeFailures = 3;
  all.freeFailuresPerAddress = 12;
  all.firstDelay = 500;
  all.longestDelay = 9000;
  all.forgetOneFailureEvery = 30000;
  all.reportPeriod = 10000;
  PeerLimits swapped = defaults;
  swapped.firstDelay = 5000;
  swapped.longestDelay = 5000;
  const Case cases[] = {
      {"", defaults, 0},
      {"[Other]\nEviction=off\n", defaults, 0},
      {"[limits]\r\n eviction = OFF \r\nEvictionGrace=2500\nLoginThrottle=no\nFreeFailures=3\n"
       "FreeFailuresPerAddress=12\nFirstDelay=500\nLongestDelay=9000\n"
       "ForgetOneFailureEvery=30000\nReportPeriod=10000\n",
       all, 0},
      {"[Limits]\nEviction=maybe\nFreeFailures=0\nFirstDelay=-1\nReportPeriod=999\n"
       "EvictionGrace=1000ms\nLongestDelay=99999999999\n",
       defaults, 6},
      {"[Limits]\nFirstDelay=5000\nLongestDelay=2000\n", swapped, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> problems;
    const PeerLimits read = ReadPeerLimits(IniFile::Parse(c.text), "halvenport.ini", &problems);
    EXPECT_EQ(read.eviction, c.expected.eviction);
    EXPECT_EQ(read.evictionGrace, c.expected.evictionGrace);
    EXPECT_EQ(read.loginThrottle, c.expected.loginThrottle);
    EXPECT_EQ(read.freeFailures, c.expected.freeFailures);
    EXPECT_EQ(read.freeFailuresPerAddress, c.expected.freeFailuresPerAddress);
    EXPECT_EQ(read.firstDelay, c.expected.firstDelay);
    EXPECT_EQ(read.longestDelay, c.expected.longestDelay);
    EXPECT_EQ(read.forgetOneFailureEvery, c.expected.forgetOneFailureEvery);
    EXPECT_EQ(read.reportPeriod, c.expected.reportPeriod);
    EXPECT_EQ(problems.size(), c.problems);
    for (const std::string& problem : problems) {
      EXPECT_NE(problem.find("[Limits]"), std::string::npos) << problem;
    }
  }
}

HALVENPORT_BOTH_EDITIONS(DefenceTest);

}  // namespace
}  // namespace halvenport::test
