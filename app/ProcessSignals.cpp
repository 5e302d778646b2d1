#include "app/ProcessSignals.h"

#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>

namespace halvenport {
namespace {

// The signals whose default action ends the process and that a program
// can take over, apart from SIGHUP (a reload) and SIGPIPE (ignored). Those
// raised by a fault in the program (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS, SIGABRT) are not taken; SIGKILL and SIGSTOP cannot be.
constexpr int kStopSignals[] = {
    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM,
    SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR,  SIGSTKFLT,
};

sigset_t TakenSignals() {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGHUP);
  for (int signal : kStopSignals) sigaddset(&mask, signal);
  // The C library keeps a few real-time signals for itself; SIGRTMIN is
  // the first one left to programs.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&mask, signal);
  return mask;
}

std::string SignalName(int signal) {
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  }
  if (const char* abbreviation = ::sigabbrev_np(signal)) return std::string("SIG") + abbreviation;
  return "signal " + std::to_string(signal);
}

}  // namespace

bool EndsTheProgramByDefault(int signal) {
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) return true;
  for (int taken : kStopSignals) {
    if (taken == signal) return true;
  }
  return false;
}

ProcessSignals::ProcessSignals() {
  // Sends never raise SIGPIPE (they pass MSG_NOSIGNAL); ignoring it also
  // keeps a write to a closed standard error (a pipe whose reader went)
  // from ending the registry.
  ::signal(SIGPIPE, SIG_IGN);
  const sigset_t mask = TakenSignals();
  ::sigprocmask(SIG_BLOCK, &mask, nullptr);
  fd_.Reset(::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC));
}

ProcessSignals::~ProcessSignals() = default;

void ProcessSignals::Watch(QObject* owner, std::function<void(const std::string&)> onStop,
                           std::function<void()> onReload) {
  if (!fd_.Valid()) return;
  onStop_ = std::move(onStop);
  onReload_ = std::move(onReload);
  notifier_ =
      std::make_unique<QSocketNotifier>(static_cast<qintptr>(fd_.Get()), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, owner, [this] { Drain(); });
}

void ProcessSignals::Drain() {
  signalfd_siginfo info{};
  while (::read(fd_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    const int signal = static_cast<int>(info.ssi_signo);
    if (signal == SIGHUP) {
      if (onReload_) onReload_();
    } else if (onStop_) {
      onStop_(SignalName(signal));
    }
  }
}

}  // namespace halvenport
