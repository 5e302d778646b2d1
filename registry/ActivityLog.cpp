/*
 * Turns registry events into log records, each a readable line together with named journal fields.
 * The event methods share one path: choose a level, return before any text is built if that level
 * is not enabled, fill a Record, and hand it to writer_. The level depends on the outcome or
 * reason, so that routine traffic stays low and what an operator should notice stands out. Events
 * that a crowd of peers can cause in bulk are logged per connection only at Debug, and as counted
 * summaries at Warning.
 */
#include "registry/ActivityLog.h"

#include <initializer_list>
#include <utility>

#include "text/Text1252.h"

namespace halvenport {
namespace {

// A user name or other peer text for a line: UTF-8 in quotes, control
// characters and quotes written as \xNN, so that a name cannot end the
// quote or the line.
std::string Quoted(std::string_view text1252) {
  // Quotes are replaced after the conversion, byte by byte. This cannot split a character, since
  // the bytes of a multi-byte UTF-8 character are all 0x80 or above. A name a"b comes out as
  // "a\x22b", its outer quotes included.
  std::string escaped = Cp1252ToEscapedUtf8(text1252);
  std::string out = "\"";
  for (const char c : escaped) {
    if (c == '"')
      out += "\\x22";
    else
      out += c;
  }
  out += '"';
  return out;
}

// Builds one record: the message grows by ", key value" parts, and each
// part is also a journal field HALVENPORT_KEY.
class Record {
 public:
  // The message passed in is the opening text without parts. The event name goes in as the first
  // field, so every record can be found by HALVENPORT_EVENT whatever its wording.
  Record(LogLevel level, std::string_view event, std::string message) {
    record_.level = level;
    record_.message = std::move(message);
    record_.fields.push_back({"HALVENPORT_EVENT", std::string(event)});
  }
  // Adds the field only: the callers already have the reason, or words to its effect, in the
  // opening text.
  Record& Reason(std::string_view reason) {
    record_.fields.push_back({"HALVENPORT_REASON", std::string(reason)});
    return *this;
  }
  // The line shows the quoted, escaped form, while the field holds the bare converted name, so a
  // search on the field needs no quotes. An empty name would be shown as an empty pair of quotes,
  // which is why callers test for it first.
  Record& User(std::string_view user1252, const char* label = "user") {
    return Part(label, "HALVENPORT_USER", Quoted(user1252), Cp1252ToUtf8(user1252));
  }
  Record& Target(std::string_view target1252) {
    // Callers pass the target on unchecked; an empty one adds neither text nor field, and the
    // chain goes on.
    if (target1252.empty()) return *this;
    return Part("target", "HALVENPORT_TARGET", Quoted(target1252), Cp1252ToUtf8(target1252));
  }
  Record& Address(std::string_view address) {
    return Part("address", "HALVENPORT_ADDRESS", std::string(address), std::string(address));
  }
  Record& Slot(int slot) {
    const std::string text = std::to_string(slot);
    return Part("slot", "HALVENPORT_SLOT", text, text);
  }
  // Leaves the message alone, for values that the opening text already tells or that only a search
  // needs. It also leaves first_ alone, so it may stand anywhere in a chain.
  Record& Field(const char* name, std::string value) {
    record_.fields.push_back({name, std::move(value)});
    return *this;
  }
  // The reference is into this Record, so it has to be used while the Record lives.
  const LogRecord& Get() const { return record_; }

 private:
  Record& Part(const char* label, const char* field, const std::string& shown, std::string value) {
    // The first part follows a colon and later ones a comma: "connection admitted" with an address
    // and slot 7 ends in ", slot 7", while "list served" with the slot alone becomes "list served:
    // slot 7".
    record_.message += first_ ? ": " : ", ";
    first_ = false;
    record_.message += label;
    record_.message += ' ';
    record_.message += shown;
    record_.fields.push_back({field, std::move(value)});
    return *this;
  }

