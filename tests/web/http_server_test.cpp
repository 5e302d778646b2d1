// The HTTP server: how it reads a request head, and the limits it holds a
// peer to, over real loopback sockets with a server on port 0.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "net/UniqueFd.h"
#include "web/HttpServer.h"

namespace halvenport::web {
namespace {

using namespace std::chrono_literals;

// Checks the HTTP server from the inside out: parsing a request head from a string, serializing a
// response, then a running server reached through real sockets. The live fixture starts a server
// on a port the system picks, with a handler that counts its calls and echoes the path. Its tests
// send raw bytes and read until the server closes, since a response ends its connection. The call
// count tells whether a request reached the handler or was refused before it.
TEST(ParseRequestHeadTest, Cases) {
  const HttpLimits limits;
  // Incomplete means the blank line that ends the head has not come yet. Bare \n line ends and one
  // empty line before the request are accepted. HTTP/2.0 is well formed but unsupported, while
  // HTTX is malformed. POST parses as Complete, because refusing a method is left to the live
  // server, which answers 405.
  struct Case {
    std::string bytes;
    ParseStatus status;
    std::string method;
    std::string path;
    std::string query;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", ParseStatus::Complete, "GET", "/", ""},
      {"HEAD /metrics HTTP/1.0\r\n\r\n", ParseStatus::Complete, "HEAD", "/metrics", ""},
      {"GET /servers.json?x=1&y HTTP/1.1\n\n", ParseStatus::Complete, "GET", "/servers.json",
       "x=1&y"},
      {"\r\nGET /healthz HTTP/1.1\r\nA: b\r\n\r\n", ParseStatus::Complete, "GET", "/healthz", ""},
      {"POST / HTTP/1.1\r\n\r\n", ParseStatus::Complete, "POST", "/", ""},
      {"GET / HTTP/1.1\r\nHost: x\r\n", ParseStatus::Incomplete, "", "", ""},
      {"GET / HTTP/1.1", ParseStatus::Incomplete, "", "", ""},
      {"", ParseStatus::Incomplete, "", "", ""},
      {"GET / HTTP/2.0\r\n\r\n", ParseStatus::VersionNotSupported, "", "", ""},
      {"GET / HTTX/1.1\r\n\r\n", ParseStatus::BadRequest, "", "", ""},
      {"GET /\r\n\r\n", ParseStatus::BadRequest, "", "", ""},
      {"GET  / HTTP/1.1\r\n\r\n", ParseStatus::BadRequest, "", "", ""},
      {"GET http://host/ HTTP/1.1\r\n\r\n", ParseStatus::BadRequest, "", "", ""},
      {"GET /a\x01 HTTP/1.1\r\n\r\n", ParseStatus::BadRequest, "", "", ""},
      {"G(T / HTTP/1.1\r\n\r\n", ParseStatus::BadRequest, "", "", ""},
      {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", ParseStatus::BadRequest, "", "", ""},
      {"GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", ParseStatus::BadRequest, "", "", ""},
      {"GET / HTTP/1.1\r\nBad name: b\r\n\r\n", ParseStatus::BadRequest, "", "", ""},
  };
  for (const Case& c : cases) {
    const ParseResult result = ParseRequestHead(c.bytes, limits);
    EXPECT_EQ(result.status, c.status) << c.bytes;
    // The request fields are compared only for a complete head; the blanks in the other rows are
    // fillers and not expectations.
    if (c.status == ParseStatus::Complete) {
      EXPECT_EQ(result.request.method, c.method) << c.bytes;
      EXPECT_EQ(result.request.path, c.path) << c.bytes;
      EXPECT_EQ(result.request.query, c.query) << c.bytes;
    }
  }
}

TEST(ParseRequestHeadTest, SizeAndHeaderLimits) {
  HttpLimits limits;
  limits.maxRequestBytes = 100;
  limits.maxHeaderLines = 3;
  const std::string line = "GET / HTTP/1.1\r\n";
  // The request line is 16 bytes and each header 6, so this head is 16 + 18 + 2 = 36 bytes, well
  // under 100. Only the line count is at its limit here, and exactly three lines still pass.
  EXPECT_EQ(ParseRequestHead(line + "A: 1\r\nB: 2\r\nC: 3\r\n\r\n", limits).status,
            ParseStatus::Complete);
  EXPECT_EQ(ParseRequestHead(line + "A: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", limits).status,
            ParseStatus::TooManyHeaders);
  // Unended and past the limit: refused before the end ever comes.
  EXPECT_EQ(ParseRequestHead(line + "X: " + std::string(90, 'x'), limits).status,
            ParseStatus::TooLarge);
  // The same header with its end present: 16 + 3 + 90 + 4 = 113 bytes. Being complete does not
  // excuse a head from the size limit.
  EXPECT_EQ(ParseRequestHead(line + "X: " + std::string(90, 'x') + "\r\n\r\n", limits).status,
            ParseStatus::TooLarge);
  // 16 + 3 + 70 + 4 = 93 bytes, which fits.
  EXPECT_EQ(ParseRequestHead(line + "X: " + std::string(70, 'x') + "\r\n\r\n", limits).status,
            ParseStatus::Complete);
}

TEST(SerializeResponseTest, HeadKeepsTheLengthAndLeavesTheBodyOut) {
  HttpResponse response;
  response.contentType = "application/json";
  response.body = "[]\n";
  response.headers.emplace_back("X-Extra", "1");
  const std::string get = SerializeResponse(response, false);
  const std::string head = SerializeResponse(response, true);
  EXPECT_EQ(get.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(get.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(get.find("\r\nContent-Length: 3\r\n"), std::string::npos);
  EXPECT_NE(get.find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_NE(get.find("\r\nX-Extra: 1\r\n"), std::string::npos);
  // The last seven bytes are the four that end the head and the three of the body, so nothing may
  // follow the body.
  EXPECT_EQ(get.substr(get.size() - 7), "\r\n\r\n[]\n");
  // A HEAD answer is the GET answer minus its body, so it still announces the length 3.
  EXPECT_EQ(head + "[]\n", get);
}

// --- A live server ---

class LiveServerTest : public ::testing::Test {
 protected:
  // Has to run before Connect, which asks the server for its port. A failed ASSERT here leaves
  // only this helper and not the calling test.
  void Start(HttpLimits limits) {
    std::string error;
    server_ = HttpServer::Start(
        "127.0.0.1", 0,
        [this](const HttpRequest& request) {
          // Runs on the server's side while the test waits for its answer, hence the atomic
          // counter.
          ++handled_;
          HttpResponse response;
          response.body = "you asked for " + request.path + "\n";
          return response;
        },
        limits, &error);
    ASSERT_NE(server_, nullptr) << error;
  }

  // Returns once the system has completed the connection, which may be before the server has
  // accepted it. The caller owns the descriptor, and the connection stays open as long as that
  // object holds it.
  UniqueFd Connect() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(server_->Port());
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.Get(), reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    return fd;
  }

  // MSG_NOSIGNAL turns a write to a closed connection into an error the check reports; otherwise
  // SIGPIPE could end the whole test program.
  static void SendAll(int fd, const std::string& bytes) {
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // Everything the server sends until it closes, within `deadline`.
  static std::string ReadToClose(int fd, std::chrono::milliseconds deadline = 10s) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      // Worked out anew each turn, so the deadline covers the whole answer and not each chunk of
      // it.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ADD_FAILURE() << "the server did not close; got: " << out;
        return out;
      }
      pollfd p{fd, POLLIN, 0};
      // A timeout or an interrupted wait goes back to the top, where the deadline check decides
      // whether to give up.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      // Zero is an orderly close. An error such as a reset ends the reading as well, and the
      // caller judges by the bytes that came before it.
      if (got <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(got));
    }
  }

  std::string Exchange(const std::string& request) {
    UniqueFd fd = Connect();
    SendAll(fd.Get(), request);
    return ReadToClose(fd.Get());
  }

  // Without a line end the whole text comes back, so an empty answer gives an empty line and fails
  // the comparison.
  static std::string StatusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
  }

  std::unique_ptr<HttpServer> server_;
  std::atomic<int> handled_{0};
};

TEST_F(LiveServerTest, AnswersGetAndHeadAndRefusesOtherMethods) {
  Start(HttpLimits{});
  const std::string get = Exchange("GET /metrics?x HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(StatusLine(get), "HTTP/1.1 200 OK");
  EXPECT_EQ(get.substr(get.find("\r\n\r\n") + 4), "you asked for /metrics\n");
  const std::string head = Exchange("HEAD /x HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusLine(head), "HTTP/1.1 200 OK");
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
  // "you asked for " is 14 bytes, "/x" 2 and the line end 1, together 17.
  EXPECT_NE(head.find("Content-Length: 17\r\n"), std::string::npos);

  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "TRACE", "CONNECT"}) {
    const std::string refused = Exchange(std::string(method) + " / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StatusLine(refused), "HTTP/1.1 405 Method Not Allowed") << method;
    EXPECT_NE(refused.find("Allow: GET, HEAD\r\n"), std::string::npos) << method;
  }
  EXPECT_EQ(StatusLine(Exchange("GET / HTTP/3.0\r\n\r\n")),
            "HTTP/1.1 505 HTTP Version Not Supported");
  EXPECT_EQ(StatusLine(Exchange("nonsense\r\n\r\n")), "HTTP/1.1 400 Bad Request");
  // Just the GET and the HEAD got to the handler; the six other methods, the unsupported version
  // and the malformed line did not.
  EXPECT_EQ(handled_.load(), 2);
}

TEST_F(LiveServerTest, ARequestWithABodyIsAnsweredAndTheBodyDiscarded) {
  Start(HttpLimits{});
  // The body must be read off: closing a TCP socket with unread input can reset the connection,
  // and the peer could then lose the answer.
  const std::string response =
      Exchange("GET /a HTTP/1.1\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'b'));
  EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK");
}

TEST_F(LiveServerTest, AnOversizeHeadOrTooManyHeaderLinesIs431) {
  HttpLimits limits;
  limits.maxRequestBytes = 1024;
  limits.maxHeaderLines = 8;
  Start(limits);
  // Never ended, and far larger than the limit: refused without waiting.
  UniqueFd flood = Connect();
  SendAll(flood.Get(), "GET / HTTP/1.1\r\nX: " + std::string(64 * 1024, 'x'));
  EXPECT_EQ(StatusLine(ReadToClose(flood.Get())), "HTTP/1.1 431 Request Header Fields Too Large");

  std::string many = "GET / HTTP/1.1\r\n";
  // Nine lines against a limit of eight. At 7 bytes each the head comes to 16 + 63 + 2 = 81 bytes,
  // far below 1024, so only the count can cause the refusal.
  for (int i = 0; i < 9; ++i) many += "H" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(StatusLine(Exchange(many + "\r\n")), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(handled_.load(), 0);
}

TEST_F(LiveServerTest, ASlowPeerTimesOutAndDelaysNobody) {
  HttpLimits limits;
  // Short enough to keep the test quick, and far below the 10 seconds ReadToClose allows.
  limits.requestTimeout = 300ms;
  Start(limits);
  UniqueFd slow = Connect();
  SendAll(slow.Get(), "GET / HTTP/1.1\r\n");  // and then nothing
  UniqueFd silent = Connect();                // sends nothing at all

  // Others are served meanwhile.
  EXPECT_EQ(StatusLine(Exchange("GET /quick HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");

  EXPECT_EQ(StatusLine(ReadToClose(slow.Get())), "HTTP/1.1 408 Request Timeout");
  // A peer that never sent a byte is also told 408 before the close.
  EXPECT_EQ(StatusLine(ReadToClose(silent.Get())), "HTTP/1.1 408 Request Timeout");
}

TEST_F(LiveServerTest, ConnectionsBeyondTheCapAreTurnedAway) {
  HttpLimits limits;
  limits.maxConnections = 2;
  Start(limits);
  UniqueFd first = Connect();
  UniqueFd second = Connect();
  SendAll(first.Get(), "GET /1 HTTP/1.1\r\n");  // both held open, unfinished
  SendAll(second.Get(), "GET /2 HTTP/1.1\r\n");
  // The two wait in the accept queue ahead of the third, so the server
  // holds both when the third comes: it is refused at once.
  EXPECT_EQ(StatusLine(Exchange("GET /3 HTTP/1.1\r\n\r\n")), "HTTP/1.1 503 Service Unavailable");

  // Once one is answered and closed, there is room again (the server
  // notices the close on its own time, so ask until it has).
  SendAll(first.Get(), "\r\n");
  // The bare line end just sent completes the head begun earlier, so a held connection is still
  // served normally while the cap is reached.
  EXPECT_EQ(StatusLine(ReadToClose(first.Get())), "HTTP/1.1 200 OK");
  first.Reset();
  std::string fourth;
  // Up to 250 tries with 20 ms between them, so about 5 seconds before the test gives up. Each try
  // is a new connection, since a refused one is closed.
  for (int attempt = 0; attempt < 250; ++attempt) {
    fourth = Exchange("GET /4 HTTP/1.1\r\n\r\n");
    if (StatusLine(fourth) == "HTTP/1.1 200 OK") break;
    ::usleep(20000);
  }
  EXPECT_EQ(StatusLine(fourth), "HTTP/1.1 200 OK");
}

TEST_F(LiveServerTest, APeerThatClosesItsSideAfterTheRequestIsStillAnswered) {
  Start(HttpLimits{});
  UniqueFd fd = Connect();
  // The shutdown that follows gives the server an end of input right behind the request. It must
  // not be taken for a peer that has gone, as the other direction is still open for the answer.
  SendAll(fd.Get(), "GET /half HTTP/1.0\r\n\r\n");
  ::shutdown(fd.Get(), SHUT_WR);
  EXPECT_EQ(StatusLine(ReadToClose(fd.Get())), "HTTP/1.1 200 OK");
}

TEST(HttpServerStartTest, ABadAddressOrATakenPortIsReported) {
  std::string error;
  auto handler = [](const HttpRequest&) { return HttpResponse{}; };
  // A host name is refused and not looked up.
  EXPECT_EQ(HttpServer::Start("localhost", 0, handler, HttpLimits{}, &error), nullptr);
  EXPECT_NE(error.find("not an IPv4 address"), std::string::npos) << error;
  auto first = HttpServer::Start("127.0.0.1", 0, handler, HttpLimits{}, &error);
  ASSERT_NE(first, nullptr) << error;
  // Cleared so that the message checked below can only come from the second start.
  error.clear();
  // The first server must still be alive here, since it is what keeps the port taken.
  EXPECT_EQ(HttpServer::Start("127.0.0.1", first->Port(), handler, HttpLimits{}, &error), nullptr);
  EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
}

}  // namespace
}  // namespace halvenport::web
