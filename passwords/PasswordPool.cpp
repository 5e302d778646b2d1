#include "passwords/PasswordPool.h"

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

// One worker process: takes one job at a time from the socket it shares
// with the other workers (each datagram goes to exactly one of them), runs
// it and sends the result back. It ends as soon as the registry's end of
// the socket closes (or the registry's process ends), whatever it is
// doing; it runs no destructor and no exit handler of the registry's.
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
    if (!decoded) continue;
    const std::string reply = EncodeResult(runner.Run(job));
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
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    throw std::system_error(errno, std::generic_category(), "socketpair");
  }
  socket_.Reset(pair[0]);
  UniqueFd workers(pair[1]);
  const pid_t parent = ::getpid();
  try {
    for (unsigned i = 0; i < threads_; ++i) {
      const pid_t worker = ::fork();
      if (worker < 0) throw std::system_error(errno, std::generic_category(), "fork");
      if (worker == 0) {
        // Nothing of the registry's is closed here: the process only ends.
        RunWorker(workers.Get(), runner, parent);
      }
      workers_.push_back(worker);
    }
    workers.Reset();
    reader_ = std::thread([this] { ReadResults(); });
  } catch (...) {
    workers.Reset();
    StopWorkers();
    throw;
  }
}

PasswordPool::~PasswordPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The reader wakes with the end of the stream.
  ::shutdown(socket_.Get(), SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  StopWorkers();
}

void PasswordPool::StopWorkers() {
  // A worker in the middle of a hash would finish it first; what it runs
  // is abandoned, so it is ended at once.
  for (const pid_t worker : workers_) ::kill(worker, SIGKILL);
  for (const pid_t worker : workers_) {
    while (::waitpid(worker, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  workers_.clear();
  socket_.Reset();
}

void PasswordPool::Submit(PasswordJob job) {
  std::string datagram = EncodeJob(job);
  sodium_memzero(job.password.data(), job.password.size());
  std::lock_guard lock(mutex_);
  if (workersGone_ || datagram.size() > kMaxDatagram) return Finished(LostResult(job.token));
  running_.insert(job.token);
  queued_.push_back(std::move(datagram));
  SendQueued();
}

void PasswordPool::SendQueued() {
  // A few jobs per worker wait in the socket; the rest wait here, so that
  // a send never blocks the loop thread and a stop abandons them at once.
  while (inFlight_ < 2 * threads_ && !queued_.empty()) {
    std::string& datagram = queued_.front();
    const ssize_t sent =
        ::send(socket_.Get(), datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (sent < 0) return LoseEverything();
    sodium_memzero(datagram.data(), datagram.size());
    queued_.pop_front();
    ++inFlight_;
  }
}

void PasswordPool::LoseEverything() {
  workersGone_ = true;
  for (const PasswordToken token : running_) Finished(LostResult(token));
  running_.clear();
  for (std::string& datagram : queued_) sodium_memzero(datagram.data(), datagram.size());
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
  char buffer[kMaxDatagram];
  for (;;) {
    const ssize_t n = ::recv(socket_.Get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (n <= 0) {
      // Every worker ended: what they held will never come back.
      return LoseEverything();
    }
    if (inFlight_ > 0) --inFlight_;
    PasswordJobResult result;
    if (DecodeResult(std::string_view(buffer, static_cast<std::size_t>(n)), &result) &&
        running_.erase(result.token) != 0) {
      Finished(std::move(result));
    }
    SendQueued();
  }
}

}  // namespace halvenport
