// Requests from new connections: CreateAccount, Login, OperatorLogin and
// ListServers, with every row of their failure tables and the exact bytes
// of each reply.
#include <functional>
#include <vector>

#include "RegistryFixture.h"
#include "text/NameText.h"

namespace halvenport::test {
namespace {

// Tests send a request over a connection of its own and check the outcome by slot number. Request
// returns that number even when the connection was dropped; Wire and Closed still report on the
// socket that held the slot.
class NewConnectionTest : public EditionTest {
 protected:
  // A new connection sends one request; its slot.
  int Request(int code, const std::string& payload) {
    const int slot = Connect();
    EXPECT_NE(slot, 0);
    Deliver(slot, F(code, payload));
    return slot;
  }
  // Dropped without a reply, nothing added.
  void ExpectSilentDrop(int slot, const std::string& what) {
    EXPECT_FALSE(R().Slot(slot).InUse) << what;
    EXPECT_TRUE(Closed(slot)) << what;
    EXPECT_EQ(Hex(Wire(slot)), "") << what;
  }
  // The reply is read after the drop has happened, so it shows that the bytes went out before the
  // socket was closed.
  void ExpectReplyThenDrop(int slot, const std::string& reply, const std::string& what) {
    EXPECT_EQ(Hex(Wire(slot)), Hex(reply)) << what;
    EXPECT_FALSE(R().Slot(slot).InUse) << what;
    EXPECT_TRUE(Closed(slot)) << what;
  }
};

// This covers characters, not length: the empty text passes, so CreateAccount has to refuse short
// names itself. The bytes E9 and C9 are letters in Windows-1252 and still fail.
TEST(NameTextTest, LettersDigitsSpaceAndUnderscore) {
  EXPECT_TRUE(IsNameText(""));
  EXPECT_TRUE(IsNameText("Az09 _"));
  EXPECT_TRUE(IsNameText("   "));
  for (const char* bad : {"a-b", "a.b", "\xE9", "\xC9", "a\tb", "a\x01", "\x80"}) {
    EXPECT_FALSE(IsNameText(bad)) << Hex(bad);
  }
  // The s suffix makes a std::string that keeps the NUL; a plain literal could end there and test
  // just "a".
  EXPECT_FALSE(IsNameText("a\0b"s));
}

// --- CreateAccount ---

TEST_P(NewConnectionTest, CreateAccountAddsTheRowAndLogsTheServerIn) {
  Console().allow = true;
  const int slot = Request(0, Nul({" Bob_1 ", "pw"}));
  // Length 0x000C is 12: code 0, the 10 characters of <untitled> and the NUL after them. The
  // description follows that NUL and is empty.
  EXPECT_EQ(Hex(Wire(slot)), Hex("\x00\x0C\x00<untitled>\x00"s));

  const ConnectionSlot& s = R().Slot(slot);
  EXPECT_EQ(s.Mode, SlotMode::Server);
  EXPECT_EQ(s.User, "Bob_1") << "the user name is trimmed";
  EXPECT_EQ(s.Name, "<untitled>");
  EXPECT_EQ(s.Description, "");
  EXPECT_EQ(s.Official, 0);
  EXPECT_EQ(s.UpdateURL, "");
  EXPECT_EQ(s.AuxByte, 0);
  EXPECT_EQ(Console().servers, std::vector<std::string>{"Bob_1"});

  EXPECT_EQ(Store().RecordCount(), 1);
  EXPECT_EQ(RowText("Bob_1", TextColumn::Name), "<untitled>");
  EXPECT_EQ(RowText("Bob_1", TextColumn::Description), "");
  EXPECT_EQ(RowText("Bob_1", TextColumn::UpdateURL), "");
  EXPECT_EQ(RowOfficial("Bob_1"), 0);
  // Passwords are stored upper-cased, so the "pw" that was sent is "PW" in the row.
  EXPECT_TRUE(PasswordIs("Bob_1", "PW"));
  EXPECT_FALSE(PasswordIs("Bob_1", "PX"));

  // The bookmark reaches the new row whatever the cursor did since.
  AddAccount("zed", "x");
  Store().MoveFirst();
  Store().SetBookmark(s.AccountBookmark);
  EXPECT_EQ(Store().GetField(TextColumn::User), "Bob_1");
  EXPECT_TRUE(Console().allow) << "CreateAccount never changes AllowNewAccounts";
}

TEST_P(NewConnectionTest, CreateAccountUserNameRules) {
  Console().allow = true;
  // A name needs 3 to 15 characters after trimming, from letters, digits and underscore. A space
  // inside is refused although IsNameText allows it, and a tab at the end is not trimmed. The
  // accented name is split into two literals because the b after E9 would be read as one more hex
  // digit.
  struct Case {
    std::string user;
    bool accepted;
  } cases[] = {
      {"abc", true},
      {"abcdefghijklmno", true},  // 15
      {"123", true},
      {"_a_", true},
      {"  Zed9  ", true},
      {"ab", false},
      {"abcdefghijklmnop", false},  // 16
      {"Bob 1", false},
      {"Bob-1", false},
      {"  ab  ", false},  // 2 after trimming
      {" ", false},
      {"B\xE9"
       "bob",
       false},  // an accented letter
      {"bob\t", false},
      {"bob.", false},
  };
  for (const Case& c : cases) {
    const long before = Store().RecordCount();
    const int slot = Request(0, Nul({c.user, "secret"}));
    if (c.accepted) {
      EXPECT_EQ(Hex(Wire(slot)), Hex(LoginAccepted("<untitled>", ""))) << "[" << c.user << "]";
      EXPECT_EQ(Store().RecordCount(), before + 1) << c.user;
      // The accepted server leaves again, so the console's list must be empty after the loop.
      R().DropConnection(slot, DropReason::PeerClosed);
    } else {
      ExpectSilentDrop(slot, "[" + c.user + "]");
      EXPECT_EQ(Store().RecordCount(), before) << c.user;
    }
  }
  EXPECT_TRUE(Console().servers.empty());
}

TEST_P(NewConnectionTest, MalformedLoginPayloadsDropWithoutReply) {
  Console().allow = true;
  AddAccount("bob", "secret");
  // In turn: no bytes, no NUL after the user name, an empty user name, an empty password, both
  // empty. The three codes share these rules, and bob exists so that his empty password fails for
  // its form and not for want of an account.
  const std::string payloads[] = {"", "bob", Nul({"", "secret"}), Nul({"bob", ""}), Nul({"", ""})};
  for (int code : {0, 1, 2}) {
    for (const std::string& payload : payloads) {
      const int slot = Request(code, payload);
      ExpectSilentDrop(slot, "code " + std::to_string(code) + " payload " + Hex(payload));
    }
  }
  EXPECT_EQ(Store().RecordCount(), 1);
  EXPECT_TRUE(Console().servers.empty());
}

TEST_P(NewConnectionTest, CreateAccountWhileRegistrationIsClosedIsRefused) {
  Console().allow = false;
  // The tests have a fixed order: a malformed name drops in silence, then a closed registration
  // refuses, and last the lookup reports a taken name. With the flag ahead of the lookup, a closed
  // registry does not tell which names exist.
  ExpectReplyThenDrop(Request(0, Nul({"newname", "pw"})), kRefused, "new name");
  EXPECT_EQ(Store().RecordCount(), 0);
  // The test of the flag comes before the test of the name.
  AddAccount("Taken", "pw");
  ExpectReplyThenDrop(Request(0, Nul({"taken", "pw"})), kRefused, "existing name");
  // An invalid name is dropped without a reply even then.
  ExpectSilentDrop(Request(0, Nul({"a b", "pw"})), "invalid name");
}

TEST_P(NewConnectionTest, CreateAccountForAnExistingNameIsNameTaken) {
  Console().allow = true;
  AddAccount("Taken", "original", "Kept", "as it was", 1, "http://kept");
  // Names match without regard to letter case. The request may come from somebody other than the
  // owner, so the row must come out unchanged, password included.
  for (const char* user : {"Taken", "TAKEN", "taken"}) {
    ExpectReplyThenDrop(Request(0, Nul({user, "other"})), kNameTaken, user);
  }
  EXPECT_EQ(Store().RecordCount(), 1);
  EXPECT_TRUE(PasswordIs("Taken", "ORIGINAL"));
  EXPECT_EQ(RowText("Taken", TextColumn::Name), "Kept");
  EXPECT_EQ(RowOfficial("Taken"), 1);
}

TEST_P(NewConnectionTest, CreateAccountPasswordIsUpperCasedTrimmedAndCut) {
  Console().allow = true;
  // Trimming comes before the cut: the 20 letters lose their spaces and then keep the first 15, up
  // to O. A cut made first would spend two of the 15 places on the leading spaces and store 13
  // letters.
  const int slot = Request(0, Nul({"longpw", "  abcdefghijklmnopqrst  "}));
  EXPECT_EQ(Hex(Wire(slot)), Hex(LoginAccepted("<untitled>", "")));
  EXPECT_TRUE(PasswordIs("longpw", "ABCDEFGHIJKLMNO"));
  EXPECT_FALSE(PasswordIs("longpw", "ABCDEFGHIJKLMNOP"));
  // Takes the account offline, because the right password would otherwise be answered with
  // kAlreadyOnline.
  R().DropConnection(slot, DropReason::PeerClosed);

  // A later Login sends exactly those 15 characters, in any letter case;
  // the 17 it first sent are not cut and do not match.
  ExpectReplyThenDrop(Request(1, Nul({"longpw", "abcdefghijklmnopq"})), kRefused, "17 chars");
  const int again = Request(1, Nul({"LONGPW", "AbCdEfGhIjKlMnO"}));
  EXPECT_EQ(R().Slot(again).Mode, SlotMode::Server);
}

TEST_P(NewConnectionTest, AnEmptyPasswordIsAccepted) {
  Console().allow = true;
  // Three spaces pass the check for an empty field, which looks at the bytes as sent, and are
  // trimmed to nothing afterwards. A password sent with no bytes at all is malformed instead.
  const int slot = Request(0, Nul({"nopass", "   "}));
  EXPECT_EQ(Hex(Wire(slot)), Hex(LoginAccepted("<untitled>", "")));
  EXPECT_TRUE(PasswordIs("nopass", ""));
  EXPECT_FALSE(PasswordIs("nopass", " "));
}

// --- Login ---

TEST_P(NewConnectionTest, LoginLoadsTheSlotFromTheRow) {
  AddAccount("Bob", "secret", "Bob's place", "A fine server", 1, "http://example.org/u");
  // User name and password both differ in case from the row and still match. The slot then keeps
  // the peer's spelling, BOB, while the row keeps Bob.
  const int slot = Request(1, Nul({"BOB", "Secret"}));
  EXPECT_EQ(Hex(Wire(slot)), Hex(LoginAccepted("Bob's place", "A fine server")));
  const ConnectionSlot& s = R().Slot(slot);
  EXPECT_EQ(s.Mode, SlotMode::Server);
  EXPECT_EQ(s.User, "BOB") << "the user name as the peer sent it";
  EXPECT_EQ(s.Name, "Bob's place");
  EXPECT_EQ(s.Description, "A fine server");
  EXPECT_EQ(s.Official, 1);
  EXPECT_EQ(s.UpdateURL, "http://example.org/u");
  EXPECT_EQ(s.AuxByte, 0);
  EXPECT_EQ(Console().servers, std::vector<std::string>{"BOB"});
  // The first 5 bytes are code 4, three letters and a NUL, so list entries carry the peer's
  // spelling too.
  EXPECT_EQ(R().ServerEntry(s).substr(0, 5),
            "\x04"
            "BOB\0"s);
  Store().MoveFirst();
  Store().SetBookmark(s.AccountBookmark);
  EXPECT_EQ(Store().GetField(TextColumn::User), "Bob");
  // The row itself is not changed.
  EXPECT_TRUE(PasswordIs("Bob", "SECRET"));
  EXPECT_EQ(RowText("Bob", TextColumn::Name), "Bob's place");
}

TEST_P(NewConnectionTest, LoginFailures) {
  AddAccount("Bob", "secret");
  // A missing account and a wrong password get the same reply, so a peer cannot tell from it which
  // of the two was wrong.
  ExpectReplyThenDrop(Request(1, Nul({"nobody", "secret"})), kRefused, "no account");
  ExpectReplyThenDrop(Request(1, Nul({"Bob", "wrong"})), kRefused, "wrong password");
  // CreateAccount trims the user name but Login does not, so a leading space makes it an unknown
  // name.
  ExpectReplyThenDrop(Request(1, Nul({" Bob", "secret"})), kRefused, "the name is not trimmed");
  ExpectReplyThenDrop(Request(1, Nul({"Bob", "secre"})), kRefused, "a prefix of the password");
  EXPECT_TRUE(Console().servers.empty());
  EXPECT_EQ(R().FindServerSlot("Bob"), 0);
}

TEST_P(NewConnectionTest, ASecondLoginOfAnAccountOnlineIsAlreadyOnline) {
  AddAccount("Bob", "secret");
  const int first = LoginExisting("Bob");
  // The online check ignores letter case like the account lookup does; otherwise bOB and Bob could
  // be online together on one account.
  ExpectReplyThenDrop(Request(1, Nul({"bOB", "secret"})), kAlreadyOnline, "second login");
  // The password is tested first.
  ExpectReplyThenDrop(Request(1, Nul({"bob", "wrong"})), kRefused, "wrong password");
  // The server already online must not notice the attempts: same slot, same spelling, nothing on
  // its wire and one entry in the console's list.
  EXPECT_TRUE(Open(first));
  EXPECT_EQ(R().Slot(first).User, "Bob");
  EXPECT_EQ(Wire(first), "");
  EXPECT_EQ(Console().servers, std::vector<std::string>{"Bob"});
  // Once the first has left, the account may log in again.
  R().DropConnection(first, DropReason::PeerClosed);
  const int again = Request(1, Nul({"bob", "secret"}));
  EXPECT_EQ(R().Slot(again).Mode, SlotMode::Server);
}

TEST_P(NewConnectionTest, LoginPasswordAroundSpaces) {
  AddAccount("Bob", "secret");
  // Here the editions part: the first trims the password of a Login, the second compares it as
  // sent. CreateAccount trims in both, so in the second a peer that signs up with spaces around
  // its password must log in without them.
  const int slot = Request(1, Nul({"Bob", " secret "}));
  if (First()) {
    EXPECT_EQ(Hex(Wire(slot)), Hex(LoginAccepted("<untitled>", "")));
    EXPECT_TRUE(Open(slot));
  } else {
    // The second edition takes the password as sent: spaces and all.
    ExpectReplyThenDrop(slot, kRefused, "spaces around the password");
  }
}

// --- OperatorLogin ---

TEST_P(NewConnectionTest, OperatorLoginAcceptsTheCredentialsInAnyCase) {
  for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
           {"ADMIN", "SECRET"}, {"admin", "secret"}, {"Admin", "sEcReT"}}) {
    const int slot = Request(2, Nul({user, password}));
    // Length 1 and code 5, with no payload. An operator has no account here, so User stays empty
    // and the console's list of servers does not change.
    EXPECT_EQ(Hex(Wire(slot)), "00 01 05") << user << "/" << password;
    EXPECT_EQ(R().Slot(slot).Mode, SlotMode::Operator);
    EXPECT_EQ(R().Slot(slot).User, "");
  }
  EXPECT_TRUE(Console().servers.empty());
}

