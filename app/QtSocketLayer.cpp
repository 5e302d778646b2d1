#include "app/QtSocketLayer.h"

#include <QSocketNotifier>

namespace halvenport {

QtSocketLayer::QtSocketLayer() : localAddress_(ResolveToText(LocalHostName())) {}

QtSocketLayer::~QtSocketLayer() {
  events_ = nullptr;
  connections_.clear();  // closes every descriptor; the notifiers go with this object
}

void QtSocketLayer::WatchListener(UniqueFd listener) {
  listener_ = std::move(listener);
  listenerNotifier_ =
      new QSocketNotifier(static_cast<qintptr>(listener_.Get()), QSocketNotifier::Read, this);
  connect(listenerNotifier_, &QSocketNotifier::activated, this, [this] {
    if (events_ != nullptr) events_->AdmitConnection();
  });
}

void QtSocketLayer::CloseListener() {
  Discard(listenerNotifier_);
  listenerNotifier_ = nullptr;
  listener_.Reset();
}

SocketHandle QtSocketLayer::Accept() {
  if (!listener_.Valid()) return kInvalidSocket;
  UniqueFd fd(AcceptConnection(listener_.Get()));
  if (!fd.Valid()) return kInvalidSocket;
  const int handle = fd.Get();
  connections_[handle].fd = std::move(fd);
  return handle;
}

bool QtSocketLayer::Register(SocketHandle socket, int slot) {
  const auto it = connections_.find(socket);
  if (it == connections_.end()) return false;
  Connection& c = it->second;
  c.slot = slot;
  c.readable = new QSocketNotifier(static_cast<qintptr>(socket), QSocketNotifier::Read, this);
  connect(c.readable, &QSocketNotifier::activated, this, [this, socket] { OnReadable(socket); });
  c.writable = new QSocketNotifier(static_cast<qintptr>(socket), QSocketNotifier::Write, this);
  c.writable->setEnabled(false);
  connect(c.writable, &QSocketNotifier::activated, this, [this, socket] {
    const auto found = connections_.find(socket);
    if (found != connections_.end() && events_ != nullptr)
      events_->WritableEvent(found->second.slot);
  });
  return true;
}

void QtSocketLayer::OnReadable(int fd) {
  const auto it = connections_.find(fd);
  if (it == connections_.end() || events_ == nullptr) return;
  const int slot = it->second.slot;
  switch (ProbeReadable(fd)) {
    case Readiness::Data:
      events_->ReadEvent(slot);
      break;
    case Readiness::Closed:
      // The registry drops the slot, which closes the socket: one close
      // event per connection.
      events_->CloseEvent(slot);
      break;
    case Readiness::Nothing:
      break;
  }
}

std::string QtSocketLayer::PeerAddressText(SocketHandle socket) {
  return halvenport::PeerAddressText(socket);
}

std::size_t QtSocketLayer::Receive(SocketHandle socket, char* buffer, std::size_t capacity) {
  return ReceiveBytes(socket, buffer, capacity);
}

long QtSocketLayer::Send(SocketHandle socket, const char* bytes, std::size_t size) {
  return SendBytes(socket, bytes, size);
}

void QtSocketLayer::WatchWritable(SocketHandle socket, bool watch) {
  const auto it = connections_.find(socket);
  if (it != connections_.end() && it->second.writable != nullptr) {
    it->second.writable->setEnabled(watch);
  }
}

void QtSocketLayer::Close(SocketHandle socket) {
  const auto it = connections_.find(socket);
  if (it == connections_.end()) return;
  // Close may be called from inside a notifier's own signal: stop the
  // notifiers now and let Qt delete them once the signal has returned.
  Discard(it->second.readable);
  Discard(it->second.writable);
  connections_.erase(it);  // closes the descriptor
}

void QtSocketLayer::Discard(QSocketNotifier* notifier) {
  if (notifier == nullptr) return;
  notifier->setEnabled(false);
  notifier->deleteLater();
}

}  // namespace halvenport
