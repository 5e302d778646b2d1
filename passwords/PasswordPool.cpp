#include "passwords/PasswordPool.h"

#include <poll.h>
#include <sched.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace halvenport {
namespace {

// One datagram each way. A job: token (8 bytes), kind (1), the length of
// the password (4), the password, the stored form to the end. A result:
// token (8), flags (1: failed, 2: matched), the new stored form or the
// failure's text to the end. Both ends are this program, on this machine:
// integers go in the machine's own byte order.
constexpr std::size_t kMaxDatagram = 4096;
constexpr std::uint8_t kFailed = 1;
constexpr std::uint8_t kMatched = 2;

template <typename T>
void Put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
bool Get(std::string_view& in, T* value) {
  if (in.size() < sizeof *value) return false;
  std::memcpy(value, in.data(), sizeof *value);
  in.remove_prefix(sizeof *value);
  return true;
}

std::string EncodeJob(const PasswordJob& job) {
  std::string out;
  Put(out, job.token);
  Put(out, static_cast<std::uint8_t>(job.kind));
  Put(out, static_cast<std::uint32_t>(job.password.size()));
  out += job.password;
  out += job.storedForm;
  return out;
}

bool DecodeJob(std::string_view in, PasswordJob* job) {
  std::uint8_t kind = 0;
  std::uint32_t length = 0;
  if (!Get(in, &job->token) || !Get(in, &kind) || !Get(in, &length) || length > in.size() ||
      kind > static_cast<std::uint8_t>(PasswordJob::Kind::Decoy)) {
    return false;
  }
  job->kind = static_cast<PasswordJob::Kind>(kind);
  job->password.assign(in.substr(0, length));
  job->storedForm.assign(in.substr(length));
  return true;
}

std::string EncodeResult(const PasswordJobResult& result) {
  std::string out;
  Put(out, result.token);
  Put(out,
      static_cast<std::uint8_t>((result.failed ? kFailed : 0) | (result.matched ? kMatched : 0)));
  out += result.failed ? result.failure : result.storedForm;
  return out;
}

bool DecodeResult(std::string_view in, PasswordJobResult* result) {
  std::uint8_t flags = 0;
  if (!Get(in, &result->token) || !Get(in, &flags)) return false;
  result->failed = (flags & kFailed) != 0;
  result->matched = (flags & kMatched) != 0;
  (result->failed ? result->failure : result->storedForm).assign(in);
  return true;
}

PasswordJobResult LostResult(PasswordToken token) {
  PasswordJobResult result;
  result.token = token;
  result.failed = true;
  result.failure = "The password workers have stopped.";
  return result;
}

// One worker process: takes one job at a time from its socket, runs it and
// sends the result back. It ends as soon as the registry's end of the
// socket closes (or the registry's process ends), whatever it is doing; it
// runs no destructor and no exit handler of the registry's.
[[noreturn]] void RunWorker(int socket, const PasswordJobRunner& runner, pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  char buffer[kMaxDatagram];
  for (;;) {
    const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(0);
    PasswordJob job;
    const bool decoded = DecodeJob(std::string_view(buffer, static_cast<std::size_t>(n)), &job);
    sodium_memzero(buffer, static_cast<std::size_t>(n));
    PasswordJobResult result;
    if (decoded) {
      result = runner.Run(job);
    } else {
      result.failed = true;
      result.failure = "The password job could not be read.";
    }
    result.token = job.token;
    const std::string reply = EncodeResult(result);
    // The candidate or new password is not kept once it has served.
    sodium_memzero(job.password.data(), job.password.size());
    ssize_t sent = 0;
    do {
      sent = ::send(socket, reply.data(), reply.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) ::_exit(0);
  }
}

}  // namespace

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
    : threads_(std::max(threads, 1u)), ready_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!ready_.Valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
  // The decoy is made here, once; every worker gets its copy with the fork.
  const PasswordJobRunner runner(cost);
  const pid_t parent = ::getpid();
  workers_.reserve(threads_);
  try {
    for (unsigned i = 0; i < threads_; ++i) {
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        throw std::system_error(errno, std::generic_category(), "socketpair");
      }
      Worker& worker = workers_.emplace_back();
      worker.socket.Reset(pair[0]);
      UniqueFd theirs(pair[1]);
      worker.pid = ::fork();
      if (worker.pid < 0) {
        workers_.pop_back();
        throw std::system_error(errno, std::generic_category(), "fork");
      }
      if (worker.pid == 0) {
        // Only the worker's own end stays open; the process then only ends.
        for (Worker& other : workers_) other.socket.Reset();
        ready_.Reset();
        RunWorker(theirs.Get(), runner, parent);
      }
      ++alive_;
    }
    reader_ = std::thread([this] { ReadResults(); });
  } catch (...) {
    StopWorkers();
    throw;
  }
}

