/*
 * Turns epoll readiness into sink calls addressed by slot, and owns every socket involved. Accept
 * files a new descriptor in a table indexed by its number, Register adds it to epoll, and RunOnce
 * passes each ready event to HandleEvent, which finds the table entry again and calls the sink.
 * Sink calls may come back in through Accept, Receive or Close, so entries are looked up afresh
 * afterwards. Receive reports a lost peer through a flag that HandleEvent reads once the sink
 * returns. Connections closed after output leave the sink's view and stay in a draining list until
 * their peer closes or time runs out.
 */
#include "net/ReadinessLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace halvenport {
namespace {

// The listener's tag; a connection's tag is its generation (never 0 and
// never all ones) above its descriptor number.
constexpr std::uint64_t kListenerTag = ~std::uint64_t{0};

std::uint64_t Tag(std::uint32_t generation, int fd) {
  // Generation 3 on descriptor 7 gives 0x0000000300000007; HandleEvent splits it back into the
  // same two halves.
  return (std::uint64_t{generation} << 32) | static_cast<std::uint32_t>(fd);
}

std::int64_t NowMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // The monotonic clock keeps drain deadlines unaffected by changes to the system time. 5 s and
  // 250000000 ns give 5250.
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

ReadinessLoop::ReadinessLoop() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

bool ReadinessLoop::WatchListener(UniqueFd listener) {
  // Ownership passes here before epoll is asked, so the loop holds the listener even when this
  // returns false.
  listener_ = std::move(listener);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kListenerTag;
  return ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, listener_.Get(), &event) == 0;
}

void ReadinessLoop::CloseListener() { listener_.Reset(); }

ReadinessLoop::Connection* ReadinessLoop::Find(int fd) {
  // The returned pointer lasts only until the next Accept, which may grow the table and move its
  // entries.
  if (fd < 0 || static_cast<std::size_t>(fd) >= connections_.size()) return nullptr;
  Connection& c = connections_[static_cast<std::size_t>(fd)];
  return c.state == State::Free ? nullptr : &c;
}

const ReadinessLoop::Connection* ReadinessLoop::Find(int fd) const {
  return const_cast<ReadinessLoop*>(this)->Find(fd);
}

int ReadinessLoop::Accept() {
  if (!listener_.Valid()) return -1;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int fd = ::accept4(listener_.Get(), reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return -1;
  if (static_cast<std::size_t>(fd) >= connections_.size()) {
    // Doubling keeps growth rare: descriptor 10 makes 128 entries, and descriptor 128 then makes
    // 258.
    connections_.resize(std::max<std::size_t>(static_cast<std::size_t>(fd) + 1, 64) * 2);
  }
  Connection& c = connections_[static_cast<std::size_t>(fd)];
  c.fd.Reset(fd);
  c.generation = nextGeneration_;
  // Skip 0 and all ones, so that no connection's tag equals the listener's.
  if (++nextGeneration_ == ~std::uint32_t{0}) nextGeneration_ = 1;
  c.state = State::Accepted;
  c.watchingWritable = false;
  c.peerGone = false;
  c.slot = 0;
  c.hasPeer = peer.sin_family == AF_INET && length >= sizeof peer;
  c.peer = peer.sin_addr.s_addr;
  return fd;
}

std::string ReadinessLoop::PeerAddressText(int fd) const {
  const Connection* c = Find(fd);
  if (c == nullptr || !c->hasPeer) return {};
  in_addr address{};
  address.s_addr = c->peer;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return "255.255.255.255";
  return text;
}

bool ReadinessLoop::Watch(int op, Connection& c, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = Tag(c.generation, c.fd.Get());
  return ::epoll_ctl(epoll_.Get(), op, c.fd.Get(), &event) == 0;
}

bool ReadinessLoop::Register(int fd, int slot) {
  Connection* c = Find(fd);
  if (c == nullptr || c->state != State::Accepted) return false;
  // The state changes only after epoll agrees, so a refused connection stays Accepted and open,
  // and the caller still has to close it.
  if (!Watch(EPOLL_CTL_ADD, *c, EPOLLIN)) return false;
  c->slot = slot;
  c->state = State::Registered;
  return true;
}

std::size_t ReadinessLoop::Receive(int fd, char* buffer, std::size_t capacity) {
  // The capacity must be above zero: a receive into no space returns 0, which is read below as end
  // of stream.
  const ssize_t n = ::recv(fd, buffer, capacity, MSG_DONTWAIT);
  if (n > 0) return static_cast<std::size_t>(n);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  // End of stream, a reset, or any other error that ends the connection.
  if (Connection* c = Find(fd)) c->peerGone = true;
  return 0;
}

long ReadinessLoop::Send(int fd, const char* bytes, std::size_t size) {
  const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n >= 0) return static_cast<long>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return -1;
}

