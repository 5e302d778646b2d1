// A small pool of workers for password jobs, so that the one thread
// serving every connection never spends a hash's time. Each worker is a
// process of its own, with one thread: every Argon2id computation maps,
// fills and unmaps its 19 MiB, and threads that share one address space
// queue for its lock to do so. On the development machine 200 checks took
// 2.1 s on 8 threads of one process against 0.74 s on 8 processes, and the
// registry's own loop thread, waiting for the same lock to start a thread
// or grow its heap, stalled for up to half a second. The workers share
// nothing with the registry but a socket pair: jobs go one datagram each
// (each to whichever worker takes it first), results come back the same
// way.
//
// In the registry's process the loop thread submits jobs and takes the
// results; one reader thread moves results from the socket to a queue and
// makes an eventfd readable while results wait, for the event loop to
// watch. Results come back in the order the jobs finish, which need not be
// the order they were submitted. Should every worker end, every job they
// held, and every later one, comes back failed.
#pragma once

#include <sys/types.h>

#include <deque>
#include <mutex>
#include <set>
#include <string>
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

  // Starts `threads` workers (at least one) that run jobs at `cost`. They
  // are forked, so a pool is made before any other thread of the process
  // starts and before the process opens what they need not hold; they live
  // no longer than the thread that made the pool. Throws PasswordHashError
  // when the library fails to start, std::system_error when the socket
  // pair, the eventfd, a worker or the reader thread cannot be made.
  PasswordPool(PasswordCost cost, unsigned threads = DefaultThreads());
  // Abandons every job still queued or running and the results not yet
  // taken: the workers end at once, without finishing what they run.
  ~PasswordPool();
  PasswordPool(const PasswordPool&) = delete;
  PasswordPool& operator=(const PasswordPool&) = delete;

  // Queues a job; returns at once.
  void Submit(PasswordJob job);
  // Readable while results wait to be taken.
  int ReadyFd() const { return ready_.Get(); }
  // Every result finished since the last call, in the order they finished.
  std::vector<PasswordJobResult> TakeFinished();

  unsigned Threads() const { return threads_; }

 private:
  void ReadResults();
  void StopWorkers();
  // Sends queued jobs while the workers have room for them; mutex_ held.
  void SendQueued();
  // Every worker is gone: every job fails; mutex_ held.
  void LoseEverything();
  // Adds a result and makes ReadyFd readable; mutex_ held.
  void Finished(PasswordJobResult result);

  unsigned threads_;
  UniqueFd socket_;  // the registry's end of the pair
  UniqueFd ready_;
  std::vector<pid_t> workers_;
  std::mutex mutex_;
  std::vector<PasswordJobResult> finished_;  // guarded by mutex_
  std::set<PasswordToken> running_;          // submitted, no result yet; guarded by mutex_
  std::deque<std::string> queued_;           // jobs not yet sent; guarded by mutex_
  unsigned inFlight_ = 0;                    // jobs sent, no result yet; guarded by mutex_
  bool workersGone_ = false;                 // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::thread reader_;
};

}  // namespace halvenport