TEST_P(NewConnectionTest, OperatorLoginFailuresDropWithoutReply) {
  // Each pair is one step from the right one: a character too many or too few, a space, or
  // something after the password. A third field is not ignored, in either edition.
  const std::string payloads[] = {
      Nul({"ADMINX", "SECRET"}),     Nul({"ADMI", "SECRET"}),      Nul({"ADMIN ", "SECRET"}),
      Nul({"ADMIN", "SECRETX"}),     Nul({"ADMIN", "SECRE"}),      Nul({"ADMIN", "SECRET "}),
      Nul({"ADMIN", " SECRET"}),     Nul({"ADMIN", "SECRET", ""}),  // a NUL after the password
      Nul({"ADMIN", "SECRET", "x"}),
  };
  for (const std::string& payload : payloads) ExpectSilentDrop(Request(2, payload), Hex(payload));
}

TEST_P(NewConnectionTest, WithoutCredentialsEveryOperatorLoginFails) {
  // With credentials unset there is nothing to match, and two empty fields must not count as a
  // match either.
  Rebuild(kDefaultStart, nullptr, OperatorCredentials());
  ExpectSilentDrop(Request(2, Nul({"ADMIN", "SECRET"})), "unset credentials");
  ExpectSilentDrop(Request(2, Nul({"", ""})), "empty fields");
}

