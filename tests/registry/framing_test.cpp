// Framing and dispatch: frames cut from the received bytes however they are
// split, the inbound length limit, KeepAlive, the codes each mode accepts,
// and the output queue that keeps every message whole.
#include <functional>
#include <vector>

#include "RegistryFixture.h"

namespace halvenport::test {
namespace {

// An operator whose MessageAllServers frames show up, in order, on the
// wire of a logged-in game server: a frame that is handled is visible.
class FramingTest : public EditionTest {
 protected:
  void SetUp() override {
    server = LoginServer("bob");
    op = LoginOperator();
  }
  // Code 7 from an operator is MessageAllServers. The two-byte length and the code byte come on
  // top of the text, so "hello" makes 8 bytes with a length field of 6.
  static std::string Broadcast(std::string_view text) { return F(7, text); }

  int server = 0;
  int op = 0;
};

// The stream is 8 + 4 = 12 bytes and is cut at each place from 0 to 12, so one half may be empty.
// Wire takes away the bytes it returns, which is why the second call shows just what the second
// half caused.
TEST_P(FramingTest, AFrameSplitAnywhereIsHandledWhenItsLastByteArrives) {
  const std::string first = Broadcast("hello");
  const std::string stream = first + Broadcast("x");
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    Deliver(op, stream.substr(0, cut));
    const std::string seen = Wire(server);
    // Cuts 0 to 7 leave the first frame at least one byte short, so nothing may be handled yet;
    // cuts 8 to 11 complete it but not the second.
    if (cut < first.size()) {
      EXPECT_EQ(seen, "");
    } else if (cut < stream.size()) {
      EXPECT_EQ(Hex(seen), Hex(ServerMessage("hello")));
    } else {
      EXPECT_EQ(Hex(seen), Hex(ServerMessage("hello") + ServerMessage("x")));
    }
    Deliver(op, stream.substr(cut));
    const std::string rest = Wire(server);
    if (cut < first.size()) {
      EXPECT_EQ(Hex(rest), Hex(ServerMessage("hello") + ServerMessage("x")));
    } else if (cut < stream.size()) {
      EXPECT_EQ(Hex(rest), Hex(ServerMessage("x")));
    } else {
      EXPECT_EQ(rest, "");
    }
    // The same connection serves every cut, so a leftover byte here would shift the framing of the
    // next round.
    EXPECT_TRUE(R().Slot(op).InputBuffer.empty());
  }
  EXPECT_TRUE(Open(op));
}

// The two zeros are an empty frame. They wait until the next frame's first byte arrives, itself a
// zero, and must then be skipped without taking that byte with them.
TEST_P(FramingTest, OneByteAtATime) {
  const std::string stream = Broadcast("abc") + Bytes({0, 0}) + Broadcast("d");
  for (char c : stream) Deliver(op, std::string(1, c));
  EXPECT_EQ(Hex(Wire(server)), Hex(ServerMessage("abc") + ServerMessage("d")));
  EXPECT_TRUE(R().Slot(op).InputBuffer.empty());
}

TEST_P(FramingTest, SeveralFramesInOneReadAndAnIncompleteTail) {
  const std::string third = Broadcast("three");
  // The tail is 00 06 07: length and code are known, but five bytes of text are still to come, so
  // the code must not be acted on yet.
  Deliver(op, Broadcast("one") + Broadcast("two") + third.substr(0, 3));
  EXPECT_EQ(Hex(Wire(server)), Hex(ServerMessage("one") + ServerMessage("two")));
  // The two handled frames are gone, and what is kept begins at the unfinished frame's prefix, so
  // the next read can be appended to it.
  EXPECT_EQ(Hex(R().Slot(op).InputBuffer), Hex(third.substr(0, 3)));
  Deliver(op, third.substr(3));
  EXPECT_EQ(Hex(Wire(server)), Hex(ServerMessage("three")));
  EXPECT_TRUE(R().Slot(op).InputBuffer.empty());
}

// Frames are cut once at least three bytes are buffered, a prefix and one more. Two zeros alone
// therefore stay, although they already form a whole empty frame.
TEST_P(FramingTest, TwoBytesStayPendingEvenWhenTheyAnnounceAnEmptyFrame) {
  Deliver(op, Bytes({0, 0}));
  EXPECT_EQ(Hex(R().Slot(op).InputBuffer), "00 00");
  EXPECT_TRUE(Open(op));
  // The third byte makes them an empty frame; processing goes on with it.
  Deliver(op, Broadcast("z"));
  EXPECT_EQ(Hex(Wire(server)), Hex(ServerMessage("z")));
  EXPECT_TRUE(R().Slot(op).InputBuffer.empty());
  // Empty frames between messages are skipped.
  Deliver(op, Bytes({0, 0, 0, 0}) + Broadcast("y") + Bytes({0, 0}) + Broadcast("w"));
  EXPECT_EQ(Hex(Wire(server)), Hex(ServerMessage("y") + ServerMessage("w")));
}

TEST_P(FramingTest, TwoBytesAnnouncingAnOversizeFrameWaitForTheThird) {
  // 0x0200 is 512, one more than the limit, yet the length is not judged until a third byte is
  // there.
  Deliver(op, Bytes({0x02, 0x00}));
  EXPECT_TRUE(Open(op));
  EXPECT_EQ(R().Slot(op).InputBuffer.size(), 2u);
  Deliver(op, Bytes({0x07}));
  EXPECT_FALSE(R().Slot(op).InUse);
  EXPECT_EQ(Wire(op), "");
}

// The length counts the code byte, so the longest text that fits has 510 characters: 1 + 510 =
// 511. One more costs the sender its connection.
TEST_P(FramingTest, Length511IsAcceptedAnd512Drops) {
  const std::string text510(510, 'm');
  Deliver(op, Broadcast(text510));  // length 511: the code and 510 bytes
  EXPECT_EQ(Hex(Wire(server)), Hex(ServerMessage(text510)));
  EXPECT_TRUE(Open(op));

  const std::string text511(511, 'm');
  Deliver(op, Broadcast(text511));
  EXPECT_EQ(Wire(server), "");
  EXPECT_FALSE(R().Slot(op).InUse);
  EXPECT_EQ(Wire(op), "") << "dropped without a reply";
}

// The high byte comes first, so 0x0200 = 512 is the smallest length that starts with two or more,
// and that byte alone shows the limit is passed. 0x80 and 0xFF would slip through if it were read
// as a signed number.
TEST_P(FramingTest, AnyLengthWhoseFirstByteIsTwoOrMoreDropsAtOnce) {
  for (int high : {0x02, 0x03, 0x7F, 0x80, 0xFF}) {
    SCOPED_TRACE("first length byte " + std::to_string(high));
    const int peer = LoginOperator();
    // Only the prefix and one byte: the frame itself never arrives.
    Deliver(peer, Bytes({high, 0x00, 0x07}));
    EXPECT_FALSE(R().Slot(peer).InUse);
    EXPECT_TRUE(Closed(peer));
    // The bytes must go with the connection, or the slot's next peer would start with them in its
    // buffer.
    EXPECT_TRUE(R().Slot(peer).InputBuffer.empty());
  }
  EXPECT_TRUE(Open(op));
}

// Length 1 is the code alone. An operator may send both codes, so the missing payload must neither
// drop it nor send an empty message to the server.
TEST_P(FramingTest, AFrameOfLengthOneCarriesACodeWithAnEmptyPayload) {
  Deliver(op, Bytes({0x00, 0x01, 0x08}));  // code 8: accepted, does nothing
  Deliver(op, Bytes({0x00, 0x01, 0x07}));  // MessageAllServers with no text: ignored
  EXPECT_TRUE(Open(op));
  EXPECT_EQ(Wire(server), "");
  EXPECT_EQ(Wire(op), "");
}

// Frames are handled in order as they are cut, so the one before the bad frame has already reached
// the server when the drop comes; handling must then stop. Code 16 is beyond what an operator may
// send in either edition.
TEST_P(FramingTest, AFrameThatDropsDiscardsEverythingAfterIt) {
  Deliver(op, Broadcast("before") + F(16) + Broadcast("after"));
  EXPECT_EQ(Hex(Wire(server)), Hex(ServerMessage("before")));
  EXPECT_FALSE(R().Slot(op).InUse);
  EXPECT_TRUE(R().Slot(op).InputBuffer.empty());

  // The same for a KeepAlive with a payload and for an oversize length.
  const int op2 = LoginOperator();
  Deliver(op2, Broadcast("a") + F(255, "x") + Broadcast("b"));
  EXPECT_EQ(Hex(Wire(server)), Hex(ServerMessage("a")));
  EXPECT_FALSE(R().Slot(op2).InUse);

  const int op3 = LoginOperator();
  Deliver(op3, Broadcast("c") + Bytes({0x02, 0x00, 0x07}) + Broadcast("d"));
  EXPECT_EQ(Hex(Wire(server)), Hex(ServerMessage("c")));
  EXPECT_FALSE(R().Slot(op3).InUse);

  // Bytes that arrive later for the dropped slot are not read.
  Deliver(op3, Broadcast("late"));
  EXPECT_EQ(Wire(server), "");
}

// The longest frame allowed, 2 + 511 = 513 bytes, comes in three pieces, with even its prefix
// split between two reads. It must be handled whole and the sender kept.
TEST_P(FramingTest, AFrameOverLengthDroppedInAPendingTail) {
  Deliver(op, Broadcast("ok") + Bytes({0x01}));
  EXPECT_EQ(R().Slot(op).InputBuffer.size(), 1u);
  Deliver(op, Bytes({0xFF, 0x07}));  // 0x01FF = 511: still allowed, incomplete
  EXPECT_TRUE(Open(op));
  EXPECT_EQ(R().Slot(op).InputBuffer.size(), 3u);
  Deliver(op, std::string(510, 'q'));
  EXPECT_EQ(Hex(Wire(server)), Hex(ServerMessage("ok") + ServerMessage(std::string(510, 'q'))));
  EXPECT_TRUE(R().Slot(op).InputBuffer.empty());
}

TEST_P(FramingTest, KeepAliveInEveryMode) {
  const int client = Connect();
  for (int slot : {client, op, server}) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    // Two frames in one read show that a KeepAlive is cut from the buffer like other frames and
    // that handling goes on after it, without an answer.
    Deliver(slot, kKeepAlive + kKeepAlive);
    EXPECT_TRUE(Open(slot));
    EXPECT_EQ(Wire(slot), "");
  }
  EXPECT_EQ(Wire(op), "");
  for (int slot : {client, op}) {
    Deliver(slot, F(255, Bytes({0})));
    EXPECT_FALSE(R().Slot(slot).InUse);
    EXPECT_EQ(Wire(slot), "");
  }
  // A game server dropped by its KeepAlive leaves as every server does.
  const int op2 = LoginOperator();
  Deliver(server, F(255, "ping"));
  EXPECT_FALSE(R().Slot(server).InUse);
  EXPECT_EQ(Hex(Wire(op2)), Hex(ServerGone("bob")));
}

