// What happens in the registry that its operator may want to know of,
// told as it happens: the activity log writes each event as one line, and
// counters may count them. The registry calls a sink on its one thread and
// never waits on it; the events are only told, they change nothing. Every
// method does nothing by default, so a sink takes only what it needs. A
// password never reaches a sink.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "accounts/Maintenance.h"

namespace halvenport {

// Why a slot was dropped.
enum class DropReason {
  PeerClosed,      // the peer closed or reset the connection
  Timeout,         // liveness: silent too long, or no answer to a ping
  BadFrame,        // an oversize length, a code the mode does not take, a malformed request
  Refused,         // a login request answered with a refusal, then dropped
  NothingListed,   // a ListServers found no game server from its start slot on
  OutputOverflow,  // the peer stopped reading and its queued output passed the limit
  StoreFailure,    // the account store failed in the middle of the peer's request
  Kicked,          // an operator's KickServer
  Console,         // the console's Disconnect, or its deletion of the account
  Shutdown,        // the registry is stopping
  Evicted,         // never logged in, and its slot went to a newcomer while every slot was in use
  InputOverflow,   // the peer sent too much while its request waited for a password check
};

// Why a connection was refused at admission, before it got a slot.
enum class RefusalReason {
  RegistryFull,  // all 255 slots in use: told with RegistryFull
  Banned,        // a ban in force matches its address
  NotWatched,    // its events could not be arranged
};

// How a CreateAccount, Login or OperatorLogin ended.
enum class LoginOutcome {
  Accepted,
  Malformed,           // not well formed, or an invalid user name
  RegistrationClosed,  // CreateAccount while new accounts are not allowed
  NameTaken,           // CreateAccount for an existing account
  NoAccount,           // Login for a name without an account
  WrongPassword,       // Login or OperatorLogin with a wrong password
  WrongUser,           // OperatorLogin with a wrong user name
  AlreadyOnline,       // Login of an account online on another slot
  NotConfigured,       // OperatorLogin while no operator credentials are set
};

// Which login a throttled attempt was.
enum class LoginKind {
  Login,          // a game server's Login
  OperatorLogin,  // a remote operator's OperatorLogin
};

constexpr const char* LoginKindName(LoginKind kind) {
  return kind == LoginKind::Login ? "login" : "operator login";
}

// Whose password was checked against its stored form.
enum class PasswordCheck {
  Login,     // a game server's Login
  Operator,  // an OperatorLogin with the right user name
};

constexpr const char* DropReasonName(DropReason reason) {
  switch (reason) {
    case DropReason::PeerClosed:
      return "peer closed";
    case DropReason::Timeout:
      return "timeout";
    case DropReason::BadFrame:
      return "bad frame";
    case DropReason::Refused:
      return "refused";
    case DropReason::NothingListed:
      return "nothing to list";
    case DropReason::OutputOverflow:
      return "output overflow";
    case DropReason::InputOverflow:
      return "input overflow";
    case DropReason::StoreFailure:
      return "store failure";
    case DropReason::Kicked:
      return "kicked";
    case DropReason::Console:
      return "console";
    case DropReason::Shutdown:
      return "shutdown";
    case DropReason::Evicted:
      return "evicted";
  }
  return "unknown";
}

constexpr const char* RefusalReasonName(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::RegistryFull:
      return "registry full";
    case RefusalReason::Banned:
      return "banned";
    case RefusalReason::NotWatched:
      return "events not arranged";
  }
  return "unknown";
}

constexpr const char* LoginOutcomeName(LoginOutcome outcome) {
  switch (outcome) {
    case LoginOutcome::Accepted:
      return "accepted";
    case LoginOutcome::Malformed:
      return "malformed";
    case LoginOutcome::RegistrationClosed:
      return "registration closed";
    case LoginOutcome::NameTaken:
      return "name taken";
    case LoginOutcome::NoAccount:
      return "no account";
    case LoginOutcome::WrongPassword:
      return "wrong password";
    case LoginOutcome::WrongUser:
      return "wrong user";
    case LoginOutcome::AlreadyOnline:
      return "already online";
    case LoginOutcome::NotConfigured:
      return "no operator credentials";
  }
  return "unknown";
}

// Text arguments are Windows-1252 bytes as the registry holds them; a sink
// converts them for its own output. `address` is the peer's dotted address.
class ActivitySink {
 public:
  virtual ~ActivitySink() = default;

