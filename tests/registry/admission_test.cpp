// Admission: slot choice, the refusal of a full table, the loopback rule,
// the accesses-per-hour figure across the clock's wrap, failures of accept
// and registration, and bans.
#include "BanStore.h"
#include "RegistryFixture.h"
#include "registry/BanList.h"

namespace halvenport::test {
namespace {

using AdmissionTest = EditionTest;

TEST_P(AdmissionTest, AdmissionTakesTheLowestFreeSlotAndInitialisesIt) {
  EXPECT_EQ(Connect(), 1);
  EXPECT_EQ(Connect(), 2);
  EXPECT_EQ(Connect(), 3);
  R().DropConnection(2, DropReason::PeerClosed);
  Clock().Advance(1234);
  const int slot = Connect("198.51.100.7");
  ASSERT_EQ(slot, 2);

  const ConnectionSlot& s = R().Slot(slot);
  EXPECT_TRUE(s.InUse);
  EXPECT_EQ(s.Mode, SlotMode::New);
  EXPECT_EQ(s.Address, "198.51.100.7");
  EXPECT_EQ(s.PlayerCount, 0);
  EXPECT_EQ(s.LastActivity, Clock().Now() - 50);
  EXPECT_TRUE(s.InputBuffer.empty());
  EXPECT_EQ(SocketState(slot).registeredSlot, slot);
  EXPECT_EQ(Wire(slot), "") << "admission sends nothing";
  EXPECT_EQ(R().ConnectedCount(), 3);
  EXPECT_EQ(Console().Caption(), CaptionFor(3));
}

TEST_P(AdmissionTest, AFullTableRefusesWithRegistryFullAndRecordsNothing) {
  FillTable();
  ASSERT_EQ(R().ConnectedCount(), 255);
  const std::size_t captions = Console().captions.size();
  const std::size_t statuses = Console().statuses.size();
  const auto history = R().AccessHistory();
  const int count = R().AccessCount();
  const int registers = Net().registerCalls;
  Clock().Advance(5000);

  // From the address that holds every slot: no slot is made for it (the
  // eviction cases are in defence_test).
  for (int extra = 0; extra < 3; ++extra) {
    Net().QueueAccept("192.0.2.10");
    R().AdmitConnection();
    FakeSocketLayer::Socket& refused = Net().At(Net().LastAccepted());
    EXPECT_EQ(Hex(refused.wire), Hex(kRegistryFull));
    EXPECT_EQ(refused.sendCalls, 1) << "one send call";
    EXPECT_TRUE(refused.closed);
  }
  EXPECT_EQ(R().ConnectedCount(), 255);
  EXPECT_EQ(Console().captions.size(), captions);
  EXPECT_EQ(Console().statuses.size(), statuses);
  EXPECT_EQ(R().AccessHistory(), history);
  EXPECT_EQ(R().AccessCount(), count);
  EXPECT_EQ(Net().registerCalls, registers);

  // A failed accept on a full table does nothing at all.
  Net().ClearEvents();
  Net().QueueFailedAccept();
  R().AdmitConnection();
  EXPECT_TRUE(Net().Events().empty());
  EXPECT_EQ(R().ConnectedCount(), 255);
}

TEST_P(AdmissionTest, LoopbackPeersAreRecordedUnderTheMachineAddress) {
  EXPECT_EQ(R().Slot(Connect("127.0.0.1")).Address, "10.1.2.3");
  // Only the exact text 127.0.0.1 is replaced.
  EXPECT_EQ(R().Slot(Connect("127.0.0.2")).Address, "127.0.0.2");
  EXPECT_EQ(R().Slot(Connect("127.0.0.10")).Address, "127.0.0.10");
  Net().SetLocalAddress("255.255.255.255");  // a host name that does not resolve
  EXPECT_EQ(R().Slot(Connect("127.0.0.1")).Address, "255.255.255.255");
  // A peer whose address is not available is admitted with empty text.
  const int unknown = Connect("");
  ASSERT_NE(unknown, 0);
  EXPECT_EQ(R().Slot(unknown).Address, "");
}

TEST_P(AdmissionTest, AFailedAcceptLeavesTheSlotFree) {
  const std::size_t statuses = Console().statuses.size();
  Net().QueueFailedAccept();
  R().AdmitConnection();
  // Nothing waiting at all: the accept fails too.
  R().AdmitConnection();
  EXPECT_EQ(R().ConnectedCount(), 0);
  EXPECT_EQ(R().FindFreeSlot(), 1);
  EXPECT_EQ(R().AccessCount(), 0);
  EXPECT_EQ(Console().statuses.size(), statuses);
  EXPECT_TRUE(Console().captions.empty());
}

TEST_P(AdmissionTest, AFailedRegistrationClosesTheSocketAndRecordsNothing) {
  const auto history = R().AccessHistory();
  Net().FailNextRegister();
  Net().QueueAccept("192.0.2.1");
  R().AdmitConnection();
  const SocketHandle failed = Net().LastAccepted();
  EXPECT_TRUE(Net().At(failed).closed);
  EXPECT_EQ(Net().At(failed).wire, "");
  EXPECT_EQ(R().ConnectedCount(), 0);
  EXPECT_FALSE(R().Slot(1).InUse);
  EXPECT_EQ(R().Slot(1).Socket, kInvalidSocket);
  EXPECT_EQ(R().AccessCount(), 0);
  EXPECT_EQ(R().AccessHistory(), history);
  EXPECT_TRUE(Console().captions.empty());
  EXPECT_TRUE(Console().statuses.empty());
  // The slot is there for the next peer.
  EXPECT_EQ(Connect(), 1);
}

// --- Accesses per hour ---

TEST_P(AdmissionTest, OneMinuteAfterStartTheFirstAdmissionShows60) {
  Clock().Advance(60000);
  Connect();
  EXPECT_EQ(Console().Status(), "Accesses/Hour = 60");
  EXPECT_EQ(R().AccessesPerHourText(), "Accesses/Hour = 60");
  EXPECT_EQ(R().AccessCount(), 1);
  EXPECT_EQ(R().AccessHistory()[99], Clock().Now());
  EXPECT_EQ(R().AccessHistory()[98], kDefaultStart);
  EXPECT_EQ(R().AccessHistory()[0], kDefaultStart);
}

TEST_P(AdmissionTest, TheFigureCountsSinceStartUntilTheHundredthAdmission) {
  // The first admission a minute after start, then one every 100 ms.
  std::vector<Tick> times;
  Clock().Advance(60000);
  for (int k = 1; k <= 101; ++k) {
    if (k > 1) Clock().Advance(k == 101 ? 200 : 100);
    times.push_back(Clock().Now());
    ASSERT_NE(Connect(), 0);
    const Tick oldest = k < 100 ? kDefaultStart : times[static_cast<std::size_t>(k - 100)];
    const int count = std::min(k, 100);
    const std::uint64_t figure =
        static_cast<std::uint64_t>(count) * 3600000u / (Clock().Now() - oldest);
    EXPECT_EQ(Console().Status(), "Accesses/Hour = " + std::to_string(figure)) << "admission " << k;
  }
  EXPECT_EQ(R().AccessCount(), 100);
  // At the 99th: 99 admissions in 69.8 s since start.
  // At the 100th: 100 in the 9.9 s from the 1st to the 100th: 36363.
  // At the 101st: 100 in the 10.0 s from the 2nd to the 101st: 36000.
  EXPECT_EQ(Console().Status(), "Accesses/Hour = 36000");
  EXPECT_EQ(Console().statuses[98], "Accesses/Hour = 5106");
  EXPECT_EQ(Console().statuses[99], "Accesses/Hour = 36363");
  EXPECT_EQ(R().AccessHistory()[0], times[1]);
  EXPECT_EQ(R().AccessHistory()[99], times[100]);
}

TEST_P(AdmissionTest, AnAdmissionInTheTickOfTheStartShowsTheLargestFigure) {
  // A span of 0 ms has no rate; it is shown as if it were 1 ms.
  Connect();
  EXPECT_EQ(Console().Status(), "Accesses/Hour = 3600000");
}

TEST_P(AdmissionTest, AFreedSlotIsCountedAgain) {
  Connect();
  R().DropConnection(1, DropReason::PeerClosed);
  Connect();
  EXPECT_EQ(R().AccessCount(), 2);
}

struct WrapCase {
  const char* name;
  Tick start;
};

class AdmissionWrapTest : public ::testing::TestWithParam<std::tuple<RegistryEdition, WrapCase>>,
                          public RegistryHarness {
 protected:
  AdmissionWrapTest() : RegistryHarness(std::get<0>(GetParam()), std::get<1>(GetParam()).start) {}
  void TearDown() override { ExpectInvariants(); }
};

TEST_P(AdmissionWrapTest, FigureAndLastActivityStayRightAcrossTheBoundary) {
  // The start lies 10 s before the boundary; the admission a minute later.
  Clock().Advance(60000);
  const int slot = Connect();
  EXPECT_EQ(Console().Status(), "Accesses/Hour = 60");
  EXPECT_EQ(R().Slot(slot).LastActivity, static_cast<Tick>(Clock().Now() - 50));

  // A hundred admissions, 100 ms apart, the boundary in their midst.
  Rebuild(static_cast<Tick>(std::get<1>(GetParam()).start + 5000));
  for (int k = 1; k <= 100; ++k) {
    Clock().Advance(100);
    ASSERT_NE(Connect(), 0);
  }
  // 100 admissions in the 9.9 s from the first to the last.
  EXPECT_EQ(Console().Status(), "Accesses/Hour = 36363");
}

TEST_P(AdmissionWrapTest, LastActivityOfAnAdmissionJustAfterTheBoundary) {
  Clock().Set(static_cast<Tick>(std::get<1>(GetParam()).start + 10020));  // 20 ms past it
  const int slot = Connect();
  EXPECT_EQ(R().Slot(slot).LastActivity, static_cast<Tick>(Clock().Now() - 50));
  // Nothing takes the 50 ms back for silence: the first sweep keeps it.
  R().LivenessSweep();
  EXPECT_TRUE(Open(slot));
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, AdmissionWrapTest,
    ::testing::Combine(::testing::Values(RegistryEdition::Halvenport1, RegistryEdition::Halvenport),
                       ::testing::Values(WrapCase{"Passing2To31", 0x80000000u - 10000u},
                                         WrapCase{"Wrapping2To32", 0u - 10000u})),
    [](const auto& param) {
      return std::string(EditionName(std::get<0>(param.param))) + "_" +
             std::get<1>(param.param).name;
    });

// --- Bans ---

TEST(BanPatternTest, WildcardComparison) {
  struct Case {
    const char* text;
    const char* pattern;
    bool matches;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1", true},
      {"10.0.0.1", "10.0.0.2", false},
      {"10.0.0.1", "10.0.0", false},  // the whole text must match
      {"10.0.0", "10.0.0.1", false},
      {"10.0.0.1", "10.0.0.*", true},
      {"10.0.0.", "10.0.0.*", true},  // * also stands for no characters
      {"10.0.0.123", "10.0.0.*", true},
      {"192.168.1.20", "192.*.20", true},
      {"192.168.1.21", "192.*.20", false},
      {"10.0.0.1", "*", true},
      {"", "*", true},
      {"10.0.0.1", "*.1", true},
      {"10.0.0.1", "**.1", true},
      {"10.0.0.5", "10.0.0.?", true},
      {"10.0.0.12", "10.0.0.?", false},  // ? is exactly one character
      {"10.0.0.12", "10.0.0.??", true},
      {"10.0.0.5", "10.0.0.#", true},
      {"10.0.0.x", "10.0.0.#", false},
      {"10.0.0.55", "10.0.0.#", false},
      {"10.0.0.2", "10.0.0.[1-3]", true},
      {"10.0.0.4", "10.0.0.[1-3]", false},
      {"10.0.0.4", "10.0.0.[!1-3]", true},
      {"10.0.0.2", "10.0.0.[!1-3]", false},
      {"10.0.0.5", "10.0.0.[135]", true},
      {"10.0.0.4", "10.0.0.[135]", false},
      {"10.0.0.4", "10.0.0.[!135]", true},
      {"host.example", "HOST.EXAMPLE", false},  // letter case counts
      {"host.example", "h*.example", true},
      {"10.0.0.1", "10.0.0.[1", false},  // an unterminated list matches nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesPattern(c.text, c.pattern), c.matches) << c.text << " ~ " << c.pattern;
  }
}

TEST(BanListTest, FindBanGivesTheLowestNonEmptyMatchingEntry) {
  BanList bans;
  EXPECT_EQ(bans.FindBan("10.0.0.1"), 0);
  EXPECT_EQ(bans.FindBan(""), 0) << "a free entry's empty pattern matches nothing";
  bans[9].Pattern = "10.0.0.*";
  bans[4].Pattern = "10.0.0.1";
  bans[200].Pattern = "*";
  EXPECT_EQ(bans.FindBan("10.0.0.1"), 4);
  EXPECT_EQ(bans.FindBan("10.0.0.2"), 9);
  EXPECT_EQ(bans.FindBan("192.0.2.1"), 200);
  EXPECT_EQ(bans.FindBan(""), 200);
  bans[4].Pattern.clear();
  EXPECT_EQ(bans.FindBan("10.0.0.1"), 9);
}

TEST_P(AdmissionTest, ABanInForceRefusesTheConnection) {
  R().Bans()[7] = BanEntry{"203.0.113.*", kToday + 1};
  Clock().Advance(60000);
  Net().QueueAccept("203.0.113.9");
  R().AdmitConnection();
  const FakeSocketLayer::Socket& refused = Net().At(Net().LastAccepted());
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.wire, "") << "a banned peer is sent nothing";
  EXPECT_EQ(refused.registeredSlot, 0);
  EXPECT_EQ(R().ConnectedCount(), 0);
  EXPECT_FALSE(R().Slot(1).InUse);
  EXPECT_EQ(R().AccessCount(), 0);
  EXPECT_TRUE(Console().statuses.empty());
  EXPECT_TRUE(Console().captions.empty());
  EXPECT_EQ(R().Bans()[7].Pattern, "203.0.113.*") << "a ban in force stays";

