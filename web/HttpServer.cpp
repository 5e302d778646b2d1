/*
 * Serves one HTTP request per connection from a single epoll thread, with non-blocking sockets and
 * a deadline on each connection. Start prepares the sockets and launches the loop; the loop
 * accepts peers, gathers their bytes until ParseRequestHead reaches a verdict, calls the handler
 * and sends the serialized answer. A connection moves from Reading to Writing to Draining and is
 * closed by the peer, an error or a deadline. Once the thread runs, the connection table belongs
 * to it alone, so there are no locks; the destructor reaches it through an eventfd.
 */
#include "web/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "net/UniqueFd.h"

namespace halvenport::web {
namespace {

using Clock = std::chrono::steady_clock;

// How long a connection may go on sending after its response, while we
// read and discard it so that the close does not reset the response away.
constexpr std::chrono::milliseconds kDrainTime{1000};
constexpr std::size_t kReadChunk = 4096;
// The most events taken from one epoll_wait. Further ready descriptors are reported by the next
// call.
constexpr int kEventBatch = 64;

bool IsTokenChar(char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // strchr also finds the terminating NUL of its string, so without the second test a NUL byte
  // would pass as a token character.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// all_of is true for an empty range, hence the separate test that refuses an empty method or
// header name.
bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Visible ASCII only: no space, no control, nothing above 0x7E.
bool IsTargetText(std::string_view text) {
  // Bytes from 0x80 up fail whichever way char is signed: as negative values they are below 0x20,
  // as positive ones above 0x7F.
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// Splits off the next line (ending in LF, with or without CR before it).
std::string_view NextLine(std::string_view& text) {
  // Without an LF the whole remainder is the line and `text` becomes empty, so repeated calls come
  // to an end.
  const std::size_t lf = text.find('\n');
  std::string_view line = text.substr(0, lf);
  text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// Works from the start of the received bytes on each call and keeps no state between calls, so the
// server can simply append input and call again. The request is filled only when the status is
// Complete.
ParseResult ParseRequestHead(std::string_view received, const HttpLimits& limits) {
  ParseResult result;
  // Empty lines before the request line are skipped, as clients may send
  // one after an earlier request.
  std::size_t skip = 0;
  while (skip < received.size() && (received[skip] == '\r' || received[skip] == '\n')) ++skip;
  std::string_view text = received.substr(skip);

  // The head ends at the first empty line.
  std::size_t end = std::string_view::npos;
  // Looks at what follows each LF: another LF, or CR LF, ends the head. In "GET /
  // HTTP/1.1\r\n\r\n" the first LF is at 15 and CR LF follows at 16 and 17, so `end` is 18, just
  // past the empty line.
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos;
       lf = text.find('\n', lf + 1)) {
    if (lf + 1 < text.size() && text[lf + 1] == '\n') {
      end = lf + 2;
      break;
    }
    if (lf + 2 < text.size() && text[lf + 1] == '\r' && text[lf + 2] == '\n') {
      end = lf + 3;
      break;
    }
  }
  // No end yet: more bytes may still complete the head, unless the limit is already passed.
  // Skipped empty lines count towards the limit too, so a peer cannot send them forever.
  if (end == std::string_view::npos) {
    result.status =
        received.size() > limits.maxRequestBytes ? ParseStatus::TooLarge : ParseStatus::Incomplete;
    return result;
  }
  // A read may bring the end of the head together with bytes past the limit, so a finished head is
  // measured as well. Bytes after the head do not count here.
  if (skip + end > limits.maxRequestBytes) {
    result.status = ParseStatus::TooLarge;
    return result;
  }
  std::string_view head = text.substr(0, end);

  // Request line: method SP target SP version.
  const std::string_view line = NextLine(head);
  // The line must have exactly two spaces. If the first is missing, `sp2` takes over npos and the
  // one test below covers both cases; a third space is refused as well.
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    result.status = ParseStatus::BadRequest;
    return result;
  }
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!IsToken(method) || target.empty() || target.front() != '/' || !IsTargetText(target)) {
    result.status = ParseStatus::BadRequest;
    return result;
  }
  // A version of the right shape, such as "HTTP/2.0", gets 505, while anything else, such as
  // "HTTP/1.10", is a bad request.
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    const bool wellFormed = version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
                            version[5] >= '0' && version[5] <= '9' && version[6] == '.' &&
                            version[7] >= '0' && version[7] <= '9';
    result.status = wellFormed ? ParseStatus::VersionNotSupported : ParseStatus::BadRequest;
    return result;
  }