// --- ServerEntry ---

TEST_P(NewConnectionTest, ServerEntryBytes) {
  // This slot is built by hand and is not in the table: ServerEntry works from the slot it is
  // given.
  ConnectionSlot s;
  s.User = "bob";
  s.Address = "192.0.2.10";
  s.PlayerCount = 12;
  s.Name = "Bob's";
  s.Official = 1;
  s.Description = "desc";
  s.UpdateURL = "http://u";
  s.AuxByte = 'Q';
  // The fields are user, address, player count with name, official mark with description, and
  // UpdateURL, with a NUL between them and none at the end. The first edition adds a NUL and
  // AuxByte, so its entry is two bytes longer.
  const std::string common =
      "\x04"
      "bob\0"
      "192.0.2.10\0"
      "[12] Bob's\0"
      "Official Server: desc\0"
      "http://u"s;
  EXPECT_EQ(Hex(R().ServerEntry(s)), Hex(First() ? common + "\0Q"s : common));

  // Empty fields keep their separators, so a reader can still count the fields. With AuxByte 0 the
  // first edition adds two zero bytes, the separator and the value itself.
  s.PlayerCount = 0;
  s.Official = 0;
  s.AuxByte = 0;
  s.Name = "";
  s.Description = "";
  s.UpdateURL = "";
  const std::string bare =
      "\x04"
      "bob\0"
      "192.0.2.10\0"
      "[0] \0"
      "Unofficial Server: \0"s;
  EXPECT_EQ(Hex(R().ServerEntry(s)), Hex(First() ? bare + "\0\0"s : bare));

  s.PlayerCount = 255;
  s.Official = 2;  // any non-zero value is official
  const std::string high =
      "\x04"
      "bob\0"
      "192.0.2.10\0"
      "[255] \0"
      "Official Server: \0"s;
  EXPECT_EQ(Hex(R().ServerEntry(s)), Hex(First() ? high + "\0\0"s : high));
}

