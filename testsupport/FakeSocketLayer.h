// The fake network and clock that every test of the registry drives it
// with: accepts come from a queue, each Receive gives the next scripted
// chunk (or a stream without end), what the registry sends is kept per
// socket, and misuse (a double close, a send on a closed socket) is counted
// so that tests can check it. No gtest here: the fuzzer and the benchmarks
// use it too.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "registry/SocketLayer.h"
#include "registry/TickClock.h"

namespace halvenport::test {

class FakeSocketLayer final : public SocketLayer {
 public:
  struct Socket {
    std::string peerAddress;
    int registeredSlot = 0;
    std::deque<std::string> incoming;   // one scripted chunk per Receive at most
    std::string wire;                   // everything the registry sent, in order
    std::optional<std::size_t> budget;  // bytes the socket still takes; unset: unlimited
    bool failSends = false;             // Send gives -1
    bool watchingWritable = false;
    bool closed = false;
    bool closedAfterOutput = false;  // closed by CloseAfterOutput: the peer gets what was sent
    int sendCalls = 0;
    int receiveCalls = 0;
    std::size_t lastCapacity = 0;
  };

  // One logged call, for tests of order.
  struct Event {
    std::string kind;  // "send", "close"
    SocketHandle socket;
  };

  // --- Scripting ---
  // Every Receive gives the next bytes of `pattern` repeated without end,
  // whatever was scripted: a peer that never stops sending.
  void RepeatStream(const std::string& pattern, std::size_t maxRead) {
    period_ = pattern.size();
    repeat_.clear();
    while (repeat_.size() < maxRead + period_) repeat_ += pattern;
    phase_ = 0;
  }
  // Every Send takes at most this many bytes (unset: as many as it is given,
  // within each socket's own budget).
  void LimitEverySend(std::optional<std::size_t> bytes) { sendLimit_ = bytes; }
  // Whether sent bytes are kept on each socket's wire (a benchmark sends
  // without end and keeps none).
  void KeepWire(bool keep) { keepWire_ = keep; }
  // Runs on every Close, before it is recorded.
  std::function<void(SocketHandle)> onClose;
  void QueueAccept(std::string address) { accepts_.push_back(std::move(address)); }
  void QueueFailedAccept() { accepts_.push_back(std::nullopt); }
  std::size_t PendingAccepts() const { return accepts_.size(); }
  void FailNextRegister() { failNextRegister_ = true; }
  void SetLocalAddress(std::string text) { localAddress_ = std::move(text); }
  void Script(SocketHandle socket, std::string bytes) {
    if (socket == kInvalidSocket) {
      ++scriptsForInvalid;
      return;
    }
    sockets_[socket].incoming.push_back(std::move(bytes));
  }

  Socket& At(SocketHandle socket) { return sockets_.at(socket); }
  bool Has(SocketHandle socket) const { return sockets_.count(socket) != 0; }
  SocketHandle LastAccepted() const { return lastAccepted_; }
  const std::vector<Event>& Events() const { return events_; }
  int TotalSendCalls() const {
    int total = 0;
    for (const auto& entry : sockets_) total += entry.second.sendCalls;
    return total;
  }
  void ClearEvents() { events_.clear(); }

  // Misuse counters: each is a fault of the registry, and every test
  // checks them at its end.
  int doubleCloses = 0;
  int sendsOnClosed = 0;
  int receivesOnClosed = 0;
  int callsOnUnknown = 0;
  int scriptsForInvalid = 0;
  int registerCalls = 0;

  // --- SocketLayer ---
  SocketHandle Accept() override {
    if (accepts_.empty()) return kInvalidSocket;
    std::optional<std::string> next = std::move(accepts_.front());
    accepts_.pop_front();
    if (!next) return kInvalidSocket;
    const SocketHandle handle = nextHandle_++;
    sockets_[handle].peerAddress = std::move(*next);
    lastAccepted_ = handle;
    return handle;
  }

