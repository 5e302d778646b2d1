// The connection table: its finders, DropConnection, the caption and the
// invariants that hold between events.
#include "RegistryFixture.h"
#include "registry/ConnectionTable.h"

namespace halvenport::test {
namespace {

// --- The finders on a bare table ---

TEST(ConnectionTableTest, EmptyTableFinders) {
  ConnectionTable table;
  EXPECT_EQ(table.FindFreeSlot(), 1);
  EXPECT_EQ(table.FindServerSlot("bob"), 0);
  EXPECT_EQ(table.FindServerSlot(""), 0);
}

TEST(ConnectionTableTest, FindServerSlotLooksOnlyAtServerModeIgnoringCase) {
  ConnectionTable table;
  // Slots in other modes never match, whatever their User holds.
  table[2].InUse = true;
  table[2].Mode = SlotMode::New;
  table[2].User = "Bob";
  table[3].InUse = true;
  table[3].Mode = SlotMode::Operator;
  table[3].User = "Bob";
  EXPECT_EQ(table.FindServerSlot("Bob"), 0);

  table[9].InUse = true;
  table[9].Mode = SlotMode::Server;
  table[9].User = "MixedCase";
  table[5].InUse = true;
  table[5].Mode = SlotMode::Server;
  table[5].User = "mixedCASE";
  table[7].InUse = true;
  table[7].Mode = SlotMode::Server;
  table[7].User = "Jos\xE9";  // josé, Windows-1252

  struct Case {
    const char* asked;
    int slot;
  } cases[] = {
      {"MIXEDCASE", 5},                                      // the lower of two matching slots
      {"mixedcase", 5},  {"MixedCase", 5},  {"JOS\xC9", 7},  // É is the capital of é
      {"jos\xE9", 7},    {"MixedCase ", 0},                  // no trimming
      {" MixedCase", 0}, {"MixedCas", 0},   {"Bob", 0},     {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(table.FindServerSlot(c.asked), c.slot) << c.asked;

  table[5].Mode = SlotMode::New;
  table[5].InUse = false;
  table[5].User.clear();
  EXPECT_EQ(table.FindServerSlot("MIXEDCASE"), 9);
}

TEST(ConnectionTableTest, FindFreeSlotGivesTheLowestFreeNumber) {
  ConnectionTable table;
  for (int slot = 1; slot <= kSlotCount; ++slot) table[slot].InUse = true;
  EXPECT_EQ(table.FindFreeSlot(), 0);
  table[200].InUse = false;
  EXPECT_EQ(table.FindFreeSlot(), 200);
  table[17].InUse = false;
  EXPECT_EQ(table.FindFreeSlot(), 17);
  table[255].InUse = false;
  EXPECT_EQ(table.FindFreeSlot(), 17);
}

// --- DropConnection and the caption, through the registry ---

using TableTest = EditionTest;

TEST_P(TableTest, DroppingAFreeSlotChangesNothing) {
  const int slot = Connect();
  ASSERT_EQ(slot, 1);
  const std::size_t captions = Console().captions.size();
  for (int free : {2, 100, 255}) R().DropConnection(free, DropReason::PeerClosed);
  EXPECT_EQ(Console().captions.size(), captions);
  EXPECT_EQ(R().ConnectedCount(), 1);
  EXPECT_TRUE(Open(slot));

  R().DropConnection(slot, DropReason::PeerClosed);
  const std::size_t afterDrop = Console().captions.size();
  R().DropConnection(slot, DropReason::PeerClosed);  // a second drop of the same slot
  R().CloseEvent(slot);                              // and a close event that arrives late
  EXPECT_EQ(Console().captions.size(), afterDrop);
  EXPECT_EQ(R().ConnectedCount(), 0);
}

TEST_P(TableTest, CaptionFollowsTheCount) {
  EXPECT_EQ(Connect(), 1);
  EXPECT_EQ(Console().Caption(), CaptionFor(1));
  EXPECT_EQ(Connect(), 2);
  EXPECT_EQ(Console().Caption(), CaptionFor(2));
  R().DropConnection(1, DropReason::PeerClosed);
  EXPECT_EQ(Console().Caption(), CaptionFor(1));
  R().DropConnection(2, DropReason::PeerClosed);
  EXPECT_EQ(Console().Caption(), "The Mirevale Server Registry [0]");
}

TEST_P(TableTest, FindServerSlotThroughLogins) {
  AddAccount("MixedCase", "secret");
  const int newSlot = Connect();
  const int op = LoginOperator();
  const int server = LoginExisting("MixedCase");
  EXPECT_EQ(R().FindServerSlot("MIXEDCASE"), server);
  EXPECT_EQ(R().FindServerSlot("mixedcase"), server);
  // The operator's slot and a slot still in mode New are never found.
  EXPECT_EQ(R().FindServerSlot(""), 0);
  EXPECT_NE(R().FindServerSlot("MixedCase"), op);
  EXPECT_NE(R().FindServerSlot("MixedCase"), newSlot);
}

TEST_P(TableTest, FindFreeSlotAfterDropsAndWhenFull) {
  EXPECT_EQ(R().FindFreeSlot(), 1);
  FillTable();
  EXPECT_EQ(R().ConnectedCount(), 255);
  EXPECT_EQ(R().FindFreeSlot(), 0);
  R().DropConnection(77, DropReason::PeerClosed);
  R().DropConnection(12, DropReason::PeerClosed);
  EXPECT_EQ(R().FindFreeSlot(), 12);
  EXPECT_EQ(Connect(), 12);
  EXPECT_EQ(Connect(), 77);
  EXPECT_EQ(R().FindFreeSlot(), 0);
}

TEST_P(TableTest, DroppingAServerTellsEveryOperatorAndLeavesTheList) {
  const int op1 = LoginOperator();
  const int bob = LoginServer("bob");
  const int client = Connect();
  const int op2 = LoginOperator();
  ASSERT_EQ(Console().servers, std::vector<std::string>{"bob"});
  Net().ClearEvents();

  R().DropConnection(bob, DropReason::PeerClosed);

  EXPECT_TRUE(Closed(bob));
  EXPECT_EQ(Wire(bob), "") << "the dropped peer is sent nothing";
  EXPECT_EQ(Hex(Wire(op1)), Hex(ServerGone("bob")));
  EXPECT_EQ(Hex(Wire(op2)), Hex(ServerGone("bob")));
  EXPECT_EQ(Wire(client), "");
  EXPECT_TRUE(Console().servers.empty());
  EXPECT_EQ(Console().removals, std::vector<std::string>{"bob"});

  // The socket is closed before the operators are told, and they are told
  // in slot order.
  const auto& events = Net().Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, "close");
  EXPECT_EQ(events[0].socket, SocketOf(bob));
  EXPECT_EQ(events[1].socket, SocketOf(op1));
  EXPECT_EQ(events[2].socket, SocketOf(op2));

  const ConnectionSlot& s = R().Slot(bob);
  EXPECT_FALSE(s.InUse);
  EXPECT_EQ(s.Mode, SlotMode::New);
  EXPECT_EQ(s.User, "");
  EXPECT_EQ(s.Name, "");
  EXPECT_EQ(s.Socket, kInvalidSocket);
}

TEST_P(TableTest, TheListLosesTheEntryAsLoggedInOnlyTheFirstOfTwo) {
  AddAccount("Bob", "secret");
  // Entries the list already holds: another case, and the same text.
  Console().servers = {"bob", "BOB", "x"};
  const int server = LoginExisting("BOB");
  ASSERT_EQ(Console().servers, (std::vector<std::string>{"bob", "BOB", "x", "BOB"}));
  R().DropConnection(server, DropReason::PeerClosed);
  EXPECT_EQ(Console().removals, std::vector<std::string>{"BOB"});
  EXPECT_EQ(Console().servers, (std::vector<std::string>{"bob", "x", "BOB"}));
}

TEST_P(TableTest, DroppingAnOperatorOrANewSlotTellsNobody) {
  const int op = LoginOperator();
  const int other = LoginOperator();
  const int client = Connect();
  const int bob = LoginServer("bob");
  R().DropConnection(client, DropReason::PeerClosed);
  R().DropConnection(other, DropReason::PeerClosed);
  EXPECT_EQ(Wire(op), "");
  EXPECT_EQ(Wire(bob), "");
  EXPECT_TRUE(Console().removals.empty());
  EXPECT_EQ(Console().servers, std::vector<std::string>{"bob"});
  EXPECT_TRUE(Closed(client));
  EXPECT_TRUE(Closed(other));
}

TEST_P(TableTest, DropClearsPendingInputAndIdentity) {
  const int bob = LoginServer("bob");
  Deliver(bob, F(5, Nul({"Name", "Desc"})).substr(0, 4));  // an incomplete frame
  ASSERT_EQ(R().Slot(bob).InputBuffer.size(), 4u);
  R().CloseEvent(bob);
  EXPECT_TRUE(R().Slot(bob).InputBuffer.empty());
  EXPECT_TRUE(R().Slot(bob).User.empty());

  // The next connection in the slot starts clean: mode New, no input, no
  // player count of the previous peer.
  const int next = Connect("192.0.2.99");
  ASSERT_EQ(next, bob);
  EXPECT_EQ(R().Slot(next).Mode, SlotMode::New);
  EXPECT_EQ(R().Slot(next).Address, "192.0.2.99");
  EXPECT_EQ(R().Slot(next).PlayerCount, 0);
  EXPECT_EQ(R().FindServerSlot("bob"), 0);
}

TEST_P(TableTest, DropAllConnectionsDropsInSlotOrder) {
  const int op = LoginOperator();
  const int a = LoginServer("alpha");
  const int b = LoginServer("beta");
  Connect();
  R().DropAllConnections();
  EXPECT_EQ(R().ConnectedCount(), 0);
  EXPECT_EQ(Console().removals, (std::vector<std::string>{"alpha", "beta"}));
  // The operator, slot 1, went first: it hears of nobody.
  EXPECT_EQ(Wire(op), "");
  EXPECT_TRUE(Closed(a));
  EXPECT_TRUE(Closed(b));
}

HALVENPORT_BOTH_EDITIONS(TableTest);

}  // namespace
}  // namespace halvenport::test
