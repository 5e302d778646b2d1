// Registered-server commands: SetServerInfo, SetPassword, SetPlayerCount
// and, in the first edition, SetAuxByte.
#include "RegistryFixture.h"

namespace halvenport::test {
namespace {

// Sends registered-server commands as frames and checks where their effect shows: the connection's
// slot, the account row, the entry a game client is listed, and what operators receive. SetUp logs
// bob in before the operator, so later operator output comes from the test itself. Wire hands over
// what was sent since its last call, so earlier output has to be taken before a notice is compared
// exactly. Where a request must cost the server its connection, ExpectDropped checks the freed
// slot, the silence towards the server and the one ServerGone. Code 8 has fixtures of its own,
// because the editions treat it differently.
class ServerTest : public EditionTest {
 protected:
  void SetUp() override {
    server = LoginServer("bob", "secret");
    op = LoginOperator();
  }
  // The entry a game client sees for bob now.
  std::string ListedEntry() {
    // A fresh connection has to ask, because a logged-in server that requests the list is dropped.
    const int client = Connect();
    Deliver(client, F(3, Bytes({1})));
    std::string reply = Wire(client);
    R().DropConnection(client, DropReason::PeerClosed);
    // Two bytes precede the entry and the four-byte list end follows it, so under 6 bytes the
    // unsigned length below would wrap round. Such a reply is returned whole and fails the
    // caller's comparison.
    if (reply.size() < 6) return reply;
    return reply.substr(2, reply.size() - 2 - kListEnd.size());
  }
  void ExpectDropped(const std::string& what) {
    EXPECT_FALSE(R().Slot(server).InUse) << what;
    EXPECT_EQ(Wire(server), "") << what;
    EXPECT_EQ(Hex(Wire(op)), Hex(ServerGone("bob"))) << what;
  }
  int server = 0;
  int op = 0;
};

TEST_P(ServerTest, SetServerInfoTrimsAndWritesSlotAndRow) {
  Deliver(server, F(5, Nul({"  My Server  ", "  A fine place  "})));
  EXPECT_TRUE(Open(server));
  EXPECT_EQ(Wire(server), "") << "no reply";
  EXPECT_EQ(R().Slot(server).Name, "My Server");
  EXPECT_EQ(R().Slot(server).Description, "A fine place");
  EXPECT_EQ(RowText("bob", TextColumn::Name), "My Server");
  EXPECT_EQ(RowText("bob", TextColumn::Description), "A fine place");
  EXPECT_EQ(Hex(ListedEntry()), Hex(ExpectedEntry(Edition(), {"bob", "192.0.2.10", 0, "My Server",
                                                              false, "A fine place", "", 0})));

  // The next login loads them from the row.
  R().DropConnection(server, DropReason::PeerClosed);
  const int again = Connect();
  Deliver(again, F(1, Nul({"bob", "secret"})));
  EXPECT_EQ(Hex(Wire(again)), Hex(LoginAccepted("My Server", "A fine place")));
  Wire(op);
}

TEST_P(ServerTest, SetServerInfoWithEmptyFields) {
  Deliver(server, F(5, Nul({"", "Only a description"})));
  EXPECT_EQ(R().Slot(server).Name, "");
  EXPECT_EQ(R().Slot(server).Description, "Only a description");
  Deliver(server, F(5, Nul({"Only a name", ""})));
  EXPECT_EQ(R().Slot(server).Name, "Only a name");
  EXPECT_EQ(R().Slot(server).Description, "");
  // Blanks trim to an empty text, which is stored as it is: a cleared name does not fall back to
  // the <untitled> of a new account.
  Deliver(server, F(5, Nul({"   ", "   "})));
  EXPECT_EQ(R().Slot(server).Name, "");
  EXPECT_EQ(RowText("bob", TextColumn::Name), "");
  EXPECT_EQ(RowText("bob", TextColumn::Description), "");
  EXPECT_TRUE(Open(server));
}

TEST_P(ServerTest, SetServerInfoLengthLimitsAfterTrimming) {
  const std::string name50(50, 'n'), desc255(255, 'd');
  // These are 52 and 259 bytes on the wire and meet the limits of 50 and 255 only once trimmed, so
  // measuring first would drop the server.
  Deliver(server, F(5, Nul({" " + name50 + " ", "  " + desc255 + "  "})));
  EXPECT_TRUE(Open(server));
  EXPECT_EQ(R().Slot(server).Name, name50);
  EXPECT_EQ(R().Slot(server).Description, desc255);
  EXPECT_EQ(RowText("bob", TextColumn::Name), name50);
  EXPECT_EQ(RowText("bob", TextColumn::Description), desc255);
}

TEST_P(ServerTest, TheLimitsCountCharactersOfWindows1252) {
  // One byte per character, accented or not, whatever the file holds them as.
  const std::string name50(50, '\xE9'), desc255(255, '\x80');
  // In UTF-8 the same text would take 100 bytes for the name and 765 for the description, so a
  // limit counted on those bytes would refuse it.
  Deliver(server, F(5, Nul({name50, desc255})));
  EXPECT_TRUE(Open(server));
  EXPECT_EQ(Hex(RowText("bob", TextColumn::Name)), Hex(name50));
  EXPECT_EQ(Hex(RowText("bob", TextColumn::Description)), Hex(desc255));
}

TEST_P(ServerTest, AName51LongDropsAndChangesNothing) {
  Deliver(server, F(5, Nul({"Before", "before"})));
  Deliver(server, F(5, Nul({std::string(51, 'n'), "d"})));
  ExpectDropped("name of 51");
  EXPECT_EQ(RowText("bob", TextColumn::Name), "Before");
  EXPECT_EQ(RowText("bob", TextColumn::Description), "before");
}

TEST_P(ServerTest, ADescription256LongDropsAndChangesNothing) {
  // The name is valid by itself, yet the row keeps its starting values: both fields must pass
  // before either is written.
  Deliver(server, F(5, Nul({"n", std::string(256, 'd')})));
  ExpectDropped("description of 256");
  EXPECT_EQ(RowText("bob", TextColumn::Name), "<untitled>");
  EXPECT_EQ(RowText("bob", TextColumn::Description), "");
}

TEST_P(ServerTest, SetServerInfoWithoutNulDrops) {
  Deliver(server, F(5, "no separator"));
  ExpectDropped("no NUL");
  EXPECT_EQ(RowText("bob", TextColumn::Name), "<untitled>");
}

TEST_P(ServerTest, SetServerInfoWithAnEmptyPayloadDrops) {
  Deliver(server, F(5, ""));
  ExpectDropped("empty payload");
}

TEST_P(ServerTest, AnEmbeddedNulInTheDescriptionIsStoredAndRelayed) {
  const std::string description = Nul({"first", "second"});
  // Only the first NUL separates: the payload splits into Name and a description of 12 bytes, 5 +
  // 1 + 6.
  Deliver(server, F(5, Nul({"Name", "first", "second"})));
  EXPECT_EQ(Hex(R().Slot(server).Description), Hex(description));
  EXPECT_EQ(Hex(RowText("bob", TextColumn::Description)), Hex(description));
  EXPECT_EQ(
      Hex(ListedEntry()),
      Hex(ExpectedEntry(Edition(), {"bob", "192.0.2.10", 0, "Name", false, description, "", 0})));
}

TEST_P(ServerTest, SetServerInfoKeepsWindows1252BytesUnchanged) {
  // 0x81 and 0x9D have no character assigned in Windows-1252, so any conversion on the way to the
  // row must still bring them back as the same bytes.
  const std::string name = "Caf\xE9 \x80\x81\x9D\xFF";
  Deliver(server, F(5, Nul({name, "\x93quoted\x94"})));
  EXPECT_EQ(Hex(RowText("bob", TextColumn::Name)), Hex(name));
  EXPECT_EQ(Hex(R().Slot(server).Name), Hex(name));
  EXPECT_EQ(Hex(RowText("bob", TextColumn::Description)), Hex("\x93quoted\x94"));
}

TEST_P(ServerTest, SetPasswordLengthRules) {
  // 2 and 16 bytes: ignored, the connection kept, the password as it was.
  for (const std::string& payload : {std::string("ab"), std::string(16, 'p')}) {
    // Lengths from 3 to 15 are taken. Others are ignored, unlike a bad SetServerInfo, which costs
    // the connection. PasswordIs is asked in capitals because letter case is folded upwards.
    Deliver(server, F(6, payload));
    EXPECT_TRUE(Open(server)) << payload.size();
    EXPECT_TRUE(PasswordIs("bob", "SECRET")) << payload.size();
  }
  Deliver(server, F(6, ""));
  EXPECT_TRUE(Open(server));
  EXPECT_TRUE(PasswordIs("bob", "SECRET"));

  Deliver(server, F(6, "abc"));
  EXPECT_TRUE(PasswordIs("bob", "ABC"));
  EXPECT_FALSE(PasswordIs("bob", "SECRET"));
  Deliver(server, F(6, "fifteen_chars_x"));
  EXPECT_TRUE(PasswordIs("bob", "FIFTEEN_CHARS_X"));
  EXPECT_TRUE(Open(server));
  EXPECT_EQ(Wire(server), "");

  // A later login uses it, in any letter case.
  R().DropConnection(server, DropReason::PeerClosed);
  const int again = Connect();
  Deliver(again, F(1, Nul({"bob", "Fifteen_Chars_X"})));
  EXPECT_EQ(R().Slot(again).Mode, SlotMode::Server);
}

TEST_P(ServerTest, APasswordWithSpacesOrNulIsTakenWhole) {
  Deliver(server, F(6, " abc"));
  EXPECT_TRUE(PasswordIs("bob", " ABC"));
  EXPECT_FALSE(PasswordIs("bob", "ABC"));
  R().DropConnection(server, DropReason::PeerClosed);
  Wire(op);
  // The first edition trims what a Login sends, so this password can never
  // be matched there; the second takes the password as sent.
  const int login = Connect();
  Deliver(login, F(1, Nul({"bob", " abc"})));
  EXPECT_EQ(R().Slot(login).InUse, !First());
  if (!First()) {
    // Three bytes with a NUL in the middle meet the minimum length. Login splits at the first NUL
    // only, so the later payload still gives user bob and the whole password.
    Deliver(login, F(6, Nul({"a", "c"})));
    EXPECT_TRUE(PasswordIs("bob", Nul({"A", "C"})));
    R().DropConnection(login, DropReason::PeerClosed);
    const int nul = Connect();
    Deliver(nul, F(1, Nul({"bob", "a", "c"})));
    EXPECT_EQ(R().Slot(nul).Mode, SlotMode::Server);
  }
  Wire(op);
}

TEST_P(ServerTest, SetPlayerCount) {
  // 0xFF must read as 255, not as -1 from a signed char.
  Deliver(server, F(7, Bytes({0xFF})));
  EXPECT_EQ(R().Slot(server).PlayerCount, 255);
  EXPECT_EQ(
      Hex(ListedEntry()),
      Hex(ExpectedEntry(Edition(), {"bob", "192.0.2.10", 255, "<untitled>", false, "", "", 0})));
  Deliver(server, F(7, Bytes({0})));
  EXPECT_EQ(R().Slot(server).PlayerCount, 0);
  Deliver(server, F(7, Bytes({'a'})));
  EXPECT_EQ(R().Slot(server).PlayerCount, 'a') << "no upper-casing";
  EXPECT_TRUE(Open(server));
  EXPECT_EQ(RowText("bob", TextColumn::Name), "<untitled>");
}

TEST_P(ServerTest, SetPlayerCountWithAnEmptyPayloadDrops) {
  Deliver(server, F(7, Bytes({4})));
  Deliver(server, F(7, ""));
  ExpectDropped("empty");
  // The slot is already free here, but dropping leaves its count in place; the 4 shows that the
  // empty request was refused before the field was touched.
  EXPECT_EQ(R().Slot(server).PlayerCount, 4) << "the field is unchanged";
}

TEST_P(ServerTest, SetPlayerCountWithTwoBytesDrops) {
  Deliver(server, F(7, Bytes({1, 2})));
  ExpectDropped("two bytes");
}

TEST_P(ServerTest, RequestsOfNewConnectionsDropAServer) {
  // Code 3 is valid from a connection that has not logged in; what drops bob is the mode of his
  // slot.
  Deliver(server, F(3, Bytes({1})));
  ExpectDropped("ListServers");
}

HALVENPORT_BOTH_EDITIONS(ServerTest);

// --- SetAuxByte exists in the first edition only ---

class FirstEditionServerTest : public FirstEditionTest {
 protected:
  // Code 0 creates the account, which the console has to allow. Its third field, z, gives the
  // starting AuxByte, upper-cased to Z.
  void SetUp() override {
    Console().allow = true;
    server = Connect();
    Deliver(server, F(0, Nul({"bob", "secret", "z"})));
    Wire(server);
    op = LoginOperator();
  }
  int server = 0;
  int op = 0;
};

TEST_F(FirstEditionServerTest, SetAuxByteTakesTheByteAsReceived) {
  ASSERT_EQ(R().Slot(server).AuxByte, 'Z');
  Deliver(server, F(8, "q"));
  EXPECT_EQ(R().Slot(server).AuxByte, 'q');
  Deliver(server, F(8, Bytes({0})));
  EXPECT_EQ(R().Slot(server).AuxByte, 0);
  Deliver(server, F(8, Bytes({0xE9})));
  EXPECT_EQ(R().Slot(server).AuxByte, 0xE9);
  EXPECT_TRUE(Open(server));
  // The byte ends the server's entry.
  const int client = Connect();
  Deliver(client, F(3, Bytes({1})));
  const std::string reply = Wire(client);
  ASSERT_GE(reply.size(), 5u);
  // The list end takes the last four bytes, so the fifth from the end closes the entry. Without
  // the cast, 0xE9 in a signed char would be -23 and not equal 233.
  EXPECT_EQ(static_cast<unsigned char>(reply[reply.size() - 5]), 0xE9);
  EXPECT_EQ(reply[reply.size() - 6], '\0');
}

TEST_F(FirstEditionServerTest, SetAuxByteWithoutExactlyOneByteDrops) {
  Deliver(server, F(8, "ab"));
  EXPECT_FALSE(R().Slot(server).InUse);
  EXPECT_EQ(Hex(Wire(op)), Hex(ServerGone("bob")));
  // The account outlives the connection, so bob can log in again. The first ServerGone was read
  // above, which leaves only the second for the last comparison.
  const int other = LoginExisting("bob");
  Deliver(other, F(8, ""));
  EXPECT_FALSE(R().Slot(other).InUse);
  EXPECT_EQ(Hex(Wire(op)), Hex(ServerGone("bob")));
}

using SecondEditionServerTest = SecondEditionTest;

TEST_F(SecondEditionServerTest, CodeEightDropsTheServerAndOperatorsAreTold) {
  const int server = LoginServer("bob");
  const int op = LoginOperator();
  const int op2 = LoginOperator();
  // Both frames arrive in one delivery. The drop at code 8 must also stop the rest of the input
  // from being handled, or the row would be renamed to late.
  Deliver(server, F(8, "q") + F(5, Nul({"late", "late"})));
  EXPECT_FALSE(R().Slot(server).InUse);
  EXPECT_EQ(Wire(server), "");
  EXPECT_EQ(Hex(Wire(op)), Hex(ServerGone("bob")));
  EXPECT_EQ(Hex(Wire(op2)), Hex(ServerGone("bob")));
  EXPECT_EQ(RowText("bob", TextColumn::Name), "<untitled>");
  EXPECT_EQ(R().Slot(server).AuxByte, 0);
}

}  // namespace
}  // namespace halvenport::test
