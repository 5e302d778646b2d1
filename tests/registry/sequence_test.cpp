// Frames that arrive together: each is handled to its end, in the mode the
// frames before it left the slot in, before the next is looked at.
#include "RegistryFixture.h"

namespace halvenport::test {
namespace {

using SequenceTest = EditionTest;

TEST_P(SequenceTest, ALoginFollowedBySetServerInfoInTheSameRead) {
  AddAccount("bob", "secret");
  const int slot = Connect();
  Deliver(slot,
          F(1, Nul({"bob", "secret"})) + F(5, Nul({"Fresh", "Set at once"})) + F(7, Bytes({42})));
  EXPECT_EQ(Hex(Wire(slot)), Hex(LoginAccepted("<untitled>", "")));
  EXPECT_EQ(R().Slot(slot).Mode, SlotMode::Server);
  EXPECT_EQ(R().Slot(slot).Name, "Fresh");
  EXPECT_EQ(R().Slot(slot).PlayerCount, 42);
  EXPECT_EQ(RowText("bob", TextColumn::Name), "Fresh");
  EXPECT_EQ(RowText("bob", TextColumn::Description), "Set at once");
}

TEST_P(SequenceTest, AFailedLoginDiscardsTheFrameAfterIt) {
  AddAccount("bob", "secret");
  const int slot = Connect();
  Deliver(slot, F(1, Nul({"bob", "wrong"})) + F(5, Nul({"Fresh", "never"})));
  EXPECT_EQ(Hex(Wire(slot)), Hex(kRefused));
  EXPECT_FALSE(R().Slot(slot).InUse);
  EXPECT_EQ(RowText("bob", TextColumn::Name), "<untitled>");
  EXPECT_TRUE(Console().servers.empty());
}

TEST_P(SequenceTest, ACreateAccountFollowedByServerCommands) {
  Console().allow = true;
  const int slot = Connect();
  Deliver(slot, F(0, Nul({"newbie", "pw"})) + F(6, "better") + F(5, Nul({"N", "D"})));
  EXPECT_EQ(Hex(Wire(slot)), Hex(LoginAccepted("<untitled>", "")));
  EXPECT_TRUE(PasswordIs("newbie", "BETTER"));
  EXPECT_EQ(RowText("newbie", TextColumn::Name), "N");
}

TEST_P(SequenceTest, AnOperatorLoginFollowedByACommand) {
  const int bob = LoginServer("bob");
  const int slot = Connect();
  Deliver(slot, F(2, Nul({"admin", "secret"})) + F(7, "hi all") + F(2, Nul({"admin", "secret"})) +
                    F(7, "never"));
  EXPECT_EQ(Hex(Wire(slot)), Hex(kOperatorAccepted));
  EXPECT_EQ(Hex(Wire(bob)), Hex(ServerMessage("hi all")));
  EXPECT_FALSE(R().Slot(slot).InUse) << "a second OperatorLogin drops the operator";
}

TEST_P(SequenceTest, AListFollowedByALoginOnTheSameConnection) {
  AddAccount("bob", "secret");
  AddAccount("carl", "secret");
  const int bob = LoginExisting("bob");
  const int slot = Connect();
  Deliver(slot, F(3, Bytes({1})) + F(1, Nul({"carl", "secret"})) + F(3, Bytes({1})));
  const std::string wire = Wire(slot);
  // The list, the login's reply, and nothing for the ListServers sent in
  // mode Server, which dropped the connection.
  const std::string entry =
      Framed(ExpectedEntry(Edition(), {"bob", "192.0.2.10", 0, "<untitled>", false, "", "", 0}));
  EXPECT_EQ(Hex(wire), Hex(entry + kListEnd + LoginAccepted("<untitled>", "")));
  EXPECT_FALSE(R().Slot(slot).InUse);
  EXPECT_TRUE(Open(bob));
}

TEST_P(SequenceTest, AFrameThatDropsAnotherSlotDoesNotEndTheRead) {
  const int bob = LoginServer("bob");
  const int carl = LoginServer("carl");
  const int op = LoginOperator();
  Deliver(op, F(5, "bob") + F(5, "carl") + F(7, "anyone?"));
  EXPECT_FALSE(R().Slot(bob).InUse);
  EXPECT_FALSE(R().Slot(carl).InUse);
  EXPECT_EQ(Hex(Wire(op)), Hex(ServerGone("bob") + ServerGone("carl")));
  EXPECT_TRUE(Open(op));
}

TEST_P(SequenceTest, AKickedServerIsGoneForTheRestOfItsRead) {
  // The operator kicks bob while bob's own frames wait to be read: the
  // read event that follows finds the slot free and handles nothing.
  const int bob = LoginServer("bob");
  const int op = LoginOperator();
  Net().Script(SocketOf(bob), F(5, Nul({"Late", "late"})));
  Deliver(op, F(5, "bob"));
  R().ReadEvent(bob);
  EXPECT_EQ(RowText("bob", TextColumn::Name), "<untitled>");
  Wire(op);
}

HALVENPORT_BOTH_EDITIONS(SequenceTest);

}  // namespace
}  // namespace halvenport::test
