// Delivers finished password jobs from the pool to the registry: one
// QSocketNotifier on the pool's eventfd, on the event loop's thread. Kept
// apart from the socket layer, so that it moves to whichever loop watches
// the registry's descriptors.
#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace halvenport {

class PasswordPool;
class Registry;

class PasswordEvents final : public QObject {
 public:
  // Starts delivering `pool`'s results to `registry`. Both must outlive
  // this object, or Stop must come first.
  PasswordEvents(PasswordPool& pool, Registry& registry);
  ~PasswordEvents() override;

  // No result is delivered from now on: the first step of shutdown.
  void Stop();

 private:
  void Deliver();

  PasswordPool& pool_;
  Registry* registry_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace halvenport
