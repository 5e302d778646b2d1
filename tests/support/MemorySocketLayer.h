// A socket layer in memory, for the fuzzer and the benchmarks: accepts come
// from a queue, receives from per-socket scripts (or one chunk repeated
// forever), and sends are counted and optionally kept. No gtest here.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "registry/SocketLayer.h"
#include "registry/TickClock.h"

namespace halvenport::test {

class MemorySocketLayer final : public SocketLayer {
 public:
  struct Socket {
    std::string address;
    std::deque<std::string> incoming;
    std::string wire;  // what was sent, when keepSent is on
    bool open = true;
  };

  // Queues a connection waiting to be accepted.
  void QueueAccept(std::string address) { pendingAccepts_.push_back(std::move(address)); }
  // Every Receive gives the next bytes of `pattern` repeated without end,
  // whatever was scripted: a peer that never stops sending.
  void RepeatStream(const std::string& pattern, std::size_t maxRead) {
    period_ = pattern.size();
    repeat_.clear();
    while (repeat_.size() < maxRead + period_) repeat_ += pattern;
    phase_ = 0;
  }
  // Each Send takes at most this many bytes.
  void LimitSend(std::size_t bytes) { sendLimit_ = bytes; }
  void KeepSent(bool keep) { keepSent_ = keep; }

  Socket& At(SocketHandle handle) { return sockets_[handle]; }
  std::size_t BytesSent() const { return bytesSent_; }

  SocketHandle Accept() override {
    if (pendingAccepts_.empty()) return kInvalidSocket;
    const SocketHandle handle = nextHandle_++;
    sockets_[handle].address = pendingAccepts_.front();
    pendingAccepts_.pop_front();
    return handle;
  }
  bool Register(SocketHandle, int) override { return true; }
  std::string PeerAddressText(SocketHandle socket) override { return sockets_[socket].address; }
  std::string LocalAddressText() override { return "192.0.2.1"; }
  std::size_t Receive(SocketHandle socket, char* buffer, std::size_t capacity) override {
    if (!repeat_.empty()) {
      const std::size_t n = std::min(capacity, repeat_.size() - period_);
      std::memcpy(buffer, repeat_.data() + phase_, n);
      phase_ = (phase_ + n) % period_;
      return n;
    }
    auto& in = sockets_[socket].incoming;
    if (in.empty()) return 0;
    std::string& front = in.front();
    const std::size_t n = std::min(capacity, front.size());
    std::memcpy(buffer, front.data(), n);
    front.erase(0, n);
    if (front.empty()) in.pop_front();
    return n;
  }
  long Send(SocketHandle socket, const char* bytes, std::size_t size) override {
    const std::size_t n = std::min(size, sendLimit_);
    bytesSent_ += n;
    if (keepSent_) sockets_[socket].wire.append(bytes, n);
    return static_cast<long>(n);
  }
  void WatchWritable(SocketHandle, bool) override {}
  void Close(SocketHandle socket) override { sockets_.erase(socket); }

 private:
  std::deque<std::string> pendingAccepts_;
  std::map<SocketHandle, Socket> sockets_;
  std::string repeat_;
  std::size_t period_ = 0;
  std::size_t phase_ = 0;
  std::size_t sendLimit_ = static_cast<std::size_t>(-1);
  std::size_t bytesSent_ = 0;
  bool keepSent_ = false;
  SocketHandle nextHandle_ = 100;
};

class ManualClock final : public TickClock {
 public:
  explicit ManualClock(Tick start = 0) : now_(start) {}
  Tick Now() override { return now_; }
  void Advance(Tick ms) { now_ = static_cast<Tick>(now_ + ms); }

 private:
  Tick now_;
};

}  // namespace halvenport::test
