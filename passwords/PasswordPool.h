// A small pool of workers for password jobs, so that the one thread
// serving every connection never spends a hash's time. Each worker is a
// process of its own, with one thread: every Argon2id computation maps,
// fills and unmaps its 19 MiB, and threads that share one address space
// queue for its lock to do so. On the development machine 200 checks took
// 2.1 s on 8 threads of one process against 0.74 s on 8 processes, and the
// registry's own loop thread, waiting for the same lock to start a thread
// or grow its heap, stalled for up to half a second. The workers share
// nothing with the registry but a socket pair each: a worker is sent one
// job at a time, one datagram, and sends its result back the same way.
//
// In the registry's process the loop thread submits jobs and takes the
// results. Jobs wait in a queue until a worker is free; one reader thread
// takes the results from the workers' sockets, hands each free worker the
// next job, and makes an eventfd readable while results wait, for the
// event loop to watch. Results come back in the order the jobs finish,
// which need not be the order they were submitted. A worker that ends (the
// system ran out of memory and killed it) fails the job it held; once
// every worker has ended, every job fails.
#pragma once

#include <sys/types.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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
  struct Worker {
    pid_t pid = -1;
    UniqueFd socket;        // the registry's end of the worker's pair
    PasswordToken job = 0;  // the job it runs; 0 while free
    bool alive = true;
  };

  void ReadResults();
  void StopWorkers();
  // Hands queued jobs to free workers; mutex_ held.
  void Dispatch();
  // `worker` has ended; mutex_ held.
  void LoseWorker(Worker& worker);
  // Adds a result and makes ReadyFd readable; mutex_ held.
  void Finished(PasswordJobResult result);

  unsigned threads_;
  UniqueFd ready_;
  std::vector<Worker> workers_;  // fixed once the pool is made
  std::mutex mutex_;
  std::vector<PasswordJobResult> finished_;  // guarded by mutex_
  // Jobs not yet handed to a worker, as datagrams; guarded by mutex_.
  std::deque<std::pair<PasswordToken, std::string>> queued_;
  unsigned alive_ = 0;     // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  std::thread reader_;
};

}  // namespace halvenport
