/*
 * Sends log records to one of two writers, which OpenLogWriter picks by checking what standard
 * error is connected to. The stream writer builds one stamped text line and leaves the record's
 * fields out; the journal writer passes message, priority, identifier and fields as separate
 * entries. Neither reports a failure to its caller.
 */
#include "log/Log.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace halvenport {
namespace {

// Folds only `a`, so `b` must already be lower case, as the level names are. Only ASCII letters
// are folded, whatever the locale: 'E' (69) becomes 'e' (101).
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// ParseLogLevel searches this list, so a level added to the enum must be added here as well as to
// the switch in LogLevelName.
constexpr LogLevel kLevels[] = {LogLevel::Error, LogLevel::Warning, LogLevel::Notice,
                                LogLevel::Info, LogLevel::Debug};

}  // namespace

std::optional<LogLevel> ParseLogLevel(std::string_view text) {
  for (const LogLevel level : kLevels)
    if (EqualsIgnoringCase(text, LogLevelName(level))) return level;
  return std::nullopt;
}

const char* LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "error";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Notice:
      return "notice";
    case LogLevel::Info:
      return "info";
    case LogLevel::Debug:
      return "debug";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "info";
}

void StreamLog::Write(const LogRecord& record) {
  // Local time to the second first: a terminal or a file has no other.
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr)
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  std::string line;
  // The 3 covers the colon, the space and the newline.
  line.reserve(sizeof stamp + identifier_.size() + record.message.size() + 3);
  line += stamp;
  line += identifier_;
  line += ": ";
  line += record.message;
  line += '\n';
  const char* data = line.data();
  std::size_t left = line.size();
  // A short write continues with the rest: 60 of 100 bytes written leaves 40. An interrupted call
  // is retried; any other error drops what remains.
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void JournalLog::Write(const LogRecord& record) {
  // Each entry is "NAME=value"; sd_journal_sendv takes them as they are,
  // so a value may hold any byte but a field name may not.
  std::vector<std::string> entries;
  entries.reserve(record.fields.size() + 3);
  entries.push_back("MESSAGE=" + record.message);
  entries.push_back("PRIORITY=" + std::to_string(static_cast<int>(record.level)));
  entries.push_back("SYSLOG_IDENTIFIER=" + identifier_);
  for (const LogField& field : record.fields) entries.push_back(field.name + "=" + field.value);
  // The vectors point into the strings of `entries`, so they are built only once that list is
  // complete: growing it could move the characters of short strings.
  std::vector<iovec> vectors;
  vectors.reserve(entries.size());
  for (std::string& entry : entries) vectors.push_back({entry.data(), entry.size()});
  ::sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size()));
}

bool StandardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  // The variable holds two decimal numbers, as in "8:12345". It is inherited by child processes
  // even when their standard error is redirected, so its presence alone proves nothing and the
  // descriptor itself is compared.
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat info {};
  if (::fstat(2, &info) != 0) return false;
  return info.st_dev == device && info.st_ino == inode;
}

std::unique_ptr<LogWriter> OpenLogWriter(const std::string& identifier) {
  if (StandardErrorIsJournal()) return std::make_unique<JournalLog>(identifier);
  return std::make_unique<StreamLog>(identifier);
}

}  // namespace halvenport