  bool Register(SocketHandle socket, int slot) override {
    ++registerCalls;
    Socket* s = Find(socket);
    if (s == nullptr) return false;
    if (failNextRegister_) {
      failNextRegister_ = false;
      return false;
    }
    s->registeredSlot = slot;
    return true;
  }

  std::string PeerAddressText(SocketHandle socket) override {
    Socket* s = Find(socket);
    return s == nullptr ? std::string() : s->peerAddress;
  }

  std::string LocalAddressText() override { return localAddress_; }

  std::size_t Receive(SocketHandle socket, char* buffer, std::size_t capacity) override {
    Socket* s = Find(socket);
    if (s == nullptr) return 0;
    ++s->receiveCalls;
    s->lastCapacity = capacity;
    if (s->closed) {
      ++receivesOnClosed;
      return 0;
    }
    if (!repeat_.empty()) {
      const std::size_t n = std::min(capacity, repeat_.size() - period_);
      std::copy_n(repeat_.data() + phase_, n, buffer);
      phase_ = (phase_ + n) % period_;
      return n;
    }
    if (s->incoming.empty()) return 0;
    std::string& chunk = s->incoming.front();
    const std::size_t n = std::min(capacity, chunk.size());
    std::copy_n(chunk.data(), n, buffer);
    chunk.erase(0, n);
    if (chunk.empty()) s->incoming.pop_front();
    return n;
  }

  long Send(SocketHandle socket, const char* bytes, std::size_t size) override {
    Socket* s = Find(socket);
    if (s == nullptr) return -1;
    events_.push_back({"send", socket});
    ++s->sendCalls;
    if (s->closed) {
      ++sendsOnClosed;
      return -1;
    }
    if (s->failSends) return -1;
    std::size_t taken = sendLimit_ ? std::min(size, *sendLimit_) : size;
    if (s->budget) {
      taken = std::min(size, *s->budget);
      *s->budget -= taken;
    }
    if (keepWire_) s->wire.append(bytes, taken);
    return static_cast<long>(taken);
  }

  void WatchWritable(SocketHandle socket, bool watch) override {
    Socket* s = Find(socket);
    if (s != nullptr) s->watchingWritable = watch;
  }

  void Close(SocketHandle socket) override {
    Socket* s = Find(socket);
    if (s == nullptr) return;
    if (onClose) onClose(socket);
    events_.push_back({"close", socket});
    if (s->closed) ++doubleCloses;
    s->closed = true;
    s->watchingWritable = false;
  }

  void CloseAfterOutput(SocketHandle socket) override {
    Socket* s = Find(socket);
    if (s == nullptr) return;
    const bool wasClosed = s->closed;
    Close(socket);
    if (!wasClosed) s->closedAfterOutput = true;
  }

 private:
  Socket* Find(SocketHandle socket) {
    auto it = sockets_.find(socket);
    if (it == sockets_.end()) {
      ++callsOnUnknown;
      return nullptr;
    }
    return &it->second;
  }

  std::deque<std::optional<std::string>> accepts_;
  std::map<SocketHandle, Socket> sockets_;
  SocketHandle nextHandle_ = 100;
  SocketHandle lastAccepted_ = kInvalidSocket;
  bool failNextRegister_ = false;
  std::string localAddress_ = "10.1.2.3";
  std::vector<Event> events_;
  std::string repeat_;
  std::size_t period_ = 0;
  std::size_t phase_ = 0;
  std::optional<std::size_t> sendLimit_;
  bool keepWire_ = true;
};

class FakeClock final : public TickClock {
 public:
  explicit FakeClock(Tick start) : now_(start) {}
  Tick Now() override { return now_; }
  void Set(Tick now) { now_ = now; }
  void Advance(Tick ms) { now_ = static_cast<Tick>(now_ + ms); }

 private:
  Tick now_;
};

}  // namespace halvenport::test
