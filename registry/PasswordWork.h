// Where the registry sends its password computations, so that no hash runs
// on the thread that serves every connection. Submit returns at once; the
// result comes back later as a call of Registry::PasswordJobDone on the
// registry's own thread, never from inside Submit. Results may come back in
// any order. The production work is a PasswordPool (PoolPasswordWork);
// tests use fakes that finish jobs when the test says.
#pragma once

#include "passwords/PasswordJob.h"
#include "passwords/PasswordPool.h"

namespace halvenport {

class PasswordWork {
 public:
  virtual ~PasswordWork() = default;
  virtual void Submit(PasswordJob job) = 0;
};

// Jobs to a pool of worker threads. The event loop watches the pool's
// ReadyFd and hands each of TakeFinished's results to the registry.
class PoolPasswordWork final : public PasswordWork {
 public:
  explicit PoolPasswordWork(PasswordPool& pool) : pool_(pool) {}
  void Submit(PasswordJob job) override { pool_.Submit(std::move(job)); }

 private:
  PasswordPool& pool_;
};

}  // namespace halvenport
