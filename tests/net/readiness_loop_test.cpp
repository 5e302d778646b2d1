// The readiness loop on real loopback sockets: stale events of a reused
// descriptor, one receive per read event with the close event after it,
// write interest, the address from the accept, and the close that lets a
// reply reach the peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "net/PosixSockets.h"
#include "net/ReadinessLoop.h"

namespace halvenport {
namespace {

// What the sink was told, in order: "accept", "read 3", "gone 3",
// "write 3".
class RecordingSink : public ReadinessSink {
 public:
  std::vector<std::string> seen;
  // Runs inside each call, before it is recorded.
  std::function<void(const std::string&, int)> onEvent;

  void ListenerReady() override { Record("accept", 0); }
  void Readable(int slot) override { Record("read", slot); }
  void PeerGone(int slot) override { Record("gone", slot); }
  void Writable(int slot) override { Record("write", slot); }

 private:
  void Record(const std::string& kind, int slot) {
    seen.push_back(slot == 0 ? kind : kind + " " + std::to_string(slot));
    if (onEvent) onEvent(kind, slot);
  }
};

bool WaitReadable(int fd, int ms = 2000) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

class ReadinessLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loop.Valid());
    UniqueFd listener = ListenOn(0);
    ASSERT_TRUE(listener.Valid());
    ASSERT_TRUE(SetLingerReset(listener.Get()));
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    ASSERT_TRUE(loop.WatchListener(std::move(listener)));
    loop.SetSink(&sink);
  }

  // A client connection, not yet accepted.
  UniqueFd Dial() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  // A client connection accepted and registered as `slot`; the server's
  // descriptor in `server`.
  UniqueFd Admit(int slot, int* server) {
    UniqueFd client = Dial();
    EXPECT_TRUE(WaitReadable(loop.ListenerFd()));
    *server = loop.Accept();
    EXPECT_GE(*server, 0);
    // Clears the listener's readiness left from the dial, so that the next
    // batch lists descriptors in the order they become ready.
    loop.RunOnce(0);
    EXPECT_TRUE(loop.Register(*server, slot));
    return client;
  }

  static void Send(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // Everything the peer receives until the end: the bytes, and whether the
  // end was a reset rather than an orderly end of stream.
  static std::string ReadToEnd(int fd, bool* reset) {
    std::string got;
    *reset = false;
    for (;;) {
      if (!WaitReadable(fd)) return got + "<timeout>";
      char buffer[256];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      *reset = n < 0 && errno == ECONNRESET;
      return got;
    }
  }

  ReadinessLoop loop;
  RecordingSink sink;
  std::uint16_t port = 0;
};

TEST_F(ReadinessLoopTest, TheAddressComesWithTheAccept) {
  int server = -1;
  UniqueFd client = Admit(1, &server);
  EXPECT_EQ(loop.PeerAddressText(server), "127.0.0.1");
  loop.Close(server);
  EXPECT_EQ(loop.PeerAddressText(server), "");
}

TEST_F(ReadinessLoopTest, OneReceivePerReadEventAndTheEndOfStreamIsTheCloseEventOnce) {
  int server = -1;
  UniqueFd client = Admit(4, &server);
  std::vector<std::size_t> received;
  sink.onEvent = [&](const std::string& kind, int) {
    if (kind != "read") return;
    char buffer[2];  // smaller than what waits: the rest raises another event
    received.push_back(loop.Receive(server, buffer, sizeof buffer));
  };
  Send(client.Get(), "abc");
  ASSERT_TRUE(WaitReadable(server));
  loop.RunOnce(0);
  loop.RunOnce(0);
  EXPECT_EQ(sink.seen, (std::vector<std::string>{"read 4", "read 4"}));
  EXPECT_EQ(received, (std::vector<std::size_t>{2, 1}));

  // The peer closes: the next read event's receive finds the end, and the
  // close event follows it once. The sink closes, as the registry does.
  sink.seen.clear();
  sink.onEvent = [&](const std::string& kind, int) {
    char buffer[16];
    if (kind == "read") received.push_back(loop.Receive(server, buffer, sizeof buffer));
    if (kind == "gone") loop.Close(server);
  };
  client.Reset();
  ASSERT_TRUE(WaitReadable(server));
  for (int i = 0; i < 3; ++i) loop.RunOnce(0);
  EXPECT_EQ(sink.seen, (std::vector<std::string>{"read 4", "gone 4"}));
}