  // Header lines: name ":" value. A folded line (leading blank) is refused,
  // as are names that are not tokens.
  int lines = 0;
  // The head still includes its closing empty line, which stops this loop. Header lines are
  // counted and checked for form but not stored, so a handler sees just method, path and query.
  for (std::string_view header = NextLine(head); !header.empty(); header = NextLine(head)) {
    if (++lines > limits.maxHeaderLines) {
      result.status = ParseStatus::TooManyHeaders;
      return result;
    }
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos || !IsToken(header.substr(0, colon))) {
      result.status = ParseStatus::BadRequest;
      return result;
    }
  }

  // "/list?x=1" gives the path "/list" and the query "x=1"; without a '?' the path is the whole
  // target. The parts are copied because the views point into the caller's buffer.
  const std::size_t question = target.find('?');
  result.request.method.assign(method);
  result.request.path.assign(target.substr(0, question));
  if (question != std::string_view::npos) result.request.query.assign(target.substr(question + 1));
  result.status = ParseStatus::Complete;
  return result;
}

const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
  }
  return "Unknown";
}

std::string SerializeResponse(const HttpResponse& response, bool head) {
  std::string out =
      "HTTP/1.1 " + std::to_string(response.status) + " " + StatusText(response.status) + "\r\n";
  out += "Content-Type: " +
         (response.contentType.empty() ? std::string("text/plain; charset=utf-8")
                                       : response.contentType) +
         "\r\n";
  // The length is that of the full body even when `head` leaves the body out, as a HEAD answer
  // describes what GET would return.
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (!head) out += response.body;
  return out;
}

namespace {

// Leaves contentType empty, which SerializeResponse turns into plain UTF-8 text.
HttpResponse PlainResponse(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

}  // namespace

struct HttpServer::Impl {
  // Reading waits for input, Writing for room to send, and Draining discards input until the peer
  // closes. The phase and the events given to Watch must change together.
  enum class Phase { Reading, Writing, Draining };

  // Owns its socket, so erasing it from the map closes the descriptor. `sent` counts the bytes of
  // `output` already handed to the kernel. `requestDeadline` matters only while Reading,
  // `closeDeadline` in every phase.
  struct Connection {
    UniqueFd fd;
    Phase phase = Phase::Reading;
    std::string input;
    std::string output;
    std::size_t sent = 0;
    Clock::time_point requestDeadline;
    Clock::time_point closeDeadline;
  };

  UniqueFd listener;
  UniqueFd epoll;
  UniqueFd stop;  // an eventfd: written once to end the loop
  Handler handler;
  HttpLimits limits;
  std::uint16_t port = 0;
  std::unordered_map<int, Connection> connections;
  std::thread thread;

  void Run();
  void AcceptAll(Clock::time_point now);
  void OnEvent(int fd, std::uint32_t events, Clock::time_point now);
  void Respond(Connection& connection, const HttpResponse& response, bool head);
  void FlushOutput(Connection& connection, Clock::time_point now);
  void Watch(int fd, std::uint32_t events, int op);
  void CloseConnection(int fd);
  void Expire(Clock::time_point now);
  int WaitMilliseconds(Clock::time_point now) const;
};

// Registers without EPOLLET, so a descriptor is reported again for as long as it stays ready. That
// is what allows a handler to stop before it has read everything.
void HttpServer::Impl::Watch(int fd, std::uint32_t events, int op) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  ::epoll_ctl(epoll.Get(), op, fd, &event);
}

// Destroys the Connection, so callers must not touch a reference to it afterwards. The descriptor
// leaves epoll first, while its number still refers to this socket.
void HttpServer::Impl::CloseConnection(int fd) {
  ::epoll_ctl(epoll.Get(), EPOLL_CTL_DEL, fd, nullptr);
  connections.erase(fd);  // the UniqueFd closes it
}

void HttpServer::Impl::Run() {
  epoll_event events[kEventBatch];
  for (;;) {
    const int ready =
        ::epoll_wait(epoll.Get(), events, kEventBatch, WaitMilliseconds(Clock::now()));
    // An interrupted wait is not an error: `ready` is -1, the event loop below runs zero times and
    // the deadlines are still checked.
    if (ready < 0 && errno != EINTR) return;
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == stop.Get()) return;
      if (fd == listener.Get()) {
        AcceptAll(now);
      } else {
        OnEvent(fd, events[i].events, now);
      }
    }
    // Runs after the batch, so a request completed in this round is answered rather than timed
    // out.
    Expire(now);
  }
}

