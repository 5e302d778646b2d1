// Operator commands, codes 5 to 15, with every row of their failure table;
// ServerGone to every operator however a game server leaves; and the
// second edition, in which codes 10 to 15 drop the operator.
#include "BanStore.h"
#include "RegistryFixture.h"

namespace halvenport::test {
namespace {

// Two game servers, bob and A, and two operators.
class OperatorTest : public EditionTest {
 protected:
  // Login order matters: bob takes a lower slot than A, which the slot-order check on the
  // broadcast relies on. The second operator sends no commands, so a notice sent to all operators
  // can be told apart from a reply to the sender.
  void SetUp() override {
    AddAccount("A", "secret");  // a one-letter name, as the account editor could store
    bob = LoginServer("bob");
    a = LoginExisting("A");
    op = LoginOperator();
    op2 = LoginOperator();
  }
  // The operator sends one command; it must stay connected, and it is told
  // nothing about the outcome.
  void Command(int code, const std::string& payload) {
    Deliver(op, F(code, payload));
    EXPECT_TRUE(Open(op)) << "code " << code << " payload " << Hex(payload);
  }
  // Wire hands over what a connection was sent since it was last read and empties it, so a test
  // reads the traffic it expects first and then calls this to prove nothing else went out.
  void ExpectNoTraffic(const std::string& what) {
    EXPECT_EQ(Wire(bob), "") << what;
    EXPECT_EQ(Wire(a), "") << what;
    EXPECT_EQ(Wire(op), "") << what;
    EXPECT_EQ(Wire(op2), "") << what;
  }