// --- ListServers ---

TEST_P(NewConnectionTest, ListServersPayloadAndEmptyTable) {
  // The payload must be exactly one byte, the slot from which the list starts.
  ExpectSilentDrop(Request(3, ""), "empty payload");
  ExpectSilentDrop(Request(3, Bytes({1, 1})), "two bytes");
  ExpectSilentDrop(Request(3, Bytes({1})), "no game server online");
  // Start 0: nothing, and the connection stays.
  const int idle = Request(3, Bytes({0}));
  EXPECT_TRUE(Open(idle));
  EXPECT_EQ(Wire(idle), "");
  // Servers only below the start slot count as none.
  const int bob = LoginServer("bob");
  ExpectSilentDrop(Request(3, Bytes({bob + 1})), "no server from the start on");
  const int from255 = Request(3, Bytes({255}));
  ExpectSilentDrop(from255, "start 255");
}

// Servers in slots 2 (official), 5, 7 (official) and 9.
class ListOrderTest : public NewConnectionTest {
 protected:
  // Idle connections fill the gaps, so the servers land in slots 2, 5, 7 and 9 and the client in
  // 10. The expected entries are built from the setup values and not by ServerEntry, so an error
  // there would not be repeated in them.
  void SetUp() override {
    Console().allow = true;
    struct Setup {
      int slot;
      std::string user;
      std::uint8_t official;
      int players;
      std::string aux;
    } setups[] = {{2, "Two", 1, 20, "t"},
                  {5, "five", 0, 5, ""},
                  {7, "SEVEN", 1, 0, "s"},
                  {9, "nine", 0, 255, "n"}};
    for (const Setup& setup : setups) {
      while (R().FindFreeSlot() < setup.slot) Connect("198.51.100.1");
      const std::string address = "192.0.2." + std::to_string(setup.slot);
      AddAccount(setup.user, "pw", "Server " + setup.user, "About " + setup.user, setup.official,
                 "http://" + setup.user);
      const int slot = Connect(address);
      ASSERT_EQ(slot, setup.slot);
      // In the first edition the third field sets AuxByte. In the second it would become part of
      // the password, and the login would fail.
      const std::string payload = First() && !setup.aux.empty() ? Nul({setup.user, "pw", setup.aux})
                                                                : Nul({setup.user, "pw"});
      Deliver(slot, F(1, payload));
      ASSERT_EQ(R().Slot(slot).Mode, SlotMode::Server);
      // A login starts with a count of 0, so slot 7 need not send one. 255 is the largest value
      // the single byte can hold.
      if (setup.players != 0) Deliver(slot, F(7, Bytes({setup.players})));
      Wire(slot);
      EntryFields e;
      e.user = setup.user;
      e.address = address;
      e.players = setup.players;
      e.name = "Server " + setup.user;
      e.official = setup.official != 0;
      e.description = "About " + setup.user;
      e.updateUrl = "http://" + setup.user;
      // AuxByte is upper-cased on login, so t is expected as T. The sum works for the letters a to
      // z, which are what the setup uses.
      e.aux = setup.aux.empty() ? 0 : static_cast<std::uint8_t>(setup.aux[0] - 'a' + 'A');
      entry[setup.slot] = Framed(ExpectedEntry(Edition(), e));
    }
    client = Connect();
    ASSERT_EQ(client, 10);
  }
  std::map<int, std::string> entry;
  int client = 0;
};