void HttpServer::Impl::AcceptAll(Clock::time_point now) {
  for (;;) {
    UniqueFd fd(::accept4(listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.Valid()) return;  // EAGAIN, or an error the next accept tells again
    // The limit is tested after accepting, because a refused peer can only be told so on an
    // accepted socket. `fd` closes that socket when the iteration ends.
    if (static_cast<int>(connections.size()) >= limits.maxConnections) {
      // One non-blocking try at a short answer; the socket closes either way.
      const std::string busy =
          SerializeResponse(PlainResponse(503, "too many connections\n"), false);
      (void)::send(fd.Get(), busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      // What the peer sent already is read away, so that the close ends
      // the connection in order rather than resetting the answer away.
      ::shutdown(fd.Get(), SHUT_WR);
      char discard[kReadChunk];
      while (::recv(fd.Get(), discard, sizeof discard, MSG_DONTWAIT) > 0) {
      }
      continue;
    }
    // The number is read before ownership moves into the map, as it is both the key and the
    // descriptor to watch.
    const int raw = fd.Get();
    Connection& connection = connections[raw];
    connection.fd = std::move(fd);
    connection.requestDeadline = now + limits.requestTimeout;
    connection.closeDeadline = now + limits.connectionTimeout;
    Watch(raw, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
  }
}

void HttpServer::Impl::OnEvent(int fd, std::uint32_t events, Clock::time_point now) {
  const auto found = connections.find(fd);
  if (found == connections.end()) return;
  Connection& connection = found->second;

  // With an error or both directions closed, nobody is left to answer. While Writing, the event
  // goes to FlushOutput instead, where send reports the failure and the connection is closed.
  if ((events & (EPOLLERR | EPOLLHUP)) != 0 && connection.phase != Phase::Writing) {
    return CloseConnection(fd);
  }
  if (connection.phase == Phase::Writing) {
    if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) FlushOutput(connection, now);
    return;
  }

  char buffer[kReadChunk];
  bool peerDone = false;  // the peer closed its side: answer what it sent, if whole
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got == 0) {
      if (connection.phase == Phase::Draining) return CloseConnection(fd);
      peerDone = true;
      break;
    }
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      return CloseConnection(fd);
    }
    if (connection.phase == Phase::Draining) continue;  // discarded
    connection.input.append(buffer, static_cast<std::size_t>(got));
    // The input can exceed the limit by one chunk at most: with the defaults, 8192 plus 4096
    // bytes. The parser then has enough to decide and never answers Incomplete.
    if (connection.input.size() > limits.maxRequestBytes) break;  // enough to decide
  }
  if (connection.phase != Phase::Reading) return;

  const ParseResult parsed = ParseRequestHead(connection.input, limits);
  switch (parsed.status) {
    case ParseStatus::Incomplete:
      // A peer that has closed its side cannot finish the head, so waiting for the deadline would
      // be pointless.
      if (peerDone) CloseConnection(fd);
      return;
    case ParseStatus::BadRequest:
      return Respond(connection, PlainResponse(400, "bad request\n"), false);
    case ParseStatus::TooLarge:
    case ParseStatus::TooManyHeaders:
      return Respond(connection, PlainResponse(431, "request head too large\n"), false);
    case ParseStatus::VersionNotSupported:
      return Respond(connection, PlainResponse(505, "HTTP/1.0 or HTTP/1.1 only\n"), false);
    case ParseStatus::Complete:
      break;
  }
  const bool head = parsed.request.method == "HEAD";
  if (!head && parsed.request.method != "GET") {
    HttpResponse refusal = PlainResponse(405, "GET and HEAD only\n");
    refusal.headers.emplace_back("Allow", "GET, HEAD");
    return Respond(connection, refusal, false);
  }
  HttpResponse response;
  // The handler runs on the loop thread, so other connections wait for it. An exception that left
  // this thread would end the whole program, so a standard one becomes a 500 answer instead.
  try {
    response = handler(parsed.request);
  } catch (const std::exception&) {
    response = PlainResponse(500, "internal error\n");
  }
  Respond(connection, response, head);
}

// Switches to Writing and tries to send at once, since a short answer usually fits the socket
// buffer. The send can fail and destroy `connection`, so callers return without using it again.
void HttpServer::Impl::Respond(Connection& connection, const HttpResponse& response, bool head) {
  connection.phase = Phase::Writing;
  connection.input.clear();
  connection.input.shrink_to_fit();
  connection.output = SerializeResponse(response, head);
  connection.sent = 0;
  // Must come before FlushOutput, which changes the watch to EPOLLIN once everything is sent. In
  // the reverse order a draining connection would be left waiting for EPOLLOUT.
  Watch(connection.fd.Get(), EPOLLOUT, EPOLL_CTL_MOD);
  FlushOutput(connection, Clock::now());
}

