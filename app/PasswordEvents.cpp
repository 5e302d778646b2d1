/*
 * When the pool's descriptor turns readable, the event loop calls Deliver, which takes the
 * finished jobs and passes them to the registry one by one until Stop cuts the link.
 */
#include "app/PasswordEvents.h"

#include <QSocketNotifier>

#include "passwords/PasswordPool.h"
#include "registry/Registry.h"

namespace halvenport {

PasswordEvents::PasswordEvents(PasswordPool& pool, Registry& registry)
    : pool_(pool),
      registry_(&registry),
      notifier_(std::make_unique<QSocketNotifier>(static_cast<qintptr>(pool.ReadyFd()),
                                                  QSocketNotifier::Read)) {
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Deliver(); });
}

// Defined here, where QSocketNotifier is a complete type, as the unique_ptr needs to delete it.
PasswordEvents::~PasswordEvents() = default;

void PasswordEvents::Stop() {
  registry_ = nullptr;
  notifier_->setEnabled(false);
}

void PasswordEvents::Deliver() {
  for (const PasswordJobResult& result : pool_.TakeFinished()) {
    // Checked for each result, since handling one may lead to Stop; the rest of the batch is then
    // dropped.
    if (registry_ == nullptr) return;
    registry_->PasswordJobDone(result);
  }
}

}  // namespace halvenport