TEST_P(ListOrderTest, OfficialServersFirstInTheFirstEditionPlainSlotOrderInTheSecond) {
  const int sendsBefore = SocketState(client).sendCalls;
  Deliver(client, F(3, Bytes({1})));
  // In the first edition each official server found goes to the very front, so slot 7 comes ahead
  // of slot 2, and the others follow in slot order. In the second the official mark does not
  // affect the order.
  const std::string expected = First() ? entry[7] + entry[2] + entry[5] + entry[9] + kListEnd
                                       : entry[2] + entry[5] + entry[7] + entry[9] + kListEnd;
  EXPECT_EQ(Hex(Wire(client)), Hex(expected));
  EXPECT_EQ(SocketState(client).sendCalls, sendsBefore + 1) << "the reply goes out in one send";
  EXPECT_EQ(R().Slot(client).Mode, SlotMode::New);
  EXPECT_TRUE(Open(client));

  // The client may ask again, from any slot.
  Deliver(client, F(3, Bytes({6})));
  // Slot 6 holds an idle connection, so the list begins with the next server, in slot 7. The start
  // slot itself counts, as the request from slot 2 shows.
  EXPECT_EQ(Hex(Wire(client)), Hex(entry[7] + entry[9] + kListEnd));
  Deliver(client, F(3, Bytes({8})));
  EXPECT_EQ(Hex(Wire(client)), Hex(entry[9] + kListEnd));
  Deliver(client, F(3, Bytes({2})));
  EXPECT_EQ(Hex(Wire(client)), Hex(First() ? entry[7] + entry[2] + entry[5] + entry[9] + kListEnd
                                           : entry[2] + entry[5] + entry[7] + entry[9] + kListEnd));
}

