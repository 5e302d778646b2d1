// A socket layer and a clock for the console's tests. Accepts come from a
// queue; each Receive gives the next scripted chunk; every Send call is kept
// per socket, one entry per call, and takes all its bytes.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "registry/SocketLayer.h"
#include "registry/TickClock.h"

namespace halvenport::test {

class FakeSockets final : public SocketLayer {
 public:
  struct Peer {
    std::string address;
    std::deque<std::string> incoming;
    std::vector<std::string> sends;  // one entry per Send call
    bool closed = false;
  };

  // The connection the next Accept takes; its handle.
  SocketHandle QueueAccept(const std::string& address) {
    const SocketHandle handle = nextHandle_++;
    peers_[handle].address = address;
    waiting_.push_back(handle);
    return handle;
  }
  void Script(SocketHandle socket, std::string bytes) {
    peers_[socket].incoming.push_back(std::move(bytes));
  }
  Peer& At(SocketHandle socket) { return peers_.at(socket); }
  // Everything sent to `socket`, in order, and forgets it.
  std::string TakeWire(SocketHandle socket) {
    std::string wire;
    for (const std::string& s : peers_.at(socket).sends) wire += s;
    peers_.at(socket).sends.clear();
    return wire;
  }
  int SendCount() const {
    int count = 0;
    for (const auto& [handle, peer] : peers_) count += static_cast<int>(peer.sends.size());
    return count;
  }

  // Runs on every Close, before it is recorded.
  std::function<void(SocketHandle)> onClose;

  SocketHandle Accept() override {
    if (waiting_.empty()) return kInvalidSocket;
    const SocketHandle handle = waiting_.front();
    waiting_.pop_front();
    return handle;
  }
  bool Register(SocketHandle, int) override { return true; }
  std::string PeerAddressText(SocketHandle socket) override { return peers_.at(socket).address; }
  std::string LocalAddressText() override { return "192.0.2.1"; }
  std::size_t Receive(SocketHandle socket, char* buffer, std::size_t capacity) override {
    std::deque<std::string>& in = peers_.at(socket).incoming;
    if (in.empty()) return 0;
    std::string& chunk = in.front();
    const std::size_t n = std::min(capacity, chunk.size());
    std::copy_n(chunk.data(), n, buffer);
    chunk.erase(0, n);
    if (chunk.empty()) in.pop_front();
    return n;
  }
  long Send(SocketHandle socket, const char* bytes, std::size_t size) override {
    peers_.at(socket).sends.emplace_back(bytes, size);
    return static_cast<long>(size);
  }
  void WatchWritable(SocketHandle, bool) override {}
  void Close(SocketHandle socket) override {
    if (onClose) onClose(socket);
    peers_.at(socket).closed = true;
  }

 private:
  std::map<SocketHandle, Peer> peers_;
  std::deque<SocketHandle> waiting_;
  SocketHandle nextHandle_ = 100;
};

class FakeClock final : public TickClock {
 public:
  explicit FakeClock(Tick start) : now_(start) {}
  Tick Now() override { return now_; }
  void Advance(Tick ms) { now_ = static_cast<Tick>(now_ + ms); }

 private:
  Tick now_;
};

}  // namespace halvenport::test