// Codes 0 to 3 are the requests of a new connection and 255 is KeepAlive, so 4 to 254 are the
// rest. Each drop frees its slot again, which keeps the loop from filling the table.
TEST_P(FramingTest, CodesANewConnectionMayNotSendDropIt) {
  for (int code = 4; code <= 254; ++code) {
    const int peer = Connect();
    ASSERT_NE(peer, 0);
    Deliver(peer, F(code, "x"));
    EXPECT_FALSE(R().Slot(peer).InUse) << "code " << code;
    EXPECT_EQ(Wire(peer), "") << "code " << code;
  }
  EXPECT_TRUE(Open(op));
}

TEST_P(FramingTest, CodesAnOperatorMayNotSendDropIt) {
  // An operator may send codes 5 to 15 in the first edition and 5 to 9 in the second. This bound
  // must follow if the accepted range changes.
  const int last = First() ? 15 : 9;
  for (int code = 0; code <= 254; ++code) {
    if (code >= 5 && code <= last) continue;
    const int peer = LoginOperator();
    // The payload names a server that is online, so a frame wrongly carried out could show there;
    // the server is checked after the loop.
    Deliver(peer, F(code, Nul({"bob", "x"})));
    EXPECT_FALSE(R().Slot(peer).InUse) << "code " << code;
    EXPECT_EQ(Wire(peer), "") << "code " << code;
  }
  EXPECT_TRUE(Open(server)) << "no operator frame reached the server";
  EXPECT_EQ(Wire(server), "");
}

