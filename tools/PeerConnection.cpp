/*
 * Runs a client connection over one descriptor and one receive buffer, input_. Connect resolves
 * the host and returns an open connection; Send frames a message and passes it to SendRaw, which
 * writes until nothing is left. Read alternates between taking a message out of input_ and polling
 * for more bytes, so messages that arrive together are handed out one per call. A close by the
 * peer is remembered in closedByPeer_ and reported only after the buffered messages are used up.
 */
#include "tools/PeerConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "protocol/Frame.h"
#include "protocol/Messages.h"

namespace halvenport::tools {
namespace {

using Clock = std::chrono::steady_clock;

// A deadline already past gives 0, because poll takes a negative timeout as "wait forever".
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Callers may pass a null error when they do not want the text.
void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Waits for `events` on `fd` until `deadline`; false on timeout. EINTR
// ends the wait early too, so that a signal (Ctrl-C) is seen promptly.
bool WaitFor(int fd, short events, Clock::time_point deadline, int* failure) {
  pollfd p{fd, events, 0};
  const int ready = ::poll(&p, 1, RemainingMs(deadline));
  if (ready < 0) {
    *failure = errno;
    return false;
  }
  *failure = 0;
  // An error or hang-up on the socket also makes poll return a positive count, so true means only
  // that the next socket call will not wait; that call tells what happened.
  return ready > 0;
}

// The registry listens on IPv4 only.
bool Resolve(const std::string& host, std::uint16_t port, sockaddr_in* address,
             std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0 || found == nullptr) {
    SetError(error, "cannot resolve " + host + ": " + ::gai_strerror(status));
    return false;
  }
  // The first address found is the only one tried. The AF_INET hint is what makes it a
  // sockaddr_in, so the copy has the right size.
  std::memcpy(address, found->ai_addr, sizeof(sockaddr_in));
  ::freeaddrinfo(found);
  address->sin_port = htons(port);
  return true;
}

}  // namespace

PeerConnection PeerConnection::Connect(const std::string& host, std::uint16_t port,
                                       std::chrono::milliseconds timeout, std::string* error) {
  const std::string where = host + ":" + std::to_string(port);
  sockaddr_in address{};
  if (!Resolve(host, port, &address, error)) return {};

  PeerConnection connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection.IsOpen()) {
    SetError(error, ErrnoText("socket"));
    return {};
  }
  const int fd = connection.fd_.Get();
  // Small frames leave at once, as the registry's own do.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  // Connect without blocking so that the timeout holds, then go back to
  // blocking mode; every later wait goes through poll.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect; any other error is final.
    if (errno != EINPROGRESS) {
      SetError(error, "cannot connect to " + where + ": " + std::strerror(errno));
      return {};
    }
    int failure = 0;
    if (!WaitFor(fd, POLLOUT, Clock::now() + timeout, &failure)) {
      SetError(error, "cannot connect to " + where + ": " +
                          (failure ? std::strerror(failure) : "timed out"));
      return {};
    }
    // Writable means only that the attempt has ended. SO_ERROR holds its outcome, so a refused
    // connection shows up here and not in poll.
    int soError = 0;
    socklen_t length = sizeof soError;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
    if (soError != 0) {
      SetError(error, "cannot connect to " + where + ": " + std::strerror(soError));
      return {};
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return connection;
}

bool PeerConnection::Send(std::uint8_t code, std::string_view payload, std::string* error) {
  // The frame length counts the code byte too, hence the 1.
  if (payload.size() + 1 > kMaxFrameLength) {
    SetError(error, "message too long for one frame");
    return false;
  }
  return SendRaw(Frame(code, payload), error);
}

bool PeerConnection::SendRaw(std::string_view bytes, std::string* error) {
  if (!IsOpen()) {
    SetError(error, "not connected");
    return false;
  }
  while (!bytes.empty()) {
    // send may accept only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL
    // turns a write to a closed connection into an error return instead of a SIGPIPE that would
    // end the process.
    const ssize_t sent = ::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      SetError(error, ErrnoText("send"));
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool PeerConnection::TakeBufferedMessage(Message* message) {
  bool taken = false;
  const SplitOutcome outcome =
      SplitFrames(input_, kMaxFrameLength, [&](std::uint8_t code, std::string_view payload) {
        message->code = code;
        message->payload.assign(payload);
        taken = true;
        return false;  // one message at a time
      });
  // Bytes not reported as consumed stay in input_, so a frame still incomplete is finished by a
  // later recv.
  input_.erase(0, outcome.consumed);
  return taken;
}

// Runs the same split as TakeBufferedMessage but erases nothing, so asking does not change what
// Read returns next.
bool PeerConnection::HasBufferedMessage() const {
  bool any = false;
  SplitFrames(input_, kMaxFrameLength, [&](std::uint8_t, std::string_view) {
    any = true;
    return false;
  });
  return any;
}

ReadResult PeerConnection::Read(Message* message, std::chrono::milliseconds timeout,
                                std::string* error) {
  // Fixed once for the whole call: a frame trickling in over several chunks does not extend the
  // wait.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer comes before the closed test, so messages received ahead of a close are still
    // delivered.
    if (TakeBufferedMessage(message)) return ReadResult::Message;
    if (closedByPeer_ || !IsOpen()) return ReadResult::Closed;
    int failure = 0;
    if (!WaitFor(fd_.Get(), POLLIN, deadline, &failure)) {
      // An interrupted wait is reported as Timeout, which returns control to the caller before the
      // deadline.
      if (failure != 0 && failure != EINTR) {
        // ErrnoText reads errno, so the value saved by WaitFor is put back first.
        errno = failure;
        SetError(error, ErrnoText("poll"));
        return ReadResult::Failed;
      }
      return ReadResult::Timeout;
    }
    char chunk[4096];
    const ssize_t got = ::recv(fd_.Get(), chunk, sizeof chunk, 0);
    if (got > 0) {
      input_.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno == ECONNRESET) {
      // The registry closes with linger 0, so its close often arrives as a
      // reset; both mean the same here.
      closedByPeer_ = true;
    } else if (errno != EINTR) {
      SetError(error, ErrnoText("recv"));
      return ReadResult::Failed;
    }
  }
}

void PeerConnection::FinishSending() {
  // Shuts down the sending side only; Read can still collect replies.
  if (IsOpen()) ::shutdown(fd_.Get(), SHUT_WR);
}

void PeerConnection::Close() { fd_.Reset(); }

bool ParseTimeout(const char* text, std::chrono::milliseconds* timeout) {
  try {
    std::size_t used = 0;
    const double seconds = std::stod(text, &used);
    // stod stops at the first character it cannot use, so "5s" fails on the "s" while "2.5" passes
    // and gives 2500 ms. The range test is written negated so that NaN, which fails every
    // comparison, is refused as well.
    if (text[used] != '\0' || !(seconds > 0 && seconds < 86400)) return false;
    *timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool IsPing(const Message& message) {
  return message.code == reply::Ping && message.payload == "\xFF";
}

std::string KeepAliveFrame() { return Frame(request::KeepAlive, {}); }

}  // namespace halvenport::tools
