// The registry's event loop: non-blocking POSIX sockets whose readiness
// Qt's event loop reports through one QSocketNotifier per socket and
// direction, turned into calls on RegistryEvents. Level-triggered, so a
// socket with bytes still waiting after a read raises another read event,
// and a listener with several connections waiting raises one accept event
// per connection. This class knows no message code.
#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <unordered_map>

#include "net/PosixSockets.h"
#include "registry/SocketLayer.h"

class QSocketNotifier;

namespace halvenport {

class QtSocketLayer final : public QObject, public SocketLayer {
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
  int ListenerFd() const { return listener_.Get(); }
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

 private:
  struct Connection {
    UniqueFd fd;
    int slot = 0;
    QSocketNotifier* readable = nullptr;
    QSocketNotifier* writable = nullptr;
  };

  void OnReadable(int fd);
  static void Discard(QSocketNotifier* notifier);

  RegistryEvents* events_ = nullptr;
  std::string localAddress_;
  UniqueFd listener_;
  QSocketNotifier* listenerNotifier_ = nullptr;
  std::unordered_map<int, Connection> connections_;
};

}  // namespace halvenport
