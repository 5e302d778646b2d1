#include "passwords/PasswordPool.h"

#include <sched.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace halvenport {

unsigned PasswordPool::DefaultThreads() {
  // The processors this process may run on (taskset, a container's cpuset),
  // not all the machine has.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  unsigned processors = 0;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    processors = static_cast<unsigned>(CPU_COUNT(&allowed));
  } else {
    processors = std::thread::hardware_concurrency();
  }
  return std::clamp(processors > 1 ? processors - 1 : 1u, 1u, kMaxThreads);
}

PasswordPool::PasswordPool(PasswordCost cost, unsigned threads)
    : runner_(cost), ready_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!ready_.Valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
  threads = std::max(threads, 1u);
  try {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    throw;
  }
}

PasswordPool::~PasswordPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queued_.clear();
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void PasswordPool::Submit(PasswordJob job) {
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(job));
  }
  wake_.notify_one();
}

std::vector<PasswordJobResult> PasswordPool::TakeFinished() {
  // The counter first, then the results: a result finished in between is
  // taken now and its signal only wakes the loop once more for nothing.
  // The other order could leave a result behind with no signal for it.
  std::uint64_t count = 0;
  while (::read(ready_.Get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
  std::vector<PasswordJobResult> out;
  std::lock_guard lock(mutex_);
  out.swap(finished_);
  return out;
}

void PasswordPool::Work() {
  for (;;) {
    PasswordJob job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      if (stopping_) return;
      job = std::move(queued_.front());
      queued_.pop_front();
    }
    PasswordJobResult result = runner_.Run(job);
    // The candidate or new password is not kept once it has served.
    sodium_memzero(job.password.data(), job.password.size());
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      finished_.push_back(std::move(result));
    }
    const std::uint64_t one = 1;
    while (::write(ready_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace halvenport