TEST_P(FramingTest, CodesAGameServerMayNotSendDropIt) {
  // A game server may send 5 to 8 in the first edition and 5 to 7 in the second, code 8 being
  // SetAuxByte.
  const int last = First() ? 8 : 7;
  std::vector<std::string> gone;
  for (int code = 0; code <= 254; ++code) {
    if (code >= 5 && code <= last) continue;
    const std::string user = "srv" + std::to_string(code);
    const int peer = LoginServer(user);
    Deliver(peer, F(code, "x"));
    EXPECT_FALSE(R().Slot(peer).InUse) << "code " << code;
    EXPECT_EQ(Wire(peer), "") << "code " << code;
    gone.push_back(user);
  }
  // The operator's wire is read once, at the end, and must hold the departures in the order of the
  // drops with nothing in between.
  std::string expected;
  for (const std::string& user : gone) expected += ServerGone(user);
  EXPECT_EQ(Hex(Wire(op)), Hex(expected));
}

// A read event sets LastActivity to the current time even when no byte arrives, and the pending
// prefix 00 01 has to survive it.
TEST_P(FramingTest, AReadThatBringsNothingStillCountsAsActivity) {
  const int client = Connect();
  Deliver(client, F(3, "").substr(0, 2));  // a pending prefix
  Clock().Advance(20000);
  ReadNothing(client);
  EXPECT_EQ(R().Slot(client).LastActivity, Clock().Now());
  EXPECT_EQ(R().Slot(client).InputBuffer.size(), 2u);
  EXPECT_TRUE(Open(client));
  // And a read that brings bytes sets it before any frame is handled.
  Clock().Advance(7);
  Deliver(server, F(7, Bytes({3})));
  EXPECT_EQ(R().Slot(server).LastActivity, Clock().Now());
}

