// Line input for the command-line tools: lines read from standard input
// without stdio buffering (so that the same descriptor can be polled beside
// a socket), prompts on a terminal, and secret input without echo.
#pragma once

#include <optional>
#include <string>

namespace halvenport::tools {

class LineInput {
 public:
  explicit LineInput(int fd = 0) : fd_(fd) {}

  int Descriptor() const { return fd_; }
  bool IsTerminal() const;
  bool AtEnd() const { return atEnd_ && buffer_.empty(); }

  // The next line without its line end ("\n" or "\r\n"); nothing at the
  // end of the input. Blocks until a whole line (or the end) is there.
  std::optional<std::string> ReadLine();
  // For callers that poll the descriptor: reads what is there (one read
  // call); false at the end of the input.
  bool Fill();
  // A complete line already read, if any; at the end of the input the
  // unterminated rest counts as a line.
  std::optional<std::string> TakeLine();

  // Shows `prompt` on standard error when the input is a terminal, then
  // reads one line. With `hidden` the terminal does not echo it, and
  // Ctrl-C typed meanwhile cancels (nothing is returned).
  std::optional<std::string> Ask(const std::string& prompt, bool hidden);

 private:
  int fd_;
  std::string buffer_;
  bool atEnd_ = false;
};

// Text typed on a terminal (UTF-8) as Windows-1252 bytes. Nothing when a
// character has no place in 1252, so that it is not silently replaced.
std::optional<std::string> ToWindows1252(const std::string& utf8);

}  // namespace halvenport::tools
