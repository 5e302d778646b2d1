// Liveness supervision: silent new connections are dropped after 30 s;
// silent operators and game servers get one Ping and are dropped 25 s
// later; a late tick never drops before 60 s; the clock's wrap changes
// nothing.
#include "RegistryFixture.h"

namespace halvenport::test {
namespace {

class LivenessTest : public EditionTest {
 protected:
  // Moves the clock to `silence` ms after `since` and sweeps once.
  void SweepAt(Tick since, Tick silence) {
    Clock().Set(static_cast<Tick>(since + silence));
    R().LivenessSweep();
  }
};

TEST_P(LivenessTest, ASilentNewConnectionIsDroppedAfterThirtySeconds) {
  const Tick admitted = Clock().Now();
  const int slot = Connect();
  // Admission sets LastActivity 50 ms back.
  SweepAt(admitted, 29949);
  EXPECT_TRUE(Open(slot));
  SweepAt(admitted, 29950);
  EXPECT_FALSE(R().Slot(slot).InUse);
  EXPECT_EQ(Wire(slot), "") << "a new connection is never pinged";
}

TEST_P(LivenessTest, AClientIsDroppedThirtySecondsAfterItsLastFrame) {
  const int bob = LoginServer("bob");
  const int client = Connect();
  RunFor(20000);
  Deliver(client, F(3, Bytes({1})));
  ASSERT_FALSE(Wire(client).empty());
  const Tick last = Clock().Now();
  Deliver(bob, kKeepAlive);
  RunFor(29990);
  EXPECT_TRUE(Open(client));
  RunFor(10);
  EXPECT_FALSE(R().Slot(client).InUse);
  EXPECT_EQ(Clock().Now() - last, 30000u);
  EXPECT_TRUE(Open(bob));
}

TEST_P(LivenessTest, ASilentServerGetsOnePingAndIsDroppedTwentyFiveSecondsLater) {
  const int op = LoginOperator();
  const int bob = LoginServer("bob");
  const Tick last = Clock().Now();
  // The operator keeps itself alive.
  for (int i = 0; i < 29; ++i) {
    RunFor(1000);
    Deliver(op, kKeepAlive);
  }
  RunFor(990);  // 29.99 s of silence
  EXPECT_EQ(Wire(bob), "");
  RunFor(10);
  EXPECT_EQ(Hex(Wire(bob)), Hex(kPing));
  EXPECT_EQ(R().Slot(bob).LastActivity, static_cast<Tick>(Clock().Now() - 35000));
  EXPECT_EQ(Clock().Now() - last, 30000u);

  // No second ping; dropped when the silence, counted from the set-back
  // LastActivity, reaches 60 s: 25 s after the ping.
  for (int i = 0; i < 24; ++i) {
    RunFor(1000);
    Deliver(op, kKeepAlive);
  }
  RunFor(990);
  EXPECT_TRUE(Open(bob));
  EXPECT_EQ(Wire(bob), "");
  EXPECT_EQ(Wire(op), "");
  RunFor(10);
  EXPECT_FALSE(R().Slot(bob).InUse);
  EXPECT_EQ(Clock().Now() - last, 55000u);
  EXPECT_EQ(Wire(bob), "") << "the dropped server is sent nothing";
  EXPECT_EQ(Hex(Wire(op)), Hex(ServerGone("bob")));
  EXPECT_EQ(Console().servers, std::vector<std::string>{});
}

TEST_P(LivenessTest, AnOperatorIsPingedAndDroppedByTheSameRules) {
  const int op = LoginOperator();
  RunFor(30000);
  EXPECT_EQ(Hex(Wire(op)), Hex(kPing));
  RunFor(24990);
  EXPECT_TRUE(Open(op));
  RunFor(10);
  EXPECT_FALSE(R().Slot(op).InUse);
  EXPECT_EQ(Wire(op), "");
}

TEST_P(LivenessTest, AnswerToThePingKeepsTheConnection) {
  const int op = LoginOperator();
  const int bob = LoginServer("bob");
  RunFor(30000);
  EXPECT_EQ(Hex(Wire(op)), Hex(kPing));
  EXPECT_EQ(Hex(Wire(bob)), Hex(kPing));
  RunFor(10000);
  Deliver(op, kKeepAlive);         // the operator answers with KeepAlive
  Deliver(bob, F(7, Bytes({3})));  // the server with any frame
  const Tick answered = Clock().Now();
  RunFor(29990);
  EXPECT_TRUE(Open(op));
  EXPECT_TRUE(Open(bob));
  EXPECT_EQ(Wire(op), "");
  EXPECT_EQ(Wire(bob), "");
  // Pinged again only after a further 30 s of silence.
  RunFor(10);
  EXPECT_EQ(Clock().Now() - answered, 30000u);
  EXPECT_EQ(Hex(Wire(op)), Hex(kPing));
  EXPECT_EQ(Hex(Wire(bob)), Hex(kPing));
}

TEST_P(LivenessTest, AnEmptyReadAfterThePingAlsoCounts) {
  const int bob = LoginServer("bob");
  RunFor(30000);
  EXPECT_EQ(Hex(Wire(bob)), Hex(kPing));
  RunFor(20000);
  ReadNothing(bob);
  RunFor(29990);
  EXPECT_TRUE(Open(bob));
}

TEST_P(LivenessTest, TheWindowIsInclusiveAtBothEnds) {
  const int bob = LoginServer("bob");
  const Tick last = Clock().Now();
  SweepAt(last, 35000);  // the first sweep that sees it falls on 35000
  EXPECT_EQ(Hex(Wire(bob)), Hex(kPing));
  EXPECT_TRUE(Open(bob));

  Deliver(bob, kKeepAlive);
  const Tick again = Clock().Now();
  SweepAt(again, 29999);
  EXPECT_EQ(Wire(bob), "");
  SweepAt(again, 30000);
  EXPECT_EQ(Hex(Wire(bob)), Hex(kPing));
}

TEST_P(LivenessTest, ALateTickThatJumpsTheWindowDropsOnlyAtSixtySeconds) {
  const int op = LoginOperator();
  const int bob = LoginServer("bob");
  const int client = Connect();
  const Tick last = Clock().Now();
  SweepAt(last, 29940);  // the client's silence is 29990 here
  SweepAt(last, 35001);  // the thread was busy for over 5 s
  EXPECT_EQ(Wire(op), "");
  EXPECT_EQ(Wire(bob), "");
  EXPECT_TRUE(Open(op));
  EXPECT_TRUE(Open(bob));
  EXPECT_TRUE(Open(client)) << "a new connection past the window waits for 60 s too";
  SweepAt(last, 59949);
  EXPECT_TRUE(Open(client));
  SweepAt(last, 59950);  // the client's LastActivity was 50 ms earlier
  EXPECT_FALSE(R().Slot(client).InUse);
  EXPECT_TRUE(Open(bob));
  SweepAt(last, 60000);
  EXPECT_FALSE(R().Slot(op).InUse);
  EXPECT_FALSE(R().Slot(bob).InUse);
  EXPECT_EQ(Wire(bob), "") << "never pinged";
}

TEST_P(LivenessTest, APingThatCannotBeSentStillCountsDown) {
  const int bob = LoginServer("bob");
  SocketState(bob).budget = 0;
  RunFor(30000);
  EXPECT_TRUE(Open(bob));
  EXPECT_EQ(R().Slot(bob).LastActivity, static_cast<Tick>(Clock().Now() - 35000));
  RunFor(25000);
  EXPECT_FALSE(R().Slot(bob).InUse);
}

TEST_P(LivenessTest, SweepsOfAnEmptyOrLiveTableDoNothing) {
  RunFor(100000, 1000);
  EXPECT_EQ(R().ConnectedCount(), 0);
  EXPECT_TRUE(Console().captions.empty());
  const int bob = LoginServer("bob");
  for (int i = 0; i < 100; ++i) {
    RunFor(25000, 1000);
    Deliver(bob, kKeepAlive);
  }
  EXPECT_TRUE(Open(bob));
  EXPECT_EQ(Wire(bob), "");
}

HALVENPORT_BOTH_EDITIONS(LivenessTest);

// The clock starts 10 s before 2^31 or before its wrap past 2^32.
struct Boundary {
  const char* name;
  Tick start;
};

class LivenessWrapTest : public ::testing::TestWithParam<std::tuple<RegistryEdition, Boundary>>,
                         public RegistryHarness {
 protected:
  LivenessWrapTest() : RegistryHarness(std::get<0>(GetParam()), std::get<1>(GetParam()).start) {}
  void TearDown() override { ExpectInvariants(); }
};

TEST_P(LivenessWrapTest, CrossingTheBoundaryCausesNothing) {
  const int op = LoginOperator();
  const int bob = LoginServer("bob");
  const int client = Connect();
  // Everyone shows life every 5 s, across the boundary and well past it.
  for (int i = 0; i < 8; ++i) {
    RunFor(5000);
    Deliver(op, kKeepAlive);
    Deliver(bob, kKeepAlive);
    Deliver(client, kKeepAlive);
  }
  EXPECT_TRUE(Open(op));
  EXPECT_TRUE(Open(bob));
  EXPECT_TRUE(Open(client));
  EXPECT_EQ(Wire(op), "");
  EXPECT_EQ(Wire(bob), "");
  EXPECT_EQ(Wire(client), "");
}

TEST_P(LivenessWrapTest, SilenceIsCountedAcrossTheBoundary) {
  const int bob = LoginServer("bob");
  const int client = Connect();
  RunFor(29940);
  EXPECT_TRUE(Open(client));
  RunFor(10);
  EXPECT_FALSE(R().Slot(client).InUse);
  RunFor(50);
  EXPECT_EQ(Hex(Wire(bob)), Hex(kPing));
  RunFor(24990);
  EXPECT_TRUE(Open(bob));
  RunFor(10);
  EXPECT_FALSE(R().Slot(bob).InUse);
}

TEST_P(LivenessWrapTest, ALastActivitySetBackAcrossTheBoundary) {
  // Logged in 20 ms after the boundary: the ping sets LastActivity back to
  // before it.
  Clock().Set(static_cast<Tick>(std::get<1>(GetParam()).start + 10020));
  const int bob = LoginServer("bob");
  RunFor(30000);
  EXPECT_EQ(Hex(Wire(bob)), Hex(kPing));
  EXPECT_EQ(R().Slot(bob).LastActivity, static_cast<Tick>(Clock().Now() - 35000));
  RunFor(10);
  EXPECT_TRUE(Open(bob));
  EXPECT_EQ(Wire(bob), "");
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, LivenessWrapTest,
    ::testing::Combine(::testing::Values(RegistryEdition::Halvenport1, RegistryEdition::Halvenport),
                       ::testing::Values(Boundary{"Passing2To31", 0x80000000u - 10000u},
                                         Boundary{"Wrapping2To32", 0u - 10000u})),
    [](const auto& param) {
      return std::string(EditionName(std::get<0>(param.param))) + "_" +
             std::get<1>(param.param).name;
    });

}  // namespace
}  // namespace halvenport::test