  // Other addresses are admitted.
  EXPECT_EQ(Connect("203.0.114.9"), 1);
}

TEST_P(AdmissionTest, ABanMatchesTheRecordedAddressOfALoopbackPeer) {
  R().Bans()[1] = BanEntry{"10.1.2.3", kToday + 100};
  EXPECT_EQ(Connect("127.0.0.1"), 0);
  R().Bans()[1] = BanEntry{"127.0.0.1", kToday + 100};
  EXPECT_NE(Connect("127.0.0.1"), 0);
}

TEST_P(AdmissionTest, ALapsedBanIsLiftedAndThePeerAdmitted) {
  for (std::int32_t unbanDay : {kToday, kToday - 1, 0}) {
    R().Bans()[3] = BanEntry{"203.0.113.*", unbanDay};
    const int slot = Connect("203.0.113.9");
    EXPECT_NE(slot, 0) << "unban day " << unbanDay;
    EXPECT_EQ(R().Bans()[3].Pattern, "") << "unban day " << unbanDay;
    R().DropConnection(slot, DropReason::PeerClosed);
  }
}

TEST_P(AdmissionTest, ALapsedBanDoesNotHideALaterBanInForce) {
  R().Bans()[2] = BanEntry{"203.0.113.*", kToday - 5};
  R().Bans()[5] = BanEntry{"203.0.113.9", kToday + 5};
  EXPECT_EQ(Connect("203.0.113.9"), 0);
  EXPECT_EQ(R().Bans()[2].Pattern, "");
  EXPECT_EQ(R().Bans()[5].Pattern, "203.0.113.9");
}

TEST_P(AdmissionTest, BansAreLoadedFromTheStoreAndALapsedRowIsDeleted) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  std::unique_ptr<AccountStore> store = StoreWithBans(
      dir, {{3, "203.0.113.*", kToday + 30}, {8, "198.51.100.#", kToday - 1}, {9, "", 0}});
  ASSERT_NE(store, nullptr);
  AccountStore* raw = store.get();
  Rebuild(kDefaultStart, std::move(store));
  R().LoadBans();
  EXPECT_EQ(R().Bans()[3].Pattern, "203.0.113.*");
  EXPECT_EQ(R().Bans()[3].UnbanDay, kToday + 30);
  EXPECT_EQ(R().Bans()[8].Pattern, "198.51.100.#");
  EXPECT_EQ(R().Bans()[8].UnbanDay, kToday - 1);
  EXPECT_EQ(R().Bans()[9].Pattern, "");

  // In force: refused, closed at once, nothing sent, nothing counted.
  Net().QueueAccept("203.0.113.77");
  R().AdmitConnection();
  EXPECT_TRUE(Net().At(Net().LastAccepted()).closed);
  EXPECT_EQ(Net().At(Net().LastAccepted()).wire, "");
  EXPECT_EQ(R().ConnectedCount(), 0);
  EXPECT_EQ(R().AccessCount(), 0);

  // Lapsed: lifted, its row deleted, the peer admitted.
  EXPECT_NE(Connect("198.51.100.4"), 0);
  EXPECT_EQ(R().Bans()[8].Pattern, "");
  raw->SeekBan(8);
  EXPECT_TRUE(raw->BanNoMatch());
  raw->SeekBan(3);
  EXPECT_FALSE(raw->BanNoMatch()) << "a ban in force keeps its row";
  std::vector<int> numbers;
  for (const AccountStore::BanRow& row : raw->LoadBans()) numbers.push_back(row.number);
  EXPECT_EQ(numbers, (std::vector<int>{3, 9}));
}

HALVENPORT_BOTH_EDITIONS(AdmissionTest);

}  // namespace
}  // namespace halvenport::test