TEST_F(ReadinessLoopTest, AResetIsTheCloseEventToo) {
  int server = -1;
  UniqueFd client = Admit(2, &server);
  sink.onEvent = [&](const std::string& kind, int) {
    char buffer[16];
    if (kind == "read") loop.Receive(server, buffer, sizeof buffer);
    if (kind == "gone") loop.Close(server);
  };
  const linger reset{1, 0};
  ::setsockopt(client.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  client.Reset();
  ASSERT_TRUE(WaitReadable(server));
  for (int i = 0; i < 3; ++i) loop.RunOnce(0);
  EXPECT_EQ(sink.seen, (std::vector<std::string>{"read 2", "gone 2"}));
}

TEST_F(ReadinessLoopTest, WritableEventsOnlyWhileAsked) {
  int server = -1;
  UniqueFd client = Admit(3, &server);
  loop.RunOnce(0);
  EXPECT_TRUE(sink.seen.empty());
  loop.WatchWritable(server, true);
  loop.RunOnce(0);
  loop.RunOnce(0);
  EXPECT_EQ(sink.seen, (std::vector<std::string>{"write 3", "write 3"}));
  loop.WatchWritable(server, false);
  sink.seen.clear();
  loop.RunOnce(0);
  EXPECT_TRUE(sink.seen.empty());
}

// Within one batch: slot 1's event closes slot 2, the listener's event
// accepts a new connection that gets slot 2's descriptor number, and then
// slot 2's own event, queued before its close, comes up. It must not reach
// the newcomer.
TEST_F(ReadinessLoopTest, AStaleEventOfAReusedDescriptorReachesNobody) {
  int first = -1, second = -1;
  UniqueFd a = Admit(1, &first);
  UniqueFd b = Admit(2, &second);
  UniqueFd c;
  int newcomer = -1;
  sink.onEvent = [&](const std::string& kind, int slot) {
    if (kind == "read" && slot == 1) loop.Close(second);
    if (kind == "accept") {
      newcomer = loop.Accept();
      ASSERT_TRUE(loop.Register(newcomer, 3));
    }
  };
  // Ready in this order: slot 1, the listener, slot 2.
  Send(a.Get(), "x");
  ASSERT_TRUE(WaitReadable(first));
  c = Dial();
  ASSERT_TRUE(WaitReadable(loop.ListenerFd()));
  Send(b.Get(), "y");
  ASSERT_TRUE(WaitReadable(second));

  loop.RunOnce(0);
  EXPECT_EQ(newcomer, second) << "the descriptor number was not reused; the case proves nothing";
  EXPECT_EQ(sink.seen, (std::vector<std::string>{"read 1", "accept"}));
}

TEST_F(ReadinessLoopTest, CloseAfterOutputLetsTheReplyThroughEvenWithInputLeftUnread) {
  int server = -1;
  UniqueFd client = Admit(5, &server);
  // The peer's second frame is still unread when the reply goes: a plain
  // close would reset the connection.
  Send(client.Get(), "login");
  Send(client.Get(), "second frame");
  ASSERT_TRUE(WaitReadable(server));
  ASSERT_EQ(loop.Send(server, "\x00\x01\x03", 3), 3);
  loop.CloseAfterOutput(server);
  EXPECT_EQ(loop.DrainingCount(), 1u);

  bool reset = true;
  EXPECT_EQ(ReadToEnd(client.Get(), &reset), std::string("\x00\x01\x03", 3));
  EXPECT_FALSE(reset);
  // The peer closes; the loop reads its end and closes too, and the sink
  // hears nothing of the connection.
  client.Reset();
  for (int i = 0; i < 50 && loop.DrainingCount() != 0; ++i) loop.RunOnce(20);
  EXPECT_EQ(loop.DrainingCount(), 0u);
  EXPECT_TRUE(sink.seen.empty());
}

TEST_F(ReadinessLoopTest, AConnectionRefusedBeforeRegisteringGetsItsReplyAndAnEnd) {
  UniqueFd client = Dial();
  ASSERT_TRUE(WaitReadable(loop.ListenerFd()));
  const int refused = loop.Accept();
  ASSERT_EQ(loop.Send(refused, "\x00\x02\x00\x04", 4), 4);
  loop.CloseAfterOutput(refused);
  bool reset = true;
  EXPECT_EQ(ReadToEnd(client.Get(), &reset), std::string("\x00\x02\x00\x04", 4));
  EXPECT_FALSE(reset);
}

TEST_F(ReadinessLoopTest, APeerThatNeverClosesIsClosedAtTheDeadline) {
  int server = -1;
  UniqueFd client = Admit(6, &server);
  loop.CloseAfterOutput(server);
  // Keeps sending: its input is read and thrown away meanwhile.
  Send(client.Get(), std::string(1000, 'k'));
  loop.RunOnce(0);
  EXPECT_EQ(loop.DrainingCount(), 1u);
  for (int waited = 0;
       waited < ReadinessLoop::kDrainMilliseconds + 2000 && loop.DrainingCount() != 0;
       waited += 50) {
    loop.RunOnce(50);
  }
  EXPECT_EQ(loop.DrainingCount(), 0u);
  EXPECT_TRUE(sink.seen.empty());
}

}  // namespace
}  // namespace halvenport