TEST_P(ListOrderTest, EntriesFollowTheSlotsOfServersOnline) {
  R().DropConnection(5, DropReason::PeerClosed);
  Deliver(client, F(3, Bytes({1})));
  EXPECT_EQ(Hex(Wire(client)), Hex(First() ? entry[7] + entry[2] + entry[9] + kListEnd
                                           : entry[2] + entry[7] + entry[9] + kListEnd));
}

// Game servers whose framed entries are `size` bytes each, in slots 1 to
// `count`; slot `official` (if any) is official.
class ListPagingTest : public NewConnectionTest {
 protected:
  // The description is made as long as needed to bring the entry to size. The sum relies on user
  // names of 4 characters, so count may be 9 at most, and size must not be below fixed, or the
  // unsigned subtraction would wrap.
  void AddServers(int count, std::size_t size, int official = 0) {
    for (int i = 1; i <= count; ++i) {
      const std::string user = "srv" + std::to_string(i);
      // Framed: 2 + code + "srvN" NUL "192.0.2.1" NUL "[0] <untitled>" NUL
      // "(Un)official Server: " + description NUL (NUL AuxByte).
      const bool isOfficial = i == official;
      // For an unofficial server this is 55 bytes in the first edition and 53 in the second, so a
      // size of 256 takes a description of 201 or 203 characters.
      const std::size_t fixed =
          2 + 1 + 4 + 1 + 9 + 1 + 14 + 1 + (isOfficial ? 17 : 19) + 1 + (First() ? 2 : 0);
      const std::string description(size - fixed, 'd');
      AddAccount(user, "pw", "<untitled>", description, isOfficial ? 1 : 0);
      const int slot = LoginExisting(user, "pw", "192.0.2.1");
      ASSERT_EQ(slot, i);
      EntryFields e{user, "192.0.2.1", 0, "<untitled>", isOfficial, description, "", 0};
      entry[i] = Framed(ExpectedEntry(Edition(), e));
      ASSERT_EQ(entry[i].size(), size);
    }
  }
  std::map<int, std::string> entry;
};

TEST_P(ListPagingTest, AReplyStopsOnce1024BytesAreGathered) {
  // 4 * 256 = 1024 reaches the limit, and reaching it is enough to stop. The closing frame names
  // slot 5, from which the client then asks for the rest.
  AddServers(5, 256);
  const int client = Connect();
  Deliver(client, F(3, Bytes({1})));
  // Four entries make exactly 1024 bytes: the fifth is left out.
  EXPECT_EQ(Hex(Wire(client)), Hex(entry[1] + entry[2] + entry[3] + entry[4] + ListMore(5)));
  Deliver(client, F(3, Bytes({5})));
  EXPECT_EQ(Hex(Wire(client)), Hex(entry[5] + kListEnd));
  EXPECT_TRUE(Open(client));
}

TEST_P(ListPagingTest, TheLimitIsTestedBeforeAnEntryIsAdded) {
  // The size gathered so far is compared, without the entry about to be added: 1020 is below 1024,
  // so the entries grow to 5 * 255 = 1275 bytes. A client must be ready for replies above the
  // limit.
  AddServers(6, 255);
  const int client = Connect();
  Deliver(client, F(3, Bytes({1})));
  // 4 entries are 1020 bytes: a fifth still goes in, the sixth waits.
  EXPECT_EQ(Hex(Wire(client)),
            Hex(entry[1] + entry[2] + entry[3] + entry[4] + entry[5] + ListMore(6)));
}

TEST_P(ListPagingTest, AFullPageWithNoServerLeftEndsTheList) {
  // The page is full after slot 4, but the reply must not send the client on: asking again from
  // slot 5 would find no server and get it dropped.
  AddServers(4, 256);
  const int client = Connect();
  Deliver(client, F(3, Bytes({1})));
  EXPECT_EQ(Hex(Wire(client)), Hex(entry[1] + entry[2] + entry[3] + entry[4] + kListEnd));
}

