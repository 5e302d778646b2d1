// What the registry asks of the network: the narrow door between the
// registry's logic and real sockets. The production layer (QtSocketLayer)
// is non-blocking POSIX sockets on one epoll instance, whose readiness
// Qt's event loop delivers; tests use a fake that records what was sent.
//
// Events flow the other way, as calls on RegistryEvents: one accept event
// per listener readiness, a read event while bytes wait, exactly one close
// event per connection, and a writable event while output is queued. The
// close event follows the read event whose receive found the peer gone.
#pragma once

#include <cstddef>
#include <string>

namespace halvenport {

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

class SocketLayer {
 public:
  virtual ~SocketLayer() = default;

  // Accepts one waiting connection on the listening socket; kInvalidSocket
  // when the accept fails.
  virtual SocketHandle Accept() = 0;
  // Starts delivering the read and close events of `socket` as events of
  // `slot`. False when that could not be arranged.
  virtual bool Register(SocketHandle socket, int slot) = 0;
  // The connected peer's dotted IPv4 address, or empty text. The address
  // comes with the accept: no further call is made.
  virtual std::string PeerAddressText(SocketHandle socket) = 0;
  // The machine's own address as its host name resolves ("255.255.255.255"
  // when it does not), recorded for peers on 127.0.0.1. Looked up once and
  // kept: admission must not wait on a name lookup.
  virtual std::string LocalAddressText() = 0;
  // One receive of at most `capacity` bytes; 0 when nothing was received
  // (the peer closed, an error, or no data waiting). When it finds the
  // peer gone, the close event of the connection follows the read event
  // being handled.
  virtual std::size_t Receive(SocketHandle socket, char* buffer, std::size_t capacity) = 0;
  // One send; the count of bytes the socket took (0 when it took none, as
  // when its buffer is full), or -1 on an error. Never raises a signal.
  virtual long Send(SocketHandle socket, const char* bytes, std::size_t size) = 0;
  // Asks for writable events of `socket` while output waits for it.
  virtual void WatchWritable(SocketHandle socket, bool watch) = 0;
  // Closes the socket and stops its events; no event of it follows. The
  // connection is reset at once; bytes not yet sent are lost.
  virtual void Close(SocketHandle socket) = 0;
  // As Close for the registry (no event of the socket follows), but the
  // bytes already sent reach the peer before it sees the connection end:
  // for a reply that precedes a drop.
  virtual void CloseAfterOutput(SocketHandle socket) = 0;
};

// The registry's side of the event loop.
class RegistryEvents {
 public:
  virtual ~RegistryEvents() = default;
  virtual void AdmitConnection() = 0;
  virtual void ReadEvent(int slot) = 0;
  virtual void CloseEvent(int slot) = 0;
  virtual void WritableEvent(int slot) = 0;
};

}  // namespace halvenport