  // A connection was refused before it got a slot.
  virtual void ConnectionRefused(std::string_view /*address*/, RefusalReason) {}
  // A connection got slot `slot`.
  virtual void ConnectionAdmitted(int /*slot*/, std::string_view /*address*/) {}
  // A CreateAccount ended; `user` is the trimmed user name (empty when the
  // request was not well formed).
  virtual void AccountCreation(int /*slot*/, std::string_view /*address*/,
                               std::string_view /*user*/, LoginOutcome) {}
  // A Login ended; `user` as the peer spelled it.
  virtual void Login(int /*slot*/, std::string_view /*address*/, std::string_view /*user*/,
                     LoginOutcome) {}
  // An OperatorLogin ended. The user name is not told: a wrong one may be
  // a password typed into the wrong box.
  virtual void OperatorLogin(int /*slot*/, std::string_view /*address*/, LoginOutcome) {}
  // An operator command was carried out (`command` is its message name,
  // `target` the user name it names, empty when none) or ignored.
  virtual void OperatorCommand(int /*slot*/, std::string_view /*address*/,
                               std::string_view /*command*/, std::string_view /*target*/,
                               bool /*carriedOut*/) {}
  // The operator at the window did something: `action` names it,
  // `target` the user name it acts on, empty when none.
  virtual void ConsoleAction(std::string_view /*action*/, std::string_view /*target*/) {}
  // A ListServers was answered with a page.
  virtual void ListServed(int /*slot*/) {}
  // A slot was dropped. `user` is the game server's user name, empty for
  // a connection that was not one.
  virtual void Dropped(int /*slot*/, std::string_view /*address*/, std::string_view /*user*/,
                       DropReason) {}

  // What the defences against hostile peers did, told at most once per
  // address, kind and period (ReportPeriod of [Limits]) rather than per
  // event: `count` is how many happened since the last telling, the first
  // told at once and the rest when the period is over. The per-event calls
  // still come for each (ConnectionRefused with RegistryFull, Dropped with
  // Evicted, and a throttled login's Dropped with Refused), for counters; a
  // log that writes a line per event takes these for them instead.
  //
  // Connections from `address` refused with RegistryFull.
  virtual void RefusedWhileFull(std::string_view /*address*/, int /*count*/) {}
  // Connections from `address` that never logged in, evicted to make room.
  virtual void ConnectionsEvicted(std::string_view /*address*/, int /*count*/) {}
  // Login attempts from `address` refused unchecked after failed ones.
  virtual void LoginsThrottled(std::string_view /*address*/, LoginKind, int /*count*/) {}
  // A password was checked against its stored form, which took `took`
  // (the hash's cost dominates; the registry waits for it).
  virtual void PasswordChecked(PasswordCheck, std::chrono::microseconds /*took*/) {}
  // The account store was opened at start, its maintenance included,
  // which took `took`; told once, before any connection.
  virtual void StoreOpened(const MaintenanceReport&, std::chrono::microseconds /*took*/) {}
};

// Tells every event to each of several sinks, in the order they were added
// (the activity log, counters). The sinks must outlive it.
class ActivityFanOut final : public ActivitySink {
 public:
  void Add(ActivitySink& sink) { sinks_.push_back(&sink); }

  void ConnectionRefused(std::string_view address, RefusalReason reason) override {
    for (ActivitySink* sink : sinks_) sink->ConnectionRefused(address, reason);
  }
  void ConnectionAdmitted(int slot, std::string_view address) override {
    for (ActivitySink* sink : sinks_) sink->ConnectionAdmitted(slot, address);
  }
  void AccountCreation(int slot, std::string_view address, std::string_view user,
                       LoginOutcome outcome) override {
    for (ActivitySink* sink : sinks_) sink->AccountCreation(slot, address, user, outcome);
  }
  void Login(int slot, std::string_view address, std::string_view user,
             LoginOutcome outcome) override {
    for (ActivitySink* sink : sinks_) sink->Login(slot, address, user, outcome);
  }
  void OperatorLogin(int slot, std::string_view address, LoginOutcome outcome) override {
    for (ActivitySink* sink : sinks_) sink->OperatorLogin(slot, address, outcome);
  }
  void OperatorCommand(int slot, std::string_view address, std::string_view command,
                       std::string_view target, bool carriedOut) override {
    for (ActivitySink* sink : sinks_) {
      sink->OperatorCommand(slot, address, command, target, carriedOut);
    }
  }
  void ConsoleAction(std::string_view action, std::string_view target) override {
    for (ActivitySink* sink : sinks_) sink->ConsoleAction(action, target);
  }
  void ListServed(int slot) override {
    for (ActivitySink* sink : sinks_) sink->ListServed(slot);
  }
  void Dropped(int slot, std::string_view address, std::string_view user,
               DropReason reason) override {
    for (ActivitySink* sink : sinks_) sink->Dropped(slot, address, user, reason);
  }
  void RefusedWhileFull(std::string_view address, int count) override {
    for (ActivitySink* sink : sinks_) sink->RefusedWhileFull(address, count);
  }
  void ConnectionsEvicted(std::string_view address, int count) override {
    for (ActivitySink* sink : sinks_) sink->ConnectionsEvicted(address, count);
  }
  void LoginsThrottled(std::string_view address, LoginKind kind, int count) override {
    for (ActivitySink* sink : sinks_) sink->LoginsThrottled(address, kind, count);
  }
  void PasswordChecked(PasswordCheck check, std::chrono::microseconds took) override {
    for (ActivitySink* sink : sinks_) sink->PasswordChecked(check, took);
  }
  void StoreOpened(const MaintenanceReport& report, std::chrono::microseconds took) override {
    for (ActivitySink* sink : sinks_) sink->StoreOpened(report, took);
  }

 private:
  std::vector<ActivitySink*> sinks_;
};

}  // namespace halvenport
