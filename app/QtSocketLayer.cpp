#include "app/QtSocketLayer.h"

#include <time.h>

#include <QSocketNotifier>

namespace halvenport {
namespace {

// How long one wake of Qt's loop may keep handing out batches before the
// timer and the window get their turn again.
constexpr long kBudgetNanoseconds = 2'000'000;

long long NowNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

QtSocketLayer::QtSocketLayer() : localAddress_(ResolveToText(LocalHostName())) {
  loop_.SetSink(this);
  if (loop_.Valid()) {
    notifier_ = std::make_unique<QSocketNotifier>(static_cast<qintptr>(loop_.EpollFd()),
                                                  QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &QtSocketLayer::RunBatches);
  }
  drainTimer_.setInterval(ReadinessLoop::kDrainMilliseconds / 4);
  connect(&drainTimer_, &QTimer::timeout, this, [this] {
    loop_.ExpireDrains();
    if (loop_.DrainingCount() == 0) drainTimer_.stop();
  });
}

QtSocketLayer::~QtSocketLayer() {
  events_ = nullptr;
  notifier_.reset();  // before the epoll descriptor it watches is closed
}

void QtSocketLayer::WatchListener(UniqueFd listener) { loop_.WatchListener(std::move(listener)); }

void QtSocketLayer::CloseListener() { loop_.CloseListener(); }

void QtSocketLayer::RunBatches() {
  // Under load more is ready by the time a batch has been handed out:
  // take the next at once rather than going through Qt's wait again, until
  // a look finds nothing or the budget is spent.
  const long long until = NowNanoseconds() + kBudgetNanoseconds;
  while (loop_.RunOnce(0) > 0 && NowNanoseconds() < until) {
  }
}

void QtSocketLayer::ListenerReady() {
  if (events_ != nullptr) events_->AdmitConnection();
}

void QtSocketLayer::Readable(int slot) {
  if (events_ != nullptr) events_->ReadEvent(slot);
}

void QtSocketLayer::PeerGone(int slot) {
  // The registry drops the slot, which closes the socket: one close event
  // per connection.
  if (events_ != nullptr) events_->CloseEvent(slot);
}

void QtSocketLayer::Writable(int slot) {
  if (events_ != nullptr) events_->WritableEvent(slot);
}

SocketHandle QtSocketLayer::Accept() {
  const int fd = loop_.Accept();
  return fd < 0 ? kInvalidSocket : fd;
}

bool QtSocketLayer::Register(SocketHandle socket, int slot) { return loop_.Register(socket, slot); }

std::string QtSocketLayer::PeerAddressText(SocketHandle socket) {
  return loop_.PeerAddressText(socket);
}

std::size_t QtSocketLayer::Receive(SocketHandle socket, char* buffer, std::size_t capacity) {
  return loop_.Receive(socket, buffer, capacity);
}

long QtSocketLayer::Send(SocketHandle socket, const char* bytes, std::size_t size) {
  return loop_.Send(socket, bytes, size);
}

void QtSocketLayer::WatchWritable(SocketHandle socket, bool watch) {
  loop_.WatchWritable(socket, watch);
}

void QtSocketLayer::Close(SocketHandle socket) { loop_.Close(socket); }

void QtSocketLayer::CloseAfterOutput(SocketHandle socket) {
  loop_.CloseAfterOutput(socket);
  if (loop_.DrainingCount() != 0 && !drainTimer_.isActive()) drainTimer_.start();
}

}  // namespace halvenport