PasswordPool::~PasswordPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The reader wakes with the end of every stream.
  for (Worker& worker : workers_) ::shutdown(worker.socket.Get(), SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  StopWorkers();
}

void PasswordPool::StopWorkers() {
  // A worker in the middle of a hash would finish it first; what it runs
  // is abandoned, so it is ended at once.
  for (const Worker& worker : workers_) ::kill(worker.pid, SIGKILL);
  for (const Worker& worker : workers_) {
    while (::waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  workers_.clear();
}

void PasswordPool::Submit(PasswordJob job) {
  std::string datagram = EncodeJob(job);
  sodium_memzero(job.password.data(), job.password.size());
  std::lock_guard lock(mutex_);
  if (alive_ == 0 || datagram.size() > kMaxDatagram) {
    sodium_memzero(datagram.data(), datagram.size());
    return Finished(LostResult(job.token));
  }
  queued_.emplace_back(job.token, std::move(datagram));
  Dispatch();
}

void PasswordPool::Dispatch() {
  // A free worker's socket holds nothing, so one datagram never blocks.
  for (Worker& worker : workers_) {
    if (queued_.empty()) return;
    if (!worker.alive || worker.job != 0) continue;
    auto& [token, datagram] = queued_.front();
    ssize_t sent = 0;
    do {
      sent = ::send(worker.socket.Get(), datagram.data(), datagram.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
      LoseWorker(worker);  // the job stays queued for another
      continue;
    }
    worker.job = token;
    sodium_memzero(datagram.data(), datagram.size());
    queued_.pop_front();
  }
}

void PasswordPool::LoseWorker(Worker& worker) {
  if (!worker.alive) return;
  worker.alive = false;
  --alive_;
  if (worker.job != 0) Finished(LostResult(std::exchange(worker.job, 0)));
  if (alive_ != 0) return;
  for (auto& [token, datagram] : queued_) {
    sodium_memzero(datagram.data(), datagram.size());
    Finished(LostResult(token));
  }
  queued_.clear();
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

void PasswordPool::Finished(PasswordJobResult result) {
  finished_.push_back(std::move(result));
  const std::uint64_t one = 1;
  while (::write(ready_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void PasswordPool::ReadResults() {
  // The sockets are fixed once the pool is made; only the workers' state
  // changes, under the lock.
  std::vector<pollfd> watched;
  for (const Worker& worker : workers_) watched.push_back({worker.socket.Get(), POLLIN, 0});
  char buffer[kMaxDatagram];
  for (;;) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      Worker& worker = workers_[i];
      const ssize_t n = ::recv(watched[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        // The worker ended: its job will never come back.
        LoseWorker(worker);
        watched[i].fd = -1;  // poll skips it from now on
        continue;
      }
      PasswordJobResult result;
      if (DecodeResult(std::string_view(buffer, static_cast<std::size_t>(n)), &result) &&
          result.token == worker.job) {
        Finished(std::move(result));
      } else if (worker.job != 0) {
        Finished(LostResult(worker.job));
      }
      worker.job = 0;
    }
    if (alive_ == 0) return;
    Dispatch();
  }
}

}  // namespace halvenport