TEST_P(ListPagingTest, OfficialServersLeadTheirPage) {
  // The page covers slots 1 to 4 in both editions, and in the first the official server in slot 3
  // moves to the front within it. The next start slot is 5 either way.
  AddServers(5, 256, 3);
  const int client = Connect();
  Deliver(client, F(3, Bytes({1})));
  EXPECT_EQ(Hex(Wire(client)), Hex((First() ? entry[3] + entry[1] + entry[2] + entry[4]
                                            : entry[1] + entry[2] + entry[3] + entry[4]) +
                                   ListMore(5)));
}

HALVENPORT_BOTH_EDITIONS(NewConnectionTest);
// Finished replies are kept between requests: every change of what an
// entry shows, or of which slots are game servers, must reach the next
// reply. Each case changes one thing between two lists; the second list
// must show the change and equal a reply built afresh.
TEST_P(ListOrderTest, AKeptReplyFollowsEveryChangeOfTheTable) {
  // The two Mark requests need an operator. It connects after the client, so the servers keep
  // their slots.
  const int op = LoginOperator("198.51.100.9");
  struct Change {
    const char* what;
    bool firstEditionOnly;
    std::function<void()> apply;
  };
  // The changes add up, each starting from the table the one before it left. The two that remove
  // servers come last, because earlier entries still need slots 2 and 7.
  const std::vector<Change> changes = {
      {"SetPlayerCount", false, [&] { Deliver(5, F(7, Bytes({77}))); }},
      {"SetServerInfo", false,
       [&] {
         Deliver(9, F(5, Nul({"Renamed", "New text"})));
       }},
      {"SetAuxByte", true, [&] { Deliver(2, F(8, "z")); }},
      {"MarkOfficial", true,
       [&] {
         Deliver(op, F(10, Nul({"five", "x"})));
       }},
      {"MarkUnofficial", true,
       [&] {
         Deliver(op, F(11, Nul({"SEVEN", "x"})));
       }},
      {"a login", false,
       [&] {
         Console().allow = true;
         const int slot = Connect("192.0.2.99");
         Deliver(slot, F(0, Nul({"newcomer", "pw"})));
         // A failed ASSERT leaves just this lambda, not the test around it.
         ASSERT_EQ(R().Slot(slot).Mode, SlotMode::Server);
       }},
      {"a drop", false, [&] { R().DropConnection(2, DropReason::Console); }},
      {"a close event", false, [&] { R().CloseEvent(7); }},
  };
  for (const Change& change : changes) {
    if (change.firstEditionOnly && !First()) continue;
    SCOPED_TRACE(change.what);
    Deliver(client, F(3, Bytes({1})));
    const std::string before = Wire(client);
    Deliver(client, F(3, Bytes({1})));
    // The second request may be answered from the kept reply and must match the first byte for
    // byte.
    EXPECT_EQ(Hex(Wire(client)), Hex(before)) << "nothing changed";
    change.apply();
    Deliver(client, F(3, Bytes({1})));
    const std::string kept = Wire(client);
    // Tells the registry that the list has changed, so the next reply is built afresh and a stale
    // one sent after the change would differ from it.
    R().ListChanged();
    Deliver(client, F(3, Bytes({1})));
    EXPECT_EQ(Hex(kept), Hex(Wire(client)));
    // Without this check a change that showed nowhere would pass, since both lists would be
    // equally out of date.
    EXPECT_NE(Hex(kept), Hex(before));
  }
  // With every server gone, a kept reply does not hide that the list is
  // empty: the client is dropped.
  for (int slot = 1; slot <= kSlotCount; ++slot) {
    if (R().Slot(slot).Mode == SlotMode::Server) R().DropConnection(slot, DropReason::Console);
  }
  Deliver(client, F(3, Bytes({1})));
  EXPECT_FALSE(R().Slot(client).InUse);
}

// Each suite is instantiated for itself: a fixture derived from NewConnectionTest does not take
// over its editions.
HALVENPORT_BOTH_EDITIONS(ListOrderTest);
HALVENPORT_BOTH_EDITIONS(ListPagingTest);

// --- The first edition's AuxByte and password field ---

using FirstEditionLoginTest = FirstEditionTest;

