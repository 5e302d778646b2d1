// The readiness loop of the registry's sockets: one epoll instance,
// level-triggered, holding the listening socket and every accepted
// connection. It knows no protocol and no event loop of a toolkit: whoever
// owns it waits on EpollFd() (or calls RunOnce with a timeout) and hands
// each batch of ready descriptors to a ReadinessSink as calls by slot.
//
// Every watched descriptor is tagged with its own generation in epoll's
// user data, not with the bare descriptor number: a connection closed while
// a batch is being handed out, whose number an accept later in the same
// batch hands to a new connection, cannot pass its stale events on to the
// newcomer.
//
// A read event leads to exactly one receive (the sink's own); that receive
// finding end of stream or an error is the connection's close event, given
// to the sink once, right after the read event. Write interest is set only
// while the sink asks for it.
#pragma once

#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/UniqueFd.h"

namespace halvenport {

class ReadinessSink {
 public:
  virtual ~ReadinessSink() = default;
  // A connection waits on the listening socket; called once per readiness,
  // and again on the next pass while connections still wait.
  virtual void ListenerReady() = 0;
  // Bytes (or end of stream, or an error) wait on the slot's socket; the
  // sink makes one Receive.
  virtual void Readable(int slot) = 0;
  // The receive of the read event just handed out found the peer gone.
  virtual void PeerGone(int slot) = 0;
  // The socket of a slot that asked for write interest takes bytes again.
  virtual void Writable(int slot) = 0;
};

class ReadinessLoop {
 public:
  // How long a connection closed after its last reply may wait for its
  // peer to close first, and how many such connections are kept at once;
  // past either it is closed at once.
  static constexpr int kDrainMilliseconds = 2000;
  static constexpr std::size_t kMaxDraining = 512;
  static constexpr int kBatchSize = 256;

  ReadinessLoop();
  ReadinessLoop(const ReadinessLoop&) = delete;
  ReadinessLoop& operator=(const ReadinessLoop&) = delete;

  // False when the epoll instance could not be created.
  bool Valid() const { return epoll_.Valid(); }
  // Readable whenever RunOnce(0) has something to hand out.
  int EpollFd() const { return epoll_.Get(); }
  void SetSink(ReadinessSink* sink) { sink_ = sink; }

  // Takes the listening socket and watches it. False when epoll refused it.
  bool WatchListener(UniqueFd listener);
  int ListenerFd() const { return listener_.Get(); }
  void CloseListener();

  // One accept4; the descriptor (non-blocking), or -1. The peer's address
  // comes with the accept and is kept until the connection is registered
  // or closed.
  int Accept();
  // The dotted IPv4 address accept4 gave for `fd`, or empty text.
  std::string PeerAddressText(int fd) const;
  // Starts handing out the events of an accepted `fd` as events of `slot`.
  bool Register(int fd, int slot);
  // One receive. End of stream or an error (a reset above all) counts as
  // nothing received and makes the read event being handed out the
  // connection's last: PeerGone follows it.
  std::size_t Receive(int fd, char* buffer, std::size_t capacity);
  // One send that never blocks or raises SIGPIPE: the count taken, 0 when
  // the socket's buffer is full, -1 on an error.
  long Send(int fd, const char* bytes, std::size_t size);
  void WatchWritable(int fd, bool watch);
  // Closes at once; no event of `fd` is handed out after this.
  void Close(int fd);
  // Ends the connection for the sink now (no event of it is handed out
  // after this), but lets the bytes already sent reach the peer ahead of
  // the end: the socket is shut for writing, so the peer reads them and
  // then end of stream, and is kept open, its input read and discarded,
  // until the peer closes too or kDrainMilliseconds pass. Closing at once
  // instead would reset the connection, which may overtake the bytes, and
  // does so whenever the peer's input was left unread.
  void CloseAfterOutput(int fd);

  // Hands out one batch: waits up to `timeoutMs` (0: not at all, -1: no
  // limit) for ready descriptors. The count of events in the batch.
  int RunOnce(int timeoutMs);
  // Closes draining connections whose time is up. RunOnce does this too;
  // call it when nothing else runs the loop.
  void ExpireDrains();
  std::size_t DrainingCount() const { return draining_.size(); }

 private:
  enum class State : std::uint8_t { Free, Accepted, Registered, Draining };
  struct Connection {
    UniqueFd fd;
    std::uint32_t generation = 0;
    State state = State::Free;
    bool watchingWritable = false;
    bool peerGone = false;
    bool hasPeer = false;
    int slot = 0;
    std::uint32_t peer = 0;  // IPv4 address from accept4, network order
    std::int64_t drainUntil = 0;
  };

  Connection* Find(int fd);
  const Connection* Find(int fd) const;
  bool Watch(int op, Connection& c, std::uint32_t events);
  void Drain(Connection& c);
  void Release(Connection& c);
  void HandleEvent(const epoll_event& event);

  UniqueFd epoll_;
  UniqueFd listener_;
  ReadinessSink* sink_ = nullptr;
  std::vector<Connection> connections_;  // indexed by descriptor number
  std::vector<int> draining_;
  std::uint32_t nextGeneration_ = 1;
  epoll_event batch_[kBatchSize];
};

}  // namespace halvenport
