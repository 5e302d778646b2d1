// The activity log: one line for each event of the registry that an
// operator may want to read later, with the journal priority and fields
// of the event. A line below the chosen level costs one comparison and
// nothing more, so the events of every list request (debug) do not slow
// the list down. No password ever reaches it.
#pragma once

#include <string>
#include <string_view>

#include "log/Log.h"
#include "registry/Activity.h"

namespace halvenport {

class ActivityLog final : public ActivitySink {
 public:
  // Writes records of `level` and more severe to `writer`, which must
  // outlive the log.
  ActivityLog(LogWriter& writer, LogLevel level) : writer_(writer), level_(level) {}

  bool Enabled(LogLevel level) const { return static_cast<int>(level) <= static_cast<int>(level_); }
  void SetLevel(LogLevel level) { level_ = level; }

  // The registry listens: told once at start, after the account file is
  // open and the listening socket is armed. `maintenance` is the start-up
  // maintenance's report for the operator, empty when all was well.
  void Listening(std::string_view address, int port, std::string_view edition, long accountsLoaded,
                 std::string_view maintenance);
  // The registry is stopping; `connections` were still open.
  void ShuttingDown(int connections);
  // A line of the program's own (a start-up problem, for instance).
  void Note(LogLevel level, std::string_view text);

  void ConnectionRefused(std::string_view address, RefusalReason reason) override;
  void ConnectionAdmitted(int slot, std::string_view address) override;
  void AccountCreation(int slot, std::string_view address, std::string_view user,
                       LoginOutcome outcome) override;
  void Login(int slot, std::string_view address, std::string_view user,
             LoginOutcome outcome) override;
  void OperatorLogin(int slot, std::string_view address, LoginOutcome outcome) override;
  void OperatorCommand(int slot, std::string_view address, std::string_view command,
                       std::string_view target, bool carriedOut) override;
  void ConsoleAction(std::string_view action, std::string_view target) override;
  void ListServed(int slot) override;
  void Dropped(int slot, std::string_view address, std::string_view user,
               DropReason reason) override;
  void RefusedWhileFull(std::string_view address, int count) override;
  void ConnectionsEvicted(std::string_view address, int count) override;
  void LoginsThrottled(std::string_view address, LoginKind kind, int count) override;

 private:
  LogWriter& writer_;
  LogLevel level_;
};

}  // namespace halvenport