TEST_P(FramingTest, AReadEventForADroppedSlotDoesNothing) {
  const int client = Connect();
  // Taken while the connection is up, since the checks below look at this socket after the slot
  // has given it up.
  const SocketHandle socket = SocketOf(client);
  R().CloseEvent(client);
  const int receives = Net().At(socket).receiveCalls;
  Net().Script(socket, Broadcast("stale"));
  R().ReadEvent(client);
  EXPECT_EQ(Net().At(socket).receiveCalls, receives) << "nothing is read from a closed socket";
  EXPECT_FALSE(R().Slot(client).InUse);
  EXPECT_TRUE(R().Slot(client).InputBuffer.empty());
  EXPECT_EQ(R().ConnectedCount(), 2);
}

TEST_P(FramingTest, AtMost2048BytesAreReadPerEvent) {
  // 1000 KeepAlive frames: 3000 bytes waiting at once.
  std::string many;
  for (int i = 0; i < 1000; ++i) many += kKeepAlive;
  Net().Script(SocketOf(op), many);
  // The first event takes 2048 bytes, 682 whole frames and 2 bytes over. The second takes the
  // other 952, which with those 2 make the remaining 318 frames.
  R().ReadEvent(op);
  EXPECT_EQ(SocketState(op).lastCapacity, 2048u);
  EXPECT_EQ(SocketState(op).receiveCalls, 2) << "one receive per read event";
  EXPECT_EQ(R().Slot(op).InputBuffer.size(), 2048u % 3);
  R().ReadEvent(op);
  EXPECT_TRUE(R().Slot(op).InputBuffer.empty());
  EXPECT_TRUE(Open(op));
}

// --- Sending ---

TEST_P(FramingTest, NothingIsSentToASlotNotInUse) {
  const int sendsBefore = SocketState(server).sendCalls;
  R().DropConnection(server, DropReason::PeerClosed);
  Wire(op);
  // SendFrame is given code and payload, SendRaw bytes already framed. Both must check that the
  // slot is in use, as must the call for slot 200, which no peer has taken.
  R().SendFrame(server, "\x04hi");
  R().SendRaw(server, F(4, "hi"));
  R().SendFrame(200, "\x04hi");
  EXPECT_EQ(SocketState(server).sendCalls, sendsBefore);
}

// A new connection sits between the two operators and a server comes before them, so the send has
// to pick its slots by mode.
TEST_P(FramingTest, SendToOperatorsReachesOperatorsOnlyInSlotOrder) {
  const int client = Connect();
  const int op2 = LoginOperator();
  Net().ClearEvents();
  R().SendToOperators("\x06someone");
  EXPECT_EQ(Hex(Wire(op)), Hex(ServerGone("someone")));
  EXPECT_EQ(Hex(Wire(op2)), Hex(ServerGone("someone")));
  EXPECT_EQ(Wire(server), "");
  EXPECT_EQ(Wire(client), "");
  ASSERT_EQ(Net().Events().size(), 2u);
  EXPECT_EQ(Net().Events()[0].socket, SocketOf(op));
  EXPECT_EQ(Net().Events()[1].socket, SocketOf(op2));
}

