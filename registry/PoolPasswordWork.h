// Password work on a pool of worker processes. The event loop watches the
// pool's ReadyFd and hands each of TakeFinished's results to the registry
// (Registry::PasswordJobDone).
#pragma once

#include "passwords/PasswordPool.h"
#include "registry/PasswordWork.h"

namespace halvenport {

class PoolPasswordWork final : public PasswordWork {
 public:
  explicit PoolPasswordWork(PasswordPool& pool) : pool_(pool) {}
  void Submit(PasswordJob job) override { pool_.Submit(std::move(job)); }

 private:
  PasswordPool& pool_;
};

}  // namespace halvenport
