// The activity log's lines: each event's level, text and journal fields,
// the level setting, and peer text that must not break a line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "registry/ActivityLog.h"

namespace halvenport {
namespace {

// Keeps a copy of each record in the order written, so a test can examine level, message and
// fields apart from any output format.
class RecordingWriter final : public LogWriter {
 public:
  void Write(const LogRecord& record) override { records.push_back(record); }
  std::vector<LogRecord> records;
};

// Turns the record's field list into a map for lookup by name. If a name occurred twice, the later
// value would replace the earlier one, so the map can't show a duplicate.
std::map<std::string, std::string> Fields(const LogRecord& record) {
  std::map<std::string, std::string> fields;
  for (const LogField& field : record.fields) fields[field.name] = field.value;
  return fields;
}

// The event is held as a callable, not as a finished record, because each case is played more than
// once, against logs set to different levels.
struct Case {
  const char* what;
  std::function<void(ActivityLog&)> event;
  LogLevel level;
  std::string message;
};

TEST(ActivityLogTest, EachEventIsOneLineAtItsLevel) {
  // The expected texts keep one order, user, then address, then slot, and an empty user or target
  // leaves out its part together with the comma. The level can depend on more than the reason: a
  // peer that closes is Info when the drop names a user and Debug when it doesn't.
  const std::vector<Case> cases = {
      {"refused, full: one line per address and period comes from RefusedWhileFull",
       [](ActivityLog& log) { log.ConnectionRefused("192.0.2.1", RefusalReason::RegistryFull); },
       LogLevel::Debug, "connection refused (registry full): address 192.0.2.1"},
      {"refused while full, summed",
       [](ActivityLog& log) { log.RefusedWhileFull("192.0.2.1", 12); }, LogLevel::Warning,
       "connections refused, every slot in use (12): address 192.0.2.1"},
      {"evicted, summed", [](ActivityLog& log) { log.ConnectionsEvicted("192.0.2.1", 3); },
       LogLevel::Warning,
       "connections that never logged in evicted to make room (3): address 192.0.2.1"},
      {"evicted, one drop",
       [](ActivityLog& log) { log.Dropped(4, "192.0.2.1", "", DropReason::Evicted); },
       LogLevel::Debug, "dropped (evicted): address 192.0.2.1, slot 4"},
      {"throttled, summed",
       [](ActivityLog& log) { log.LoginsThrottled("192.0.2.1", LoginKind::OperatorLogin, 40); },
       LogLevel::Warning,
       "operator login attempts refused unchecked after failures (40): address 192.0.2.1"},
      {"refused, banned",
       [](ActivityLog& log) { log.ConnectionRefused("192.0.2.1", RefusalReason::Banned); },
       LogLevel::Notice, "connection refused (banned): address 192.0.2.1"},
      {"admitted", [](ActivityLog& log) { log.ConnectionAdmitted(3, "192.0.2.1"); },
       LogLevel::Debug, "connection admitted: address 192.0.2.1, slot 3"},
      {"created",
       [](ActivityLog& log) {
         // An accepted creation is a Notice, while an accepted login further down is only Info.
         log.AccountCreation(3, "192.0.2.1", "Bob_1", LoginOutcome::Accepted);
       },
       LogLevel::Notice, "account created: user \"Bob_1\", address 192.0.2.1, slot 3"},
      {"creation refused",
       [](ActivityLog& log) {
         // Refusals of a creation differ in level too: closed registration is a Warning, a
         // malformed request only Info.
         log.AccountCreation(3, "192.0.2.1", "Bob_1", LoginOutcome::RegistrationClosed);
       },
       LogLevel::Warning,
       "account creation refused (registration closed): user \"Bob_1\", address 192.0.2.1, "
       "slot 3"},
      {"malformed creation",
       [](ActivityLog& log) { log.AccountCreation(3, "192.0.2.1", "", LoginOutcome::Malformed); },
       LogLevel::Info, "account creation refused (malformed): address 192.0.2.1, slot 3"},
      {"login",
       [](ActivityLog& log) { log.Login(4, "192.0.2.1", "BOB_1", LoginOutcome::Accepted); },
       LogLevel::Info, "login accepted: user \"BOB_1\", address 192.0.2.1, slot 4"},
      {"login refused",
       [](ActivityLog& log) { log.Login(4, "192.0.2.1", "bob_1", LoginOutcome::WrongPassword); },
       LogLevel::Warning,
       "login refused (wrong password): user \"bob_1\", address 192.0.2.1, slot 4"},
      {"operator",
       [](ActivityLog& log) { log.OperatorLogin(5, "192.0.2.9", LoginOutcome::Accepted); },
       LogLevel::Notice, "operator login accepted: address 192.0.2.9, slot 5"},
      {"operator refused",
       [](ActivityLog& log) { log.OperatorLogin(5, "192.0.2.9", LoginOutcome::WrongUser); },
       LogLevel::Warning, "operator login refused (wrong user): address 192.0.2.9, slot 5"},
      {"command",
       [](ActivityLog& log) { log.OperatorCommand(5, "192.0.2.9", "KickServer", "bob_1", true); },
       LogLevel::Notice,
       "operator command KickServer: target \"bob_1\", address 192.0.2.9, slot 5"},
      {"command ignored",
       [](ActivityLog& log) { log.OperatorCommand(5, "192.0.2.9", "KickServer", "nobody", false); },
       LogLevel::Info,
       "operator command KickServer ignored: target \"nobody\", address 192.0.2.9, slot 5"},
      {"command without target",
       [](ActivityLog& log) { log.OperatorCommand(5, "192.0.2.9", "OpenRegistration", "", true); },
       LogLevel::Notice, "operator command OpenRegistration: address 192.0.2.9, slot 5"},
      {"console", [](ActivityLog& log) { log.ConsoleAction("Disconnect", "Bob_1"); },
       LogLevel::Notice, "console Disconnect: target \"Bob_1\""},
      {"list", [](ActivityLog& log) { log.ListServed(7); }, LogLevel::Debug, "list served: slot 7"},
      {"timeout",
       [](ActivityLog& log) { log.Dropped(4, "192.0.2.1", "Bob_1", DropReason::Timeout); },
       LogLevel::Warning, "dropped (timeout): user \"Bob_1\", address 192.0.2.1, slot 4"},
      {"overflow",
       [](ActivityLog& log) { log.Dropped(4, "192.0.2.1", "", DropReason::OutputOverflow); },
       LogLevel::Warning, "dropped (output overflow): address 192.0.2.1, slot 4"},
      {"bad frame", [](ActivityLog& log) { log.Dropped(4, "192.0.2.1", "", DropReason::BadFrame); },
       LogLevel::Warning, "dropped (bad frame): address 192.0.2.1, slot 4"},
      {"server leaves",
       [](ActivityLog& log) { log.Dropped(4, "192.0.2.1", "Bob_1", DropReason::PeerClosed); },
       LogLevel::Info, "dropped (peer closed): user \"Bob_1\", address 192.0.2.1, slot 4"},
      {"client leaves",
       [](ActivityLog& log) { log.Dropped(4, "192.0.2.1", "", DropReason::PeerClosed); },
       LogLevel::Debug, "dropped (peer closed): address 192.0.2.1, slot 4"},
      {"listening", [](ActivityLog& log) { log.Listening("0.0.0.0", 5679, "halvenport", 1, ""); },
       LogLevel::Notice,
       "listening on 0.0.0.0 port 5679, edition halvenport, 1 account, maintenance: file sound"},
      {"shutdown", [](ActivityLog& log) { log.ShuttingDown(2); }, LogLevel::Notice,
       "shutting down, 2 connections open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new writer for each case, so that record 0 is the one this case wrote.
    RecordingWriter writer;
    // Debug lets through the events of every level in the table, so a missing record can't be put
    // down to the level setting.
    ActivityLog log(writer, LogLevel::Debug);
    c.event(log);
    // Must be fatal, since the checks below index record 0. It ends the whole test, so the cases
    // after a failing one are not run.
    ASSERT_EQ(writer.records.size(), 1u);
    EXPECT_EQ(writer.records[0].level, c.level);
    EXPECT_EQ(writer.records[0].message, c.message);
    // On a map the count is 0 or 1, so this shows that the event field is present but not that it
    // was written once.
    EXPECT_EQ(Fields(writer.records[0]).count("HALVENPORT_EVENT"), 1u);

    // At one level less verbose than its own, the event writes nothing.
    if (c.level != LogLevel::Error) {
      RecordingWriter quiet;
      // The subtraction relies on the enumerators being consecutive, with the more verbose levels
      // higher. A Notice event, for instance, is played to a log set to Warning. Error has no
      // level below it, hence the condition around this block.
      ActivityLog stricter(quiet, static_cast<LogLevel>(static_cast<int>(c.level) - 1));
      c.event(stricter);
      EXPECT_TRUE(quiet.records.empty());
    }
  }
}

TEST(ActivityLogTest, FieldsCarryTheValuesForTheJournal) {
  RecordingWriter writer;
  ActivityLog log(writer, LogLevel::Info);
  // The name is split into two literals because a hex escape takes in every hex digit that
  // follows, and b is one: written together, \xF6b would be a single escape that doesn't fit a
  // char.
  log.Login(4, "192.0.2.1",
            "B\xF6"
            "b",
            LoginOutcome::AlreadyOnline);
  ASSERT_EQ(writer.records.size(), 1u);
  const auto fields = Fields(writer.records[0]);
  // at() throws on a name that isn't there, so a missing field fails the test instead of comparing
  // as empty text.
  EXPECT_EQ(fields.at("HALVENPORT_EVENT"), "login");
  EXPECT_EQ(fields.at("HALVENPORT_REASON"), "already online");
  // The single byte F6 becomes the two bytes C3 B6: its upper two bits go into the first byte (C0
  // + 3), its lower six into the second (80 + 36).
  EXPECT_EQ(fields.at("HALVENPORT_USER"),
            "B\xC3\xB6"
            "b");  // UTF-8
  EXPECT_EQ(fields.at("HALVENPORT_ADDRESS"), "192.0.2.1");
  EXPECT_EQ(fields.at("HALVENPORT_SLOT"), "4");
}

TEST(ActivityLogTest, PeerTextCannotBreakTheLineOrTheQuotes) {
  RecordingWriter writer;
  ActivityLog log(writer, LogLevel::Info);
  // The text is eight bytes long: a, quote, b, newline, c, backslash, d and the control byte 01.
  log.Login(4, "192.0.2.1", std::string("a\"b\nc\\d\x01", 8), LoginOutcome::NoAccount);
  ASSERT_EQ(writer.records.size(), 1u);
  // The quote, the newline and the control byte come out as \x and two hex digits, and the
  // backslash is doubled. Without the doubling, a peer that sent the four characters \x0A would
  // look the same in the log as one that sent a newline.
  EXPECT_EQ(writer.records[0].message,
            "login refused (no account): user \"a\\x22b\\x0Ac\\\\d\\x01\", address 192.0.2.1, "
            "slot 4");
}

TEST(ActivityLogTest, LevelNames) {
  // Naming a level and parsing that name must give the level back, so the two functions have to be
  // changed together.
  for (const LogLevel level :
       {LogLevel::Error, LogLevel::Warning, LogLevel::Notice, LogLevel::Info, LogLevel::Debug}) {
    EXPECT_EQ(ParseLogLevel(LogLevelName(level)), level);
  }
  EXPECT_EQ(ParseLogLevel("DEBUG"), LogLevel::Debug);
  // An unknown or empty name yields no level at all, not a default one; the caller has to decide
  // what then applies.
  EXPECT_FALSE(ParseLogLevel("chatty"));
  EXPECT_FALSE(ParseLogLevel(""));
}

// Under systemd, JOURNAL_STREAM names the device and inode of the stream
// it connected to the journal; only a standard error that is that stream
// goes to the journal, not one a shell redirected elsewhere.
TEST(LogWriterTest, TheJournalOnlyWhenStandardErrorIsItsStream) {
  struct stat info {};
  // Descriptor 2 is standard error, whatever the test run has connected it to.
  ASSERT_EQ(::fstat(2, &info), 0);
  // Builds the value as device, colon, inode, both in decimal: device 24 and inode 5 would give
  // 24:5. The casts are there because the widths of the two types differ between platforms.
  const std::string mine = std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
                           std::to_string(static_cast<unsigned long long>(info.st_ino));
  const char* before = std::getenv("JOURNAL_STREAM");
  // The text is copied because the pointer from getenv may no longer be valid once the environment
  // is changed below.
  const std::string saved = before != nullptr ? before : "";
  ::unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(StandardErrorIsJournal());
  ::setenv("JOURNAL_STREAM", mine.c_str(), 1);
  EXPECT_TRUE(StandardErrorIsJournal());
  ::setenv("JOURNAL_STREAM", (mine + "1").c_str(), 1);
  // The extra digit leaves the device as it was and changes the inode, 24:5 into 24:51, so a
  // comparison that stopped at the shorter text would be caught.
  EXPECT_FALSE(StandardErrorIsJournal());
  ::setenv("JOURNAL_STREAM", "garbage", 1);
  EXPECT_FALSE(StandardErrorIsJournal());
  // Puts the variable back for the tests that follow, and keeps unset apart from set but empty.
  // The checks above are non-fatal, so a failing one still gets here.
  if (before != nullptr)
    ::setenv("JOURNAL_STREAM", saved.c_str(), 1);
  else
    ::unsetenv("JOURNAL_STREAM");
}

TEST(LogWriterTest, StreamLinesAreWholeAndStamped) {
  // fds[0] is the end to read from, fds[1] the end to write to. Both lines are written before
  // anything is read, which works because they fit easily in the pipe's buffer.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    StreamLog log("halvenport1", fds[1]);
    log.Write({LogLevel::Notice, "listening", {}});
    log.Write({LogLevel::Info, "second", {}});
  }
  ::close(fds[1]);
  // The write end has to be closed before this point: while it is open, read waits for more
  // instead of reporting the end, and the loop below would not finish.
  std::string text;
  char buffer[256];
  // A read may return only part of the text, so the pieces are joined until read gives 0 at the
  // end or a negative value on failure.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // regex_match needs the whole text to fit, so anything before, between or after the two lines
  // fails. The time is checked by its shape only, and the level has no place in the line.
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d halvenport1: listening\n)"
                        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d halvenport1: second\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

}  // namespace
}  // namespace halvenport