TEST_P(FramingTest, PartOfAFrameTakenNowTheRestWhenWritableInOrder) {
  // budget is how many bytes the fake socket still takes. The three messages are 43, 33 and 23
  // bytes on the wire, 99 in all; 5 go out now and the other 38 of the first must wait.
  SocketState(server).budget = 5;
  const std::string m1(40, 'a'), m2(30, 'b'), m3(20, 'c');
  Deliver(op, Broadcast(m1));
  EXPECT_EQ(SocketState(server).wire.size(), 5u);
  EXPECT_TRUE(SocketState(server).watchingWritable);
  // Later frames queue behind the rest of the first, even once the socket
  // has room again before its writable event.
  Deliver(op, Broadcast(m2));
  SocketState(server).budget = 10;
  Deliver(op, Broadcast(m3));
  // Whether the new room is used at once or at the next writable event is left open. What counts
  // is that the bytes so far are a prefix of the three messages in order.
  const std::string all = ServerMessage(m1) + ServerMessage(m2) + ServerMessage(m3);
  ASSERT_LE(SocketState(server).wire.size(), all.size());
  EXPECT_EQ(Hex(SocketState(server).wire), Hex(all.substr(0, SocketState(server).wire.size())));

  // A writable event that can take only part of the queue.
  SocketState(server).budget = 17;
  R().WritableEvent(server);
  EXPECT_EQ(Hex(SocketState(server).wire), Hex(all.substr(0, SocketState(server).wire.size())));
  // At most 5 + 10 + 17 = 32 of the 99 bytes can be out by now, so bytes are still queued and the
  // watch must stay on.
  EXPECT_TRUE(SocketState(server).watchingWritable);

  // Without a budget the socket takes everything and the queue empties. The watch has to end then,
  // or writable events could keep coming with nothing to send.
  SocketState(server).budget.reset();
  R().WritableEvent(server);
  EXPECT_EQ(Hex(Wire(server)), Hex(all));
  EXPECT_FALSE(SocketState(server).watchingWritable);
  EXPECT_TRUE(R().Slot(server).Output.empty());

  // With the queue empty, a frame goes straight out again.
  Deliver(op, Broadcast("d"));
  EXPECT_EQ(Hex(Wire(server)), Hex(ServerMessage("d")));
  EXPECT_FALSE(SocketState(server).watchingWritable);
}

TEST_P(FramingTest, AWritableEventWithNothingQueuedStopsWatching) {
  R().WritableEvent(server);
  EXPECT_FALSE(SocketState(server).watchingWritable);
  EXPECT_EQ(Wire(server), "");
  R().WritableEvent(77);  // a free slot
}

TEST_P(FramingTest, APeerWhoseQueuePasses64KiBIsDropped) {
  SocketState(server).budget = 0;
  // 130 frames of 503 bytes and one of 146: exactly 65536 bytes waiting.
  const std::string text500(500, 't');
  for (int i = 0; i < 130; ++i) Deliver(op, Broadcast(text500));
  // 143 characters and 3 bytes of framing make 146, and 130 * 503 + 146 = 65536. The limit has to
  // be passed, not just reached, so the 4 bytes of the next message are what drop the server.
  Deliver(op, Broadcast(std::string(143, 'u')));
  EXPECT_EQ(R().Slot(server).Output.size(), 65536u);
  EXPECT_TRUE(Open(server)) << "64 KiB exactly is still kept";
  Deliver(op, Broadcast("v"));
  EXPECT_FALSE(R().Slot(server).InUse);
  EXPECT_TRUE(Closed(server));
  EXPECT_TRUE(R().Slot(server).Output.empty());
  EXPECT_EQ(Hex(Wire(op)), Hex(ServerGone("bob")));
  EXPECT_TRUE(Open(op)) << "the sender is not touched";
}

