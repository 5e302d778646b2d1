// A small pool of worker threads for password jobs, so that the one thread
// serving every connection never spends a hash's time. The loop thread
// submits jobs and takes the results; the workers touch nothing but the
// pool's two queues and their own copy of a job. An eventfd is readable
// while results wait, for the event loop to watch.
//
// Results come back in the order the jobs finish, which need not be the
// order they were submitted.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "net/UniqueFd.h"
#include "passwords/PasswordJob.h"

namespace halvenport {

class PasswordPool {
 public:
  // The default size: one worker per processor this process may run on,
  // one left for the loop thread, at least 1 and at most kMaxThreads. Each
  // running job holds the hash's memory (19 MiB at production cost).
  static constexpr unsigned kMaxThreads = 8;
  static unsigned DefaultThreads();

  // Starts `threads` workers (at least one) that run jobs at `cost`.
  // Throws PasswordHashError when the library fails to start, and
  // std::system_error when the eventfd or a thread cannot be made.
  PasswordPool(PasswordCost cost, unsigned threads = DefaultThreads());
  // Abandons the jobs not yet started and the results not yet taken, and
  // waits for the workers: each finishes at most the one job it runs.
  ~PasswordPool();
  PasswordPool(const PasswordPool&) = delete;
  PasswordPool& operator=(const PasswordPool&) = delete;

  // Queues a job; returns at once.
  void Submit(PasswordJob job);
  // Readable while results wait to be taken.
  int ReadyFd() const { return ready_.Get(); }
  // Every result finished since the last call, in the order they finished.
  std::vector<PasswordJobResult> TakeFinished();

  unsigned Threads() const { return static_cast<unsigned>(workers_.size()); }

 private:
  void Work();

  PasswordJobRunner runner_;
  UniqueFd ready_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<PasswordJob> queued_;           // guarded by mutex_
  std::vector<PasswordJobResult> finished_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::vector<std::thread> workers_;
};

}  // namespace halvenport