void ReadinessLoop::WatchWritable(int fd, bool watch) {
  Connection* c = Find(fd);
  if (c == nullptr || c->state != State::Registered || c->watchingWritable == watch) return;
  // The flag follows what epoll accepted, so after a failed change the same request is tried again
  // instead of being skipped as already done.
  if (Watch(EPOLL_CTL_MOD, *c, watch ? EPOLLIN | EPOLLOUT : EPOLLIN)) c->watchingWritable = watch;
}

void ReadinessLoop::Release(Connection& c) {
  // Closing the descriptor also takes it out of the epoll set: nothing
  // else holds a duplicate of it.
  c.fd.Reset();
  c.state = State::Free;
  c.slot = 0;
}

void ReadinessLoop::Close(int fd) {
  if (Connection* c = Find(fd)) Release(*c);
}

void ReadinessLoop::CloseAfterOutput(int fd) {
  Connection* c = Find(fd);
  if (c == nullptr) return;
  if (draining_.size() >= kMaxDraining || ::shutdown(fd, SHUT_WR) != 0) return Release(*c);
  const bool watched = c->state == State::Registered;
  // A registered socket is already in the epoll set and is modified, which also drops any write
  // interest; one merely accepted has to be added first.
  if (!Watch(watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, *c, EPOLLIN)) return Release(*c);
  c->state = State::Draining;
  c->slot = 0;
  c->drainUntil = NowMilliseconds() + kDrainMilliseconds;
  draining_.push_back(fd);
}

void ReadinessLoop::Drain(Connection& c) {
  char discard[2048];
  const ssize_t n = ::recv(c.fd.Get(), discard, sizeof discard, MSG_DONTWAIT);
  // One read per event is enough: with level triggering, input beyond these 2048 bytes makes the
  // socket ready again on the next pass.
  if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) return;
  // The number is copied first because Release resets the descriptor to -1, and the list is
  // searched by number.
  const int fd = c.fd.Get();
  Release(c);
  draining_.erase(std::find(draining_.begin(), draining_.end(), fd));
}

void ReadinessLoop::ExpireDrains() {
  if (draining_.empty()) return;
  const std::int64_t now = NowMilliseconds();
  std::erase_if(draining_, [this, now](int fd) {
    Connection& c = connections_[static_cast<std::size_t>(fd)];
    // A drain begun at 10000 ms is due at 12000: it is kept at 11999 and released at 12000.
    if (now < c.drainUntil) return false;
    Release(c);
    return true;
  });
}

void ReadinessLoop::HandleEvent(const epoll_event& event) {
  if (event.data.u64 == kListenerTag) {
    if (listener_.Valid() && sink_ != nullptr) sink_->ListenerReady();
    return;
  }
  const int fd = static_cast<int>(event.data.u64 & 0xFFFFFFFFu);
  const auto generation = static_cast<std::uint32_t>(event.data.u64 >> 32);
  Connection* c = Find(fd);
  // Closed earlier in this batch, and perhaps already reused by an accept.
  if (c == nullptr || c->generation != generation) return;

  if (c->state == State::Draining) return Drain(*c);
  if (c->state != State::Registered || sink_ == nullptr) return;

  // Copied before the sink runs, since its calls can clear the entry's slot or move the entry
  // itself.
  const int slot = c->slot;
  if ((event.events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0) {
    // Cleared first, so that only a receive made during this Readable call can lead to PeerGone.
    c->peerGone = false;
    sink_->Readable(slot);
    // The sink may have closed the connection, and an accept may have
    // handed its number on: look again, by generation.
    c = Find(fd);
    if (c == nullptr || c->generation != generation || c->state != State::Registered) return;
    if (c->peerGone) {
      c->peerGone = false;
      sink_->PeerGone(slot);
      return;
    }
  }
  if ((event.events & EPOLLOUT) != 0 && c->watchingWritable) sink_->Writable(slot);
}

int ReadinessLoop::RunOnce(int timeoutMs) {
  ExpireDrains();
  // The passing of a drain deadline raises no epoll event, so the wait is cut to 100 ms while
  // connections drain: -1 becomes 100, while 50 stays.
  if (!draining_.empty() && (timeoutMs < 0 || timeoutMs > 100)) timeoutMs = 100;
  const int count = ::epoll_wait(epoll_.Get(), batch_, kBatchSize, timeoutMs);
  for (int i = 0; i < count; ++i) HandleEvent(batch_[i]);
  return count < 0 ? 0 : count;
}

}  // namespace halvenport
