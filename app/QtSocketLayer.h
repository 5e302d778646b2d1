// The registry's event loop: non-blocking POSIX sockets on one epoll
// instance (net/ReadinessLoop.h), whose descriptor is the only one Qt's
// event loop watches for them. When it is readable, batches of ready
// sockets are handed to the registry as calls on RegistryEvents, until
// none is left or a short budget is spent, so that under load one wait of
// Qt's loop serves many batches and the timer and the window still get
// their turn. Level-triggered: a socket with bytes still waiting after a
// read raises another read event, and a listener with several connections
// waiting raises one accept event per pass. This class knows no message
// code.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <string>

#include "net/PosixSockets.h"
#include "net/ReadinessLoop.h"
#include "registry/SocketLayer.h"

class QSocketNotifier;

namespace halvenport {

class QtSocketLayer final : public QObject, public SocketLayer, private ReadinessSink {
  Q_OBJECT

 public:
  // Looks up the machine's own address once, here, so that admitting a
  // peer on 127.0.0.1 never waits on a name lookup.
  QtSocketLayer();
  ~QtSocketLayer() override;

  // Events go to `events` from now on; nullptr stops them.
  void SetEvents(RegistryEvents* events) { events_ = events; }

  // Takes the listening socket and delivers its accept events.
  void WatchListener(UniqueFd listener);
  int ListenerFd() const { return loop_.ListenerFd(); }
  void CloseListener();

  // SocketLayer
  SocketHandle Accept() override;
  bool Register(SocketHandle socket, int slot) override;
  std::string PeerAddressText(SocketHandle socket) override;
  std::string LocalAddressText() override { return localAddress_; }
  std::size_t Receive(SocketHandle socket, char* buffer, std::size_t capacity) override;
  long Send(SocketHandle socket, const char* bytes, std::size_t size) override;
  void WatchWritable(SocketHandle socket, bool watch) override;
  void Close(SocketHandle socket) override;
  void CloseAfterOutput(SocketHandle socket) override;

 private:
  // ReadinessSink
  void ListenerReady() override;
  void Readable(int slot) override;
  void PeerGone(int slot) override;
  void Writable(int slot) override;

  void RunBatches();

  RegistryEvents* events_ = nullptr;
  std::string localAddress_;
  ReadinessLoop loop_;
  std::unique_ptr<QSocketNotifier> notifier_;
  // Closes connections left draining after their last reply once their
  // time is up; runs only while there are such connections.
  QTimer drainTimer_;
};

}  // namespace halvenport
