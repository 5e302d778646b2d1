#include "tools/TerminalInput.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "text/Text1252.h"

namespace halvenport::tools {
namespace {

// Turns echo off for as long as it lives, and the signal keys with it:
// Ctrl-C then ends the line as a character and the caller cancels, so the
// terminal is always restored here rather than left silent by a killed
// process.
class HiddenInput {
 public:
  explicit HiddenInput(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ISIG));
    quiet.c_lflag |= ICANON;
    quiet.c_cc[VEOL] = 3;  // Ctrl-C ends the line at once; the caller cancels
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~HiddenInput() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

bool LineInput::IsTerminal() const { return ::isatty(fd_) == 1; }

bool LineInput::Fill() {
  if (atEnd_) return false;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    atEnd_ = true;
    return false;
  }
}

std::optional<std::string> LineInput::TakeLine() {
  const auto end = buffer_.find('\n');
  std::string line;
  if (end != std::string::npos) {
    line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
  } else if (atEnd_ && !buffer_.empty()) {
    line = std::move(buffer_);
    buffer_.clear();
  } else {
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> LineInput::ReadLine() {
  for (;;) {
    if (auto line = TakeLine()) return line;
    if (!Fill() && buffer_.empty()) return std::nullopt;
  }
}

std::optional<std::string> LineInput::Ask(const std::string& prompt, bool hidden) {
  if (!IsTerminal()) return ReadLine();
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  if (!hidden) return ReadLine();
  std::optional<std::string> line;
  {
    const HiddenInput quiet(fd_);
    for (;;) {
      // Ctrl-C ends the read without a line end of its own.
      const auto cancel = buffer_.find('\x03');
      const auto end = buffer_.find('\n');
      if (cancel != std::string::npos && (end == std::string::npos || cancel < end)) {
        buffer_.erase(0, cancel + 1);
        break;
      }
      if (end != std::string::npos || !Fill()) {
        line = TakeLine();
        break;
      }
    }
  }
  std::fputs("\n", stderr);  // the Enter key was not echoed
  return line;
}

std::optional<std::string> ToWindows1252(const std::string& utf8) {
  std::string bytes = Utf8To1252(utf8);
  if (Cp1252ToUtf8(bytes) != utf8) return std::nullopt;
  return bytes;
}

}  // namespace halvenport::tools
