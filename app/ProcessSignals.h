// The signals the registry program takes: each arrives as a readable
// descriptor in the event loop (a signalfd), so no handler runs at an
// arbitrary point and no global is needed.
//
// Every signal that can be caught and would end the process by default
// (SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGALRM, the real-time signals, ...)
// asks for the clean shutdown instead; SIGHUP asks for a reload of the
// settings; SIGPIPE is ignored. The faults that a fault in the program
// itself raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
// SIGABRT) are left as they are: nothing after them can be trusted, and
// the kernel delivers them even when blocked.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/UniqueFd.h"

class QObject;
class QSocketNotifier;

namespace halvenport {

class ProcessSignals {
 public:
  // Blocks the signals taken here, for this thread and every thread
  // started after it: construct it before any thread starts.
  ProcessSignals();
  ~ProcessSignals();
  ProcessSignals(const ProcessSignals&) = delete;
  ProcessSignals& operator=(const ProcessSignals&) = delete;

  // From now on, on the event loop's thread: `onStop` with the signal's
  // name ("SIGTERM") for each signal that asks for shutdown, `onReload`
  // for each SIGHUP.
  void Watch(QObject* owner, std::function<void(const std::string& name)> onStop,
             std::function<void()> onReload);

 private:
  void Drain();

  UniqueFd fd_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void(const std::string&)> onStop_;
  std::function<void()> onReload_;
};

// The signals ProcessSignals turns into a shutdown, for tests and the
// notes: every catchable one whose default action ends the process.
bool EndsTheProgramByDefault(int signal);

}  // namespace halvenport