  int bob = 0, a = 0, op = 0, op2 = 0;
};

TEST_P(OperatorTest, KickServerDropsTheNamedServerAndEveryOperatorHearsOfIt) {
  // The match ignores case, and the notice carries the stored spelling: "BOB" goes in and
  // ServerGone("bob") comes out.
  Command(5, "BOB");
  EXPECT_FALSE(R().Slot(bob).InUse);
  EXPECT_TRUE(Closed(bob));
  EXPECT_EQ(Wire(bob), "") << "the kicked server is sent nothing";
  EXPECT_EQ(Hex(Wire(op)), Hex(ServerGone("bob")));
  EXPECT_EQ(Hex(Wire(op2)), Hex(ServerGone("bob")));
  EXPECT_EQ(Console().servers, std::vector<std::string>{"A"});
  EXPECT_TRUE(Open(a));
}

TEST_P(OperatorTest, KickServerThatMatchesNothingDoesNothing) {
  const int client = Connect();
  // The whole payload is the name, with no trimming and no prefix match in either direction.
  // "bob\0"s is four bytes, so its trailing NUL is enough to make it a different name.
  const std::string payloads[] = {"", "bob ", " bob", "bob\0"s, "bo", "bobby", "ADMIN"};
  for (const std::string& payload : payloads) {
    Command(5, payload);
    EXPECT_TRUE(Open(bob)) << Hex(payload);
    ExpectNoTraffic(Hex(payload));
  }
  EXPECT_TRUE(Open(client));
}

TEST_P(OperatorTest, MessageServerDeliversTheTextUpperCased) {
  // Nul joins its parts with a NUL byte, so this payload is "bob\0Hello": the first NUL ends the
  // name and the rest is the text.
  Command(6, Nul({"bob", "Hello"}));
  EXPECT_EQ(Hex(Wire(bob)), Hex(ServerMessage("HELLO")));
  // The text is "a\0b\xE9" and arrives as "A\0B\xC9": upper-casing goes on past the second NUL and
  // also covers letters above the ASCII range.
  Command(6, Nul({"BOB", "a", "b\xE9"}));  // further NULs go out whole
  EXPECT_EQ(Hex(Wire(bob)), Hex(ServerMessage(Nul({"A", "B\xC9"}))));
  Command(6, Nul({"a", "b"}));  // 3 bytes: the shortest accepted
  EXPECT_EQ(Hex(Wire(a)), Hex(ServerMessage("B")));
  ExpectNoTraffic("after the messages");
}

TEST_P(OperatorTest, MessageServerIgnoredRows) {
  // The s suffix keeps embedded NULs. Without it "a\0" would convert as a C string and stop at the
  // NUL, repeating the row before it.
  const std::string payloads[] = {
      "",
      "a",
      "a\0"s,
      "\0ab"s,                   // too short or no name
      "bobHello",                // no NUL
      "bob\0"s,                  // nothing after its only NUL
      "\0Hello"s,                // begins with its NUL
      Nul({"nobody", "Hello"}),  // nobody online under that name
      Nul({"bob ", "Hello"}),
  };
  for (const std::string& payload : payloads) {
    Command(6, payload);
    ExpectNoTraffic(Hex(payload));
  }
}

TEST_P(OperatorTest, MessageAllServersDeliversTheTextUnchangedToEveryServer) {
  const int client = Connect();
  // Code 7 has no name field, so the NUL here belongs to the text and every byte is passed on in
  // its original case, unlike code 6.
  Command(7, Nul({"Hello", "there"}));
  EXPECT_EQ(Hex(Wire(bob)), Hex(ServerMessage(Nul({"Hello", "there"}))));
  EXPECT_EQ(Hex(Wire(a)), Hex(ServerMessage(Nul({"Hello", "there"}))));
  EXPECT_EQ(Wire(client), "");
  EXPECT_EQ(Wire(op2), "");
  EXPECT_EQ(Wire(op), "");
  // In slot order.
  Net().ClearEvents();
  Command(7, "x");
  // An assertion that ends the test, because the next lines index both events.
  ASSERT_EQ(Net().Events().size(), 2u);
  EXPECT_EQ(Net().Events()[0].socket, SocketOf(bob));
  EXPECT_EQ(Net().Events()[1].socket, SocketOf(a));
  // Empties both wires of the "x" just sent; otherwise the empty-text check below would find it.
  Wire(bob);
  Wire(a);
  // An empty text is ignored.
  Command(7, "");
  ExpectNoTraffic("empty text");
}

// Being ignored differs from being unaccepted: Command requires the operator to stay connected,
// while codes such as 4 and 16 cost it the connection.
TEST_P(OperatorTest, CodeEightDoesNothing) {
  Command(8, "");
  Command(8, Nul({"bob", "x"}));
  ExpectNoTraffic("code 8");
  EXPECT_TRUE(Open(bob));
}

TEST_P(OperatorTest, GrantGodSendsAddGodWithTheMarkerByte) {
  // Four bytes, "a\0bc", is the shortest grant accepted, one more than code 6 needs.
  Command(9, Nul({"a", "bc"}));
  // The literal is split because a hex escape takes every hex digit that follows: "\x0ABC" would
  // be read as one escape instead of the byte 0A followed by "BC".
  EXPECT_EQ(Hex(Wire(a)), Hex(F(5,
                                "\x0A"
                                "BC")));
  Command(9, Nul({"Bob", "player", "x"}));
  EXPECT_EQ(Hex(Wire(bob)), Hex(F(5, "\x0A" + Nul({"PLAYER", "X"}))));
  ExpectNoTraffic("after the grants");
}

TEST_P(OperatorTest, GrantGodIgnoredRows) {
  // The four-byte rows pass the length check and fail for another reason: an empty name, no NUL,
  // or nothing after the NUL. The last row is well formed but names no server online.
  const std::string payloads[] = {
      "",       Nul({"a", "b"}),  // 3 bytes: too short
      "\0bcd"s, "abcd",          "bob\0"s, Nul({"nobody", "player"}),
  };
  for (const std::string& payload : payloads) {
    Command(9, payload);
    ExpectNoTraffic(Hex(payload));
  }
}

TEST_P(OperatorTest, ServerGoneReachesEveryOperatorHoweverAServerLeaves) {
  const int client = Connect();
  // The server closes.
  R().CloseEvent(a);
  EXPECT_EQ(Hex(Wire(op)), Hex(ServerGone("A")));
  EXPECT_EQ(Hex(Wire(op2)), Hex(ServerGone("A")));
  EXPECT_EQ(Wire(client), "");
  EXPECT_EQ(Wire(bob), "");
  // Liveness drops it: bob is silent for a minute, the operators are not.
  for (int second = 0; second < 60; ++second) {
    // Sixty steps of 1000 ms make the minute. The keep-alives after each step leave both operators
    // silent for one second at most, so only the silent connections run out of time.
    RunFor(1000, 1000);
    Deliver(op, kKeepAlive);
    Deliver(op2, kKeepAlive);
  }
  EXPECT_FALSE(R().Slot(bob).InUse);
  // The wire can still be read after the slot is freed. It shows a single ping and no parting
  // message.
  EXPECT_EQ(Hex(Wire(bob)), Hex(kPing));
  EXPECT_EQ(Hex(Wire(op)), Hex(ServerGone("bob")));
  EXPECT_EQ(Hex(Wire(op2)), Hex(ServerGone("bob")));
  EXPECT_FALSE(R().Slot(client).InUse) << "the silent client went too";
}

TEST_P(OperatorTest, AMessageAndAKickInOneReadAreBothCarriedOutInOrder) {
  Net().ClearEvents();
  // Four frames arrive as one read. "Bye" reaches both servers before the kick, "late" finds no
  // bob any more, and "ok" still reaches A, upper-cased because it uses code 6. The kick must not
  // stop the frames behind it.
  Deliver(op, F(7, "Bye") + F(5, "bob") + F(6, Nul({"bob", "late"})) + F(6, Nul({"A", "ok"})));
  EXPECT_EQ(Hex(Wire(bob)), Hex(ServerMessage("Bye")));
  EXPECT_FALSE(R().Slot(bob).InUse);
  EXPECT_EQ(Hex(Wire(a)), Hex(ServerMessage("Bye") + ServerMessage("OK")));
  EXPECT_EQ(Hex(Wire(op)), Hex(ServerGone("bob")));
  EXPECT_TRUE(Open(op));
}

TEST_P(OperatorTest, UnacceptedCodesDropTheOperatorWithoutAWord) {
  // Includes 4 and 16, the values just outside the accepted range. Each code needs a fresh
  // operator because the previous one has been dropped.
  for (int code : {3, 16, 2, 0, 4, 254}) {
    const int peer = LoginOperator();
    // The second frame is a probe: if frames behind the unaccepted one were still carried out, bob
    // and A would receive "after" and the check following the loop would fail.
    Deliver(peer, F(code, "x") + F(7, "after"));
    EXPECT_FALSE(R().Slot(peer).InUse) << code;
    EXPECT_EQ(Wire(peer), "") << code;
  }
  ExpectNoTraffic("nobody is told of a dropped operator");
}

// TEST_P only defines the cases; they run once the suite is instantiated with its parameters.
HALVENPORT_BOTH_EDITIONS(OperatorTest);

// --- The first edition's codes 10 to 15 ---

class FirstEditionOperatorTest : public FirstEditionTest {
 protected:
  // The last argument is the row's official flag, so bob starts at 0 and carol at 1. dave never
  // logs in: his row has no slot, which lets tests look at a row with no server online.
  void SetUp() override {
    AddAccount("bob", "secret", "Bob", "bob's", 0);
    AddAccount("carol", "secret", "Carol", "carol's", 1);
    AddAccount("dave", "secret", "Dave", "dave's", 0);
    bob = LoginExisting("bob");
    carol = LoginExisting("carol");
    op = LoginOperator();
  }
  // Also requires an empty wire, so a test that drops a server must read the resulting ServerGone
  // from op before its next Command.
  void Command(int code, const std::string& payload) {
    Deliver(op, F(code, payload));
    EXPECT_TRUE(Open(op)) << "code " << code << " payload " << Hex(payload);
    EXPECT_EQ(Wire(op), "") << "code " << code;
  }
  // Asks for the list as a newly connected client, reads the reply and then drops the connection,
  // so that repeated calls leave no extra slots in use.
  std::string List() {
    const int client = Connect();
    Deliver(client, F(3, Bytes({1})));
    std::string reply = Wire(client);
    R().DropConnection(client, DropReason::PeerClosed);
    return reply;
  }
  int bob = 0, carol = 0, op = 0;
};

TEST_F(FirstEditionOperatorTest, MarkOfficialAndUnofficialChangeTheSlotOnly) {
  // The name must be followed by a NUL and at least one more byte; "bob\0" alone is among the
  // ignored rows below.
  Command(10, Nul({"BOB", "x"}));
  EXPECT_EQ(R().Slot(bob).Official, 1);
  EXPECT_EQ(RowOfficial("bob"), 0) << "the account row is not changed";
  EXPECT_EQ(Wire(bob), "");
  const std::string list = List();
  EXPECT_NE(list.find("Official Server: bob's"), std::string::npos) << Hex(list);
  // Officials lead, in descending slot order: bob (slot 1) after carol (2).
  EXPECT_LT(list.find("carol"), list.find("bob"));

  // The second part is itself one NUL byte, making "carol\0\0". It counts as the byte required
  // after the name.
  Command(11, Nul({"carol", "\0"s}));
  EXPECT_EQ(R().Slot(carol).Official, 0);
  EXPECT_EQ(RowOfficial("carol"), 1);

  // SetServerInfo leaves the mark as it is.
  Deliver(bob, F(5, Nul({"New", "Info"})));
  EXPECT_EQ(R().Slot(bob).Official, 1);

  // The next login loads the row's value again.
  R().DropConnection(bob, DropReason::PeerClosed);
  bob = LoginExisting("bob");
  EXPECT_EQ(R().Slot(bob).Official, 0);
}

TEST_F(FirstEditionOperatorTest, MarkOfficialIgnoredRows) {
  // bob starts unmarked and carol marked, so a mark wrongly set by code 10 shows on bob and one
  // wrongly cleared by code 11 shows on carol.
  for (int code : {10, 11}) {
    const std::string payloads[] = {
        "", "b\0"s, "bob\0"s, "bob", "\0bob"s, Nul({"nobody", "x"}), Nul({"bob ", "x"})};
    for (const std::string& payload : payloads) {
      Command(code, payload);
      EXPECT_EQ(R().Slot(bob).Official, 0) << code << " " << Hex(payload);
      EXPECT_EQ(R().Slot(carol).Official, 1) << code << " " << Hex(payload);
    }
  }
}

TEST_F(FirstEditionOperatorTest, CloseAndOpenRegistration) {
  // Starts open so that the first command has something to change. Sending code 12 twice shows
  // that it sets the value and does not toggle it.
  Console().allow = true;
  Command(12, "");
  EXPECT_FALSE(Console().allow);
  Command(12, "anything");
  EXPECT_FALSE(Console().allow);
  const int creator = Connect();
  Deliver(creator, F(0, Nul({"newbie", "pw"})));
  EXPECT_EQ(Hex(Wire(creator)), Hex(kRefused));
  EXPECT_FALSE(HasAccount("newbie"));

  Command(13, "x");
  EXPECT_TRUE(Console().allow);
  const int again = Connect();
  // The request refused above, repeated unchanged: only the registration switch differs. A new
  // account starts as "<untitled>" with an empty description.
  Deliver(again, F(0, Nul({"newbie", "pw"})));
  EXPECT_EQ(Hex(Wire(again)), Hex(LoginAccepted("<untitled>", "")));
  EXPECT_TRUE(Open(bob));
  EXPECT_TRUE(Open(carol));
}

TEST_F(FirstEditionOperatorTest, ClearOfficialFlagsClearsEveryRowAndNoSlot) {
  Command(14, "");
  EXPECT_EQ(RowOfficial("bob"), 0);
  EXPECT_EQ(RowOfficial("carol"), 0);
  EXPECT_EQ(RowOfficial("dave"), 0);
  EXPECT_EQ(Store().RecordCount(), 3);
  EXPECT_EQ(R().Slot(carol).Official, 1) << "a server online keeps its flag";
  EXPECT_NE(List().find("Official Server: carol's"), std::string::npos);
  // Its next login loads 0.
  R().DropConnection(carol, DropReason::PeerClosed);
  // Only carol's departure is reported; the list client dropped just before produced no notice.
  // Reading it here also empties the wire for the next Command.
  EXPECT_EQ(Hex(Wire(op)), Hex(ServerGone("carol")));
  carol = LoginExisting("carol");
  EXPECT_EQ(R().Slot(carol).Official, 0);
  // The registry goes on serving.
  Command(7, "still here");
  EXPECT_EQ(Hex(Wire(bob)), Hex(ServerMessage("still here")));
}

TEST_F(FirstEditionOperatorTest, ClearAndDeleteCoverMoreRowsThanAnyBatch) {
  constexpr int kMany = 1500;
  {
    // One transaction covers all the inserts, and the inner scope destroys it before the command
    // works on the same store.
    AccountStore::Transaction batch(Store());
    for (int i = 0; i < kMany; ++i) {
      Store().AddNew();
      Store().SetField(TextColumn::User, "many_" + std::to_string(i));
      Store().SetPasswordForm("pw");
      // Every odd i is official, giving 750 flagged rows, plus carol's, for code 14 to clear.
      Store().SetField(ByteColumn::Official, static_cast<std::uint8_t>(i % 2));
      Store().Update();
    }
    batch.Commit();
  }
  Command(14, "");
  int officials = 0;
  long rows = 0;
  for (Store().MoveFirst(); !Store().IsEOF(); Store().MoveNext(), ++rows) {
    officials += Store().GetField(ByteColumn::Official);
  }
  EXPECT_EQ(officials, 0);
  // The three accounts from SetUp are counted too: 1503 rows, so clearing flags has lost none.
  EXPECT_EQ(rows, kMany + 3);
  EXPECT_EQ(R().Slot(carol).Official, 1) << "a server online keeps its flag";
  Command(15, "");
  EXPECT_EQ(Store().RecordCount(), 0);
  EXPECT_TRUE(Open(bob));
}

TEST_F(FirstEditionOperatorTest, ClearAndDeleteOnAnEmptyTableDoNothing) {
  // Empties the three rows from SetUp; the commands after it are the ones that meet an empty
  // table.
  Command(15, "");
  EXPECT_EQ(Store().RecordCount(), 0);
  Command(15, "");
  Command(14, "");
  EXPECT_EQ(Store().RecordCount(), 0);
}

TEST_F(FirstEditionOperatorTest, DeleteAllAccountsKeepsTheServersOnline) {
  Command(15, "whatever");
  EXPECT_EQ(Store().RecordCount(), 0);
  EXPECT_TRUE(Open(bob));
  EXPECT_TRUE(Open(carol));
  EXPECT_EQ(Console().servers, (std::vector<std::string>{"bob", "carol"}));
  const std::string list = List();
  EXPECT_NE(list.find("bob's"), std::string::npos);
  EXPECT_NE(list.find("carol's"), std::string::npos);

  // Their reports reach a deleted row: ignored, the connection and the
  // slot as they were, and no row made again.
  Deliver(bob, F(5, Nul({"Renamed", "New description"})));
  EXPECT_TRUE(Open(bob));
  // The slot keeps its old values because the row could not be updated: slot and row change
  // together or not at all.
  EXPECT_EQ(R().Slot(bob).Name, "Bob");
  EXPECT_EQ(R().Slot(bob).Description, "bob's");
  Deliver(bob, F(6, "newpass"));
  EXPECT_TRUE(Open(bob));
  EXPECT_EQ(Store().RecordCount(), 0);
  // What needs no row still works.
  Deliver(bob, F(7, Bytes({9})));
  EXPECT_EQ(R().Slot(bob).PlayerCount, 9);
  EXPECT_EQ(Wire(op), "");

  // A login after a reconnect is refused; CreateAccount may take the name.
  R().DropConnection(carol, DropReason::PeerClosed);
  // Discards the ServerGone for carol, which is not under test here.
  Wire(op);
  const int back = Connect();
  Deliver(back, F(1, Nul({"carol", "secret"})));
  EXPECT_EQ(Hex(Wire(back)), Hex(kRefused));
  Console().allow = true;
  const int fresh = Connect();
  Deliver(fresh, F(0, Nul({"carol", "other"})));
  EXPECT_EQ(Hex(Wire(fresh)), Hex(LoginAccepted("<untitled>", "")));
}

TEST_F(FirstEditionOperatorTest, AStaleBookmarkNeverReachesAnotherAccount) {
  Command(15, "");
  // A new account is made after the delete: it must not be taken for the
  // deleted row that bob's connection still points at.
  Console().allow = true;
  // If the store gave a freed row position to a new account, zed or yan could end up where bob's
  // or carol's connection still points. Two new rows are made to face the two stale connections.
  const int zed = Connect();
  Deliver(zed, F(0, Nul({"zed", "zedpass"})));
  ASSERT_EQ(R().Slot(zed).Mode, SlotMode::Server);
  AddAccount("yan", "yanpass", "Yan", "yan's");

  Deliver(bob, F(5, Nul({"Hijack", "Hijacked"})));
  Deliver(bob, F(6, "stolen"));
  Deliver(carol, F(5, Nul({"Hijack", "Hijacked"})));
  Deliver(carol, F(6, "stolen"));
  EXPECT_EQ(RowText("zed", TextColumn::Name), "<untitled>");
  EXPECT_EQ(RowText("zed", TextColumn::Description), "");
  EXPECT_EQ(RowText("yan", TextColumn::Name), "Yan");
  // Passwords are compared in upper case, so "zedpass" is checked as "ZEDPASS".
  EXPECT_TRUE(PasswordIs("zed", "ZEDPASS"));
  EXPECT_TRUE(PasswordIs("yan", "YANPASS"));
  EXPECT_FALSE(PasswordIs("zed", "STOLEN"));
  EXPECT_EQ(Store().RecordCount(), 2);
}

TEST_F(FirstEditionOperatorTest, DeleteAllAccountsKeepsTheBans) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  std::unique_ptr<AccountStore> store = StoreWithBans(dir, {{4, "203.0.113.*", kToday + 9}});
  ASSERT_NE(store, nullptr);
  // Ownership moves away in the next statement, but the object stays where it is, so this pointer
  // still reaches it.
  AccountStore* raw = store.get();
  Rebuild(kDefaultStart, std::move(store));
  AddAccount("bob", "secret");
  AddAccount("eve", "secret");
  const int operatorSlot = LoginOperator();
  // Sent directly because Command uses op, which logged in before the rebuild.
  Deliver(operatorSlot, F(15, ""));
  EXPECT_EQ(raw->RecordCount(), 0);
  raw->SeekBan(4);
  EXPECT_FALSE(raw->BanNoMatch());
  EXPECT_EQ(raw->LoadBans().size(), 1u);
}

TEST_F(FirstEditionOperatorTest, CommandsRunWhileModalDialogsMayHaveMovedTheCursor) {
  // Another user of the cursor left it anywhere: the walks position it
  // themselves.
  Store().SeekUser("dave");
  Command(14, "");
  EXPECT_EQ(RowOfficial("carol"), 0);
  Store().SeekUser("nobody");
  Command(15, "");
  EXPECT_EQ(Store().RecordCount(), 0);
}

// --- The second edition: codes 10 to 15 do not exist ---

class SecondEditionOperatorTest : public SecondEditionTest {
 protected:
  void SetUp() override {
    AddAccount("bob", "secret", "Bob", "bob's", 0);
    AddAccount("carol", "secret", "Carol", "carol's", 1);
    bob = LoginExisting("bob");
    carol = LoginExisting("carol");
    // Stays connected throughout, to show that other operators hear nothing when one is dropped.
    watcher = LoginOperator();
  }
  int bob = 0, carol = 0, watcher = 0;
};

TEST_F(SecondEditionOperatorTest, CodesTenToFifteenDropTheOperator) {
  Console().allow = true;
  for (int code = 10; code <= 15; ++code) {
    const int peer = LoginOperator();
    // "bob\0x" is a payload that codes 10 and 11 carry out in the first edition, so the drop is
    // due to the code and not to a malformed command.
    Deliver(peer, F(code, Nul({"bob", "x"})) + F(7, "after"));
    EXPECT_FALSE(R().Slot(peer).InUse) << code;
    EXPECT_EQ(Wire(peer), "") << code;
  }
  EXPECT_TRUE(Console().allow) << "code 12 does not close registration";
  EXPECT_EQ(R().Slot(bob).Official, 0);
  EXPECT_EQ(R().Slot(carol).Official, 1);
  EXPECT_EQ(RowOfficial("carol"), 1) << "code 14 clears nothing";
  EXPECT_EQ(Store().RecordCount(), 2) << "code 15 deletes nothing";
  EXPECT_EQ(Wire(bob), "");
  EXPECT_EQ(Wire(watcher), "");

  // Code 13 needs registration closed beforehand, since opening it when already open would leave
  // nothing to see.
  Console().allow = false;
  const int peer = LoginOperator();
  Deliver(peer, F(13, ""));
  EXPECT_FALSE(R().Slot(peer).InUse);
  EXPECT_FALSE(Console().allow) << "code 13 does not open registration";
}

TEST_F(SecondEditionOperatorTest, CodeEightIsAcceptedAsInTheFirstEdition) {
  Deliver(watcher, F(8, "anything"));
  EXPECT_TRUE(Open(watcher));
  EXPECT_EQ(Wire(watcher), "");
}

}  // namespace
}  // namespace halvenport::test