TEST_F(FirstEditionLoginTest, AuxByteFromTheThirdField) {
  Console().allow = true;
  // AuxByte comes from the first character of the third field, upper-cased: xyz gives X. A field
  // that is absent, empty or begins with a space or NUL gives 0. The FF case shows that
  // upper-casing follows Windows-1252, where the capital is 9F and not 20 hex lower.
  struct Case {
    std::string payload;
    std::uint8_t aux;
  } cases[] = {
      {Nul({"u01", "pw"}), 0},
      {Nul({"u02", "pw", "x"}), 'X'},
      {Nul({"u03", "pw", ""}), 0},  // the second NUL is the last byte
      {Nul({"u04", "pw", " x"}), 0},
      {Nul({"u05", "pw", "xyz"}), 'X'},
      {Nul({"u06", "pw", "5"}), '5'},
      {Nul({"u07", "pw", "\xE9"}), 0xC9},  // é, upper-cased in Windows-1252
      {Nul({"u08", "pw", "\xFF"}), 0x9F},  // ÿ
      {Nul({"u09", "pw", "Q", "rest"}), 'Q'},
      {Nul({"u10", "pw", std::string(1, '\0')}), 0},
  };
  for (const Case& c : cases) {
    const int slot = Connect();
    Deliver(slot, F(0, c.payload));
    EXPECT_EQ(R().Slot(slot).Mode, SlotMode::Server) << Hex(c.payload);
    EXPECT_EQ(R().Slot(slot).AuxByte, c.aux) << Hex(c.payload);
    Wire(slot);
    // The password is the field before the second NUL.
    EXPECT_TRUE(PasswordIs(c.payload.substr(0, 3), "PW")) << Hex(c.payload);
  }
}

TEST_F(FirstEditionLoginTest, LoginTakesAuxByteFromItsThirdField) {
  AddAccount("Bob", "secret");
  const int slot = Connect();
  // The password ends at the second NUL and loses its spaces in this edition, so k is left for
  // AuxByte and the login still matches.
  Deliver(slot, F(1, Nul({"Bob", " secret ", "k"})));
  EXPECT_EQ(Hex(Wire(slot)), Hex(LoginAccepted("<untitled>", "")));
  EXPECT_EQ(R().Slot(slot).AuxByte, 'K');
}

TEST_F(FirstEditionLoginTest, AuxByteOfALoginIsNotLeftFromAnEarlierPeer) {
  AddAccount("Bob", "secret");
  const int first = Connect();
  Deliver(first, F(1, Nul({"Bob", "secret", "k"})));
  R().DropConnection(first, DropReason::PeerClosed);
  const int second = Connect();
  // The test depends on reusing the slot in which AuxByte was K. The second request has no third
  // field, so the old value would show if nothing had cleared it.
  ASSERT_EQ(second, first);
  Deliver(second, F(1, Nul({"Bob", "secret"})));
  EXPECT_EQ(R().Slot(second).AuxByte, 0);
}

// --- The second edition's password field ---

using SecondEditionLoginTest = SecondEditionTest;

TEST_F(SecondEditionLoginTest, ThePasswordIsEverythingAfterTheFirstNul) {
  Console().allow = true;
  const int creator = Connect();
  // The password is pw, a NUL and x, 4 bytes in all, and is upper-cased as a whole. The first
  // edition would read the x as AuxByte.
  Deliver(creator, F(0, Nul({"bob", "pw", "x"})));
  EXPECT_EQ(Hex(Wire(creator)), Hex(LoginAccepted("<untitled>", "")));
  EXPECT_EQ(R().Slot(creator).AuxByte, 0) << "the second edition has no AuxByte";
  EXPECT_TRUE(PasswordIs("bob", Nul({"PW", "X"})));
  EXPECT_FALSE(PasswordIs("bob", "PW"));
  R().DropConnection(creator, DropReason::PeerClosed);

  const int part = Connect();
  // A comparison that stopped at the first NUL inside the stored password would let this login
  // through.
  Deliver(part, F(1, Nul({"bob", "pw"})));
  EXPECT_EQ(Hex(Wire(part)), Hex(kRefused));
  EXPECT_FALSE(R().Slot(part).InUse);

  const int whole = Connect();
  Deliver(whole, F(1, Nul({"BOB", "PW", "x"})));
  EXPECT_EQ(Hex(Wire(whole)), Hex(LoginAccepted("<untitled>", "")));
  EXPECT_EQ(R().Slot(whole).AuxByte, 0);
}

TEST_F(SecondEditionLoginTest, APasswordOfTwentyIsCutToFifteen) {
  Console().allow = true;
  const int creator = Connect();
  // CreateAccount cuts the 20 letters to 15 but Login cuts nothing, so the peer has to send the
  // short form itself; letter case still does not matter.
  Deliver(creator, F(0, Nul({"bob", "abcdefghijklmnopqrst"})));
  EXPECT_TRUE(PasswordIs("bob", "ABCDEFGHIJKLMNO"));
  R().DropConnection(creator, DropReason::PeerClosed);
  const int login = Connect();
  Deliver(login, F(1, Nul({"bob", "aBcDeFgHiJkLmNo"})));
  EXPECT_EQ(R().Slot(login).Mode, SlotMode::Server);
}

}  // namespace
}  // namespace halvenport::test