  LogRecord record_;
  bool first_ = true;
};

// A refusal the peer caused by a malformed request is noise; a refusal
// of a well-formed login is what an operator looks for.
LogLevel LevelOfRefusal(LoginOutcome outcome) {
  // Callers deal with Accepted before they ask; here it would come out as a Warning.
  return outcome == LoginOutcome::Malformed ? LogLevel::Info : LogLevel::Warning;
}

// gameServer matters only for PeerClosed and Shutdown; the other reasons have one level whoever
// the peer was. The switch has no default, so a compiler that warns about unhandled enumerators
// can point out a new reason.
LogLevel LevelOfDrop(DropReason reason, bool gameServer) {
  switch (reason) {
    case DropReason::Timeout:
    case DropReason::BadFrame:
    case DropReason::OutputOverflow:
    case DropReason::InputOverflow:
    case DropReason::StoreFailure:
      return LogLevel::Warning;
    case DropReason::Kicked:
    case DropReason::Console:
      return LogLevel::Notice;
    case DropReason::PeerClosed:
    case DropReason::Shutdown:
      // Game clients come and go by the hundred; a game server leaving
      // is worth a line.
      return gameServer ? LogLevel::Info : LogLevel::Debug;
    case DropReason::Refused:        // the refusal has its own line
    case DropReason::NothingListed:  // a list request of an empty registry
    case DropReason::Evicted:        // told per address and period instead
      return LogLevel::Debug;
  }
  return LogLevel::Info;
}

}  // namespace

void ActivityLog::Listening(std::string_view address, int port, std::string_view edition,
                            long accountsLoaded, std::string_view maintenance) {
  if (!Enabled(LogLevel::Notice)) return;
  // An empty maintenance text means there was nothing to report and reads as "file sound". The
  // values are all in this sentence, so they are added below with Field; Address would append the
  // address to the line a second time.
  std::string message =
      "listening on " + std::string(address) + " port " + std::to_string(port) + ", edition " +
      std::string(edition) + ", " + std::to_string(accountsLoaded) +
      (accountsLoaded == 1 ? " account" : " accounts") + ", maintenance: " +
      (maintenance.empty() ? std::string("file sound") : std::string(maintenance));
  Record record(LogLevel::Notice, "listening", std::move(message));
  record.Field("HALVENPORT_ADDRESS", std::string(address))
      .Field("HALVENPORT_PORT", std::to_string(port))
      .Field("HALVENPORT_EDITION", std::string(edition))
      .Field("HALVENPORT_ACCOUNTS", std::to_string(accountsLoaded));
  writer_.Write(record.Get());
}

void ActivityLog::ShuttingDown(int connections) {
  if (!Enabled(LogLevel::Notice)) return;
  Record record(LogLevel::Notice, "shutdown",
                "shutting down, " + std::to_string(connections) +
                    (connections == 1 ? " connection" : " connections") + " open");
  record.Field("HALVENPORT_CONNECTIONS", std::to_string(connections));
  writer_.Write(record.Get());
}

void ActivityLog::Note(LogLevel level, std::string_view text) {
  if (!Enabled(level)) return;
  // The temporary Record lives until the end of this full expression, so the reference from Get is
  // still good during Write.
  writer_.Write(Record(level, "note", std::string(text)).Get());
}

// The peer never got a slot, so the line ends with the address.
void ActivityLog::ConnectionRefused(std::string_view address, RefusalReason reason) {
  // A full table refuses every newcomer: those are told per address and
  // period (RefusedWhileFull), not one line each.
  const LogLevel level = reason == RefusalReason::RegistryFull ? LogLevel::Debug
                         : reason == RefusalReason::Banned     ? LogLevel::Notice
                                                               : LogLevel::Warning;
  if (!Enabled(level)) return;
  Record record(level, "connection-refused",
                std::string("connection refused (") + RefusalReasonName(reason) + ")");
  writer_.Write(record.Reason(RefusalReasonName(reason)).Address(address).Get());
}

void ActivityLog::ConnectionAdmitted(int slot, std::string_view address) {
  if (!Enabled(LogLevel::Debug)) return;
  Record record(LogLevel::Debug, "connection", "connection admitted");
  writer_.Write(record.Address(address).Slot(slot).Get());
}

void ActivityLog::AccountCreation(int slot, std::string_view address, std::string_view user,
                                  LoginOutcome outcome) {
  const bool accepted = outcome == LoginOutcome::Accepted;
  const LogLevel level = accepted ? LogLevel::Notice : LevelOfRefusal(outcome);
  if (!Enabled(level)) return;
  // The event name is "account-created" for refusals as well; what tells them apart in the fields
  // is HALVENPORT_REASON, which only a refusal carries. A taken name gives a Warning that starts
  // "account creation refused (name taken)".
  Record record(level, "account-created",
                accepted
                    ? std::string("account created")
                    : std::string("account creation refused (") + LoginOutcomeName(outcome) + ")");
  if (!accepted) record.Reason(LoginOutcomeName(outcome));
  // A request that was not well formed has no user name to show.
  if (!user.empty()) record.User(user);
  writer_.Write(record.Address(address).Slot(slot).Get());
}

void ActivityLog::Login(int slot, std::string_view address, std::string_view user,
                        LoginOutcome outcome) {
  const bool accepted = outcome == LoginOutcome::Accepted;
  // An accepted login is routine and one level of its own, Info; a wrong password is a Warning, a
  // malformed request Info again.
  const LogLevel level = accepted ? LogLevel::Info : LevelOfRefusal(outcome);
  if (!Enabled(level)) return;
  Record record(level, "login",
                accepted ? std::string("login accepted")
                         : std::string("login refused (") + LoginOutcomeName(outcome) + ")");
  if (!accepted) record.Reason(LoginOutcomeName(outcome));
  if (!user.empty()) record.User(user);
  writer_.Write(record.Address(address).Slot(slot).Get());
}

void ActivityLog::OperatorLogin(int slot, std::string_view address, LoginOutcome outcome) {
  const bool accepted = outcome == LoginOutcome::Accepted;
  // LevelOfRefusal is not used here: even a malformed operator login is a Warning.
  const LogLevel level = accepted ? LogLevel::Notice : LogLevel::Warning;
  if (!Enabled(level)) return;
  Record record(level, "operator-login",
                accepted
                    ? std::string("operator login accepted")
                    : std::string("operator login refused (") + LoginOutcomeName(outcome) + ")");
  if (!accepted) record.Reason(LoginOutcomeName(outcome));
  writer_.Write(record.Address(address).Slot(slot).Get());
}

void ActivityLog::OperatorCommand(int slot, std::string_view address, std::string_view command,
                                  std::string_view target, bool carriedOut) {
  const LogLevel level = carriedOut ? LogLevel::Notice : LogLevel::Info;
  if (!Enabled(level)) return;
  // An ignored KickServer reads "operator command KickServer ignored", then the target if there is
  // one, the address and the slot.
  Record record(level, "operator-command",
                "operator command " + std::string(command) + (carriedOut ? "" : " ignored"));
  record.Field("HALVENPORT_COMMAND", std::string(command));
  writer_.Write(record.Target(target).Address(address).Slot(slot).Get());
}

void ActivityLog::ConsoleAction(std::string_view action, std::string_view target) {
  if (!Enabled(LogLevel::Notice)) return;
  Record record(LogLevel::Notice, "console", "console " + std::string(action));
  // The same field as for remote operator commands, so one search finds both; the event name tells
  // them apart.
  record.Field("HALVENPORT_COMMAND", std::string(action));
  writer_.Write(record.Target(target).Get());
}

void ActivityLog::ListServed(int slot) {
  if (!Enabled(LogLevel::Debug)) return;
  Record record(LogLevel::Debug, "list", "list served");
  writer_.Write(record.Slot(slot).Get());
}

void ActivityLog::Dropped(int slot, std::string_view address, std::string_view user,
                          DropReason reason) {
  // A user name marks the peer as a game server. When slot 7 closes its connection, the line is
  // Info if it has a name and Debug if not.
  const LogLevel level = LevelOfDrop(reason, !user.empty());
  if (!Enabled(level)) return;
  Record record(level, "dropped", std::string("dropped (") + DropReasonName(reason) + ")");
  record.Reason(DropReasonName(reason));
  if (!user.empty()) record.User(user);
  writer_.Write(record.Address(address).Slot(slot).Get());
}

void ActivityLog::RefusedWhileFull(std::string_view address, int count) {
  if (!Enabled(LogLevel::Warning)) return;
  Record record(LogLevel::Warning, "refused-while-full",
                "connections refused, every slot in use (" + std::to_string(count) + ")");
  // The reason is spelled as RefusalReasonName spells it, so a search by reason finds this summary
  // and the Debug lines of the single refusals alike. Keep the two texts the same.
  writer_.Write(record.Reason("registry full")
                    .Address(address)
                    .Field("HALVENPORT_COUNT", std::to_string(count))
                    .Get());
}

void ActivityLog::ConnectionsEvicted(std::string_view address, int count) {
  if (!Enabled(LogLevel::Warning)) return;
  Record record(
      LogLevel::Warning, "evicted",
      "connections that never logged in evicted to make room (" + std::to_string(count) + ")");
  // Matches DropReasonName for Evicted, for the same search by reason.
  writer_.Write(record.Reason("evicted")
                    .Address(address)
                    .Field("HALVENPORT_COUNT", std::to_string(count))
                    .Get());
}

void ActivityLog::LoginsThrottled(std::string_view address, LoginKind kind, int count) {
  if (!Enabled(LogLevel::Warning)) return;
  // The kind of login is told only in the message, as in "operator login attempts refused
  // unchecked after failures (12)"; the fields are the same for both kinds.
  Record record(LogLevel::Warning, "throttled",
                std::string(LoginKindName(kind)) + " attempts refused unchecked after failures (" +
                    std::to_string(count) + ")");
  writer_.Write(record.Reason("throttled")
                    .Address(address)
                    .Field("HALVENPORT_COUNT", std::to_string(count))
                    .Get());
}

}  // namespace halvenport