void HttpServer::Impl::FlushOutput(Connection& connection, Clock::time_point now) {
  // Copied out because CloseConnection destroys `connection`, and the descriptor number is needed
  // for that call.
  const int fd = connection.fd.Get();
  while (connection.sent < connection.output.size()) {
    const ssize_t put = ::send(fd, connection.output.data() + connection.sent,
                               connection.output.size() - connection.sent, MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;  // EPOLLOUT tells when to go on
      if (errno == EINTR) continue;
      return CloseConnection(fd);
    }
    connection.sent += static_cast<std::size_t>(put);
  }
  // All sent: end our side, and read what the peer may still send until
  // it closes, so that the response is not lost to a reset.
  connection.output.clear();
  connection.output.shrink_to_fit();
  ::shutdown(fd, SHUT_WR);
  connection.phase = Phase::Draining;
  // Draining may shorten the connection's life but not extend it. With the 15 s default, an answer
  // sent at 2 s moves the deadline to 3 s, while one sent at 14.5 s leaves it at 15 s.
  connection.closeDeadline = std::min(connection.closeDeadline, now + kDrainTime);
  Watch(fd, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_MOD);
}

// Collects descriptors first and acts afterwards, because both closing and responding can erase
// from the map being walked. The close deadline is tested first, so a descriptor lands in one list
// at most and at() finds it.
void HttpServer::Impl::Expire(Clock::time_point now) {
  std::vector<int> expired;
  std::vector<int> late;
  for (auto& [fd, connection] : connections) {
    if (now >= connection.closeDeadline) {
      expired.push_back(fd);
    } else if (connection.phase == Phase::Reading && now >= connection.requestDeadline) {
      late.push_back(fd);
    }
  }
  for (const int fd : expired) CloseConnection(fd);
  for (const int fd : late) {
    Respond(connections.at(fd), PlainResponse(408, "request timeout\n"), false);
  }
}

// Until the nearest deadline: a plain scan, as there are few connections.
int HttpServer::Impl::WaitMilliseconds(Clock::time_point now) const {
  // With no connections there is no deadline, so the wait is unlimited; a new peer or the stop
  // eventfd ends it.
  if (connections.empty()) return -1;
  Clock::time_point next = Clock::time_point::max();
  for (const auto& [fd, connection] : connections) {
    next = std::min(next, connection.closeDeadline);
    if (connection.phase == Phase::Reading) next = std::min(next, connection.requestDeadline);
  }
  if (next <= now) return 0;
  // The cast rounds down, so one is added: 0.4 ms left would otherwise give 0 and make the loop
  // spin until the deadline. The cap of 60000 keeps the value within int and merely causes an
  // early wake-up.
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
  return static_cast<int>(std::min<long long>(wait, 60000));
}

std::unique_ptr<HttpServer> HttpServer::Start(const std::string& address, std::uint16_t port,
                                              Handler handler, HttpLimits limits,
                                              std::string* error) {
  auto fail = [error](const std::string& what) {
    *error = what + ": " + std::strerror(errno);
    return nullptr;
  };
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  // inet_pton does not set errno for malformed text, so this case builds its own message instead
  // of using `fail`.
  if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    *error = "\"" + address + "\" is not an IPv4 address";
    return nullptr;
  }

  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->limits = limits;
  impl->listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!impl->listener.Valid()) return fail("socket");
  const int on = 1;
  ::setsockopt(impl->listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(impl->listener.Get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0)
    return fail("cannot listen on " + address + ":" + std::to_string(port));
  if (::listen(impl->listener.Get(), 64) != 0) return fail("listen");
  // Reads the bound address back, because with port 0 the kernel has chosen the port. Port() then
  // returns the real one.
  socklen_t size = sizeof where;
  ::getsockname(impl->listener.Get(), reinterpret_cast<sockaddr*>(&where), &size);
  impl->port = ntohs(where.sin_port);

  impl->epoll.Reset(::epoll_create1(EPOLL_CLOEXEC));
  impl->stop.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!impl->epoll.Valid() || !impl->stop.Valid()) return fail("epoll");
  impl->Watch(impl->listener.Get(), EPOLLIN, EPOLL_CTL_ADD);
  impl->Watch(impl->stop.Get(), EPOLLIN, EPOLL_CTL_ADD);

  // The thread gets the plain pointer because the unique_ptr moves into the HttpServer. The Impl
  // itself stays at the same address, and all its fields are set before the thread starts.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The eventfd wakes the loop even from an unlimited wait, and Run returns on seeing it. The join
// has to finish before `impl_` is destroyed, as the thread uses it until then; the remaining
// sockets close with it.
HttpServer::~HttpServer() {
  const std::uint64_t one = 1;
  (void)::write(impl_->stop.Get(), &one, sizeof one);
  impl_->thread.join();
}

// Needs no lock: the port is written before the thread starts and does not change afterwards.
std::uint16_t HttpServer::Port() const { return impl_->port; }

}  // namespace halvenport::web