TEST_P(FramingTest, AQueueDoesNotOutliveItsConnection) {
  // 3 of the 53 bytes go out and 50 stay queued when the connection closes. The next peer gets the
  // same slot, so a queue not cleared by then would go to it at its first writable event.
  SocketState(server).budget = 3;
  Deliver(op, Broadcast(std::string(50, 'z')));
  ASSERT_FALSE(R().Slot(server).Output.empty());
  R().CloseEvent(server);
  Wire(op);
  const int next = Connect();
  ASSERT_EQ(next, server);
  R().WritableEvent(next);
  EXPECT_EQ(Wire(next), "") << "the new peer gets none of the old peer's bytes";
}

// A failed send leaves the slot in use, so the close event that follows finds a live server and
// reports its departure in the usual way.
TEST_P(FramingTest, ASendErrorIsNotFatal) {
  SocketState(server).failSends = true;
  Deliver(op, Broadcast("lost"));
  EXPECT_TRUE(R().Slot(server).InUse) << "the close event will follow";
  R().CloseEvent(server);
  EXPECT_EQ(Hex(Wire(op)), Hex(ServerGone("bob")));
}

// A reply that precedes a drop must reach the peer: those drops close the
// socket after its output; every other drop closes it at once.
TEST_P(FramingTest, OnlyADropThatFollowsAReplyClosesAfterTheOutput) {
  AddAccount("carol", "pw");
  // bytes is a function so that it runs inside the loop, after the flag for new accounts is reset:
  // the case of a taken name turns it on just before sending. An empty reply marks a silent drop.
  struct Case {
    const char* what;
    std::function<std::string()> bytes;  // sent by a new connection
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"Login, no account",
       [] {
         return F(1, Nul({"nobody", "pw"}));
       },
       kRefused},
      {"Login, wrong password",
       [] {
         return F(1, Nul({"carol", "bad"}));
       },
       kRefused},
      {"Login, already online",
       [] {
         return F(1, Nul({"bob", "secret"}));
       },
       kAlreadyOnline},
      {"Login and a second frame",
       [] {
         return F(1, Nul({"carol", "bad"})) + F(7, "x");
       },
       kRefused},
      {"CreateAccount, closed",
       [] {
         return F(0, Nul({"dave", "pw"}));
       },
       kRefused},
      {"CreateAccount, taken",
       [this] {
         Console().allow = true;
         return F(0, Nul({"carol", "pw"}));
       },
       kNameTaken},
      {"malformed Login", [] { return F(1, "carol"); }, ""},
      {"wrong operator password",
       [] {
         return F(2, Nul({kOperatorUser, "no"}));
       },
       ""},
      {"unknown code", [] { return F(9); }, ""},
      {"KeepAlive with a payload", [] { return F(255, "x"); }, ""},
      {"an empty list", [] { return F(3, Bytes({200})); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Console().allow = false;
    const int slot = Connect("203.0.113.5");
    Deliver(slot, c.bytes());
    EXPECT_FALSE(R().Slot(slot).InUse);
    EXPECT_EQ(Hex(Wire(slot)), Hex(c.reply));
    EXPECT_TRUE(Closed(slot));
    // Closing at once could lose a reply that is still queued, so the kind of close must match the
    // presence of a reply exactly.
    EXPECT_EQ(SocketState(slot).closedAfterOutput, !c.reply.empty());
    // The slot is free at once, for the next connection.
    EXPECT_EQ(R().FindFreeSlot(), slot);
  }

  // A connection refused for want of a slot gets its reply the same way.
  FillTable();
  Net().QueueAccept("203.0.113.6");
  R().AdmitConnection();
  FakeSocketLayer::Socket& refused = Net().At(Net().LastAccepted());
  EXPECT_EQ(Hex(refused.wire), Hex(kRegistryFull));
  EXPECT_TRUE(refused.closedAfterOutput);

  // A slot admitted after a reply-and-drop starts with a plain close again.
  R().DropConnection(1, DropReason::Console);
  // In a full table the slot just dropped is the one free place, so this connection takes it.
  const int next = Connect();
  R().DropConnection(next, DropReason::Console);
  EXPECT_FALSE(SocketState(next).closedAfterOutput);
}

// A TEST_P suite runs only once it is instantiated; this runs the tests above for both editions,
// which First() tells apart.
HALVENPORT_BOTH_EDITIONS(FramingTest);

}  // namespace
}  // namespace halvenport::test
