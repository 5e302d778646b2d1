// The activity log's output: one record a line, on standard error, or in
// the systemd journal with its priority and fields when standard error is
// connected to the journal. Foundation code: it knows nothing of the
// registry, only levels, a message and named fields.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvenport {

// The syslog priorities the journal stores; a lower number is more severe.
enum class LogLevel : int { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// "error", "warning", "notice", "info" or "debug", in any letter case.
std::optional<LogLevel> ParseLogLevel(std::string_view text);
const char* LogLevelName(LogLevel level);

// One field of a record: a name of capital letters, digits and
// underscores (the journal's rule), and a UTF-8 value.
struct LogField {
  std::string name;
  std::string value;
};

struct LogRecord {
  LogLevel level = LogLevel::Info;
  std::string message;  // UTF-8, one line
  std::vector<LogField> fields;
};

// Where records go. Write never fails the caller: a line that cannot be
// written is lost.
class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual void Write(const LogRecord& record) = 0;
};

// "YYYY-MM-DD HH:MM:SS IDENTIFIER: message" (local time) on a descriptor (standard error by
// default), one write call a line so that lines of several processes do not mix.
class StreamLog final : public LogWriter {
 public:
  explicit StreamLog(std::string identifier, int fd = 2)
      : identifier_(std::move(identifier)), fd_(fd) {}
  void Write(const LogRecord& record) override;

 private:
  std::string identifier_;
  int fd_;
};

// The systemd journal, through sd_journal_send: MESSAGE, PRIORITY,
// SYSLOG_IDENTIFIER and each field under its own name.
class JournalLog final : public LogWriter {
 public:
  explicit JournalLog(std::string identifier) : identifier_(std::move(identifier)) {}
  void Write(const LogRecord& record) override;

 private:
  std::string identifier_;
};

// True when standard error is the stream systemd connected to the journal
// (JOURNAL_STREAM names its device and inode).
bool StandardErrorIsJournal();

// The journal when standard error goes there, standard error otherwise.
std::unique_ptr<LogWriter> OpenLogWriter(const std::string& identifier);

}  // namespace halvenport
