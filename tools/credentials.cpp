// halvenport-credentials: writes the operator credentials of a registry,
// section [Operator] of "halvenport.ini", keeping every other section and
// key of the file. The password is upper-cased and stored only as its hash;
// it is never written, shown or logged in the clear.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "net/UniqueFd.h"
#include "passwords/PasswordHash.h"
#include "settings/OperatorCredentials.h"
#include "settings/Settings.h"
#include "text/Text1252.h"
#include "tools/TerminalInput.h"
#include "version/CommandLine.h"

namespace halvenport::tools {
namespace {

// The operator login is one frame of at most 511 bytes: code, user name,
// NUL and password.
constexpr std::size_t kMaxLoginBytes = 509;

// Wipes a secret when it goes out of scope, whichever way that happens.
class Secret {
 public:
  Secret() = default;
  ~Secret() { Wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  std::string& Text() { return text_; }
  void Wipe() {
    if (!text_.empty()) ::explicit_bzero(text_.data(), text_.size());
    text_.clear();
  }

 private:
  std::string text_;
};

struct Failure {
  std::string message;
};

bool HasControlCharacter(std::string_view bytes) {
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// Writes the file whole or not at all: a temporary file beside it, created
// with mode 0600 from the start, synced, then renamed over the old one.
void WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file) throw Failure{"cannot create " + temp + ": " + std::strerror(errno)};
  bool ok = ::fchmod(file.Get(), 0600) == 0;  // whatever the umask left
  std::string_view rest = text;
  while (ok && !rest.empty()) {
    const ssize_t written = ::write(file.Get(), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) rest.remove_prefix(static_cast<std::size_t>(written));
  }
  ok = ok && ::fsync(file.Get()) == 0;
  int reason = errno;
  ok = file.Close() && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    reason = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    throw Failure{"cannot write " + path + ": " + std::strerror(reason)};
  }
  // The rename itself lasts once the directory is synced.
  const auto slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.Get());
}

// The file as it is, or empty text when there is none yet.
std::string ReadExisting(const std::string& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT) return {};
    throw Failure{"cannot read " + path + ": " + std::strerror(errno)};
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Failure{"cannot read " + path + ": " + std::strerror(errno)};
    if (got == 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

std::string AskUser(LineInput& input) {
  const auto typed = input.Ask("Operator user name: ", false);
  if (!typed) throw Failure{"no user name given"};
  const std::string_view trimmed = Trim(*typed);
  if (trimmed.empty()) throw Failure{"the user name is empty"};
  const auto bytes = ToWindows1252(std::string(trimmed));
  if (!bytes) throw Failure{"the user name holds a character that Windows-1252 cannot hold"};
  if (HasControlCharacter(*bytes)) throw Failure{"the user name holds a control character"};
  return UpperCase1252(*bytes);
}

// The password as the registry will compare it: Windows-1252, upper-cased,
// not trimmed (the operator login takes every byte after the name).
void AskPassword(LineInput& input, Secret* password) {
  Secret first;
  Secret second;
  {
    auto typed = input.Ask("Operator password: ", true);
    if (!typed) throw Failure{"no password given"};
    first.Text() = std::move(*typed);
  }
  {
    auto typed = input.Ask("Operator password again: ", true);
    if (!typed) throw Failure{"the password was not given twice"};
    second.Text() = std::move(*typed);
  }
  if (first.Text().empty()) throw Failure{"the password is empty"};
  if (first.Text() != second.Text()) throw Failure{"the two passwords differ; nothing written"};
  auto bytes = ToWindows1252(first.Text());
  if (!bytes) throw Failure{"the password holds a character that Windows-1252 cannot hold"};
  password->Text() = UpperCase1252(*bytes);
  ::explicit_bzero(bytes->data(), bytes->size());
}

int Run(int argc, char** argv) {
  std::string path = kSettingsFileName;
  CLI::App app(
      "Sets the operator credentials of a registry: asks for the operator user name and the "
      "password (twice, without echo), or reads them from standard input, one a line (name, "
      "password, password again), when that is not a terminal. Both are upper-cased; the "
      "password is stored only as its hash. Writes section [Operator] of \"halvenport.ini\" "
      "in the working directory (or PATH) with mode 0600, keeping the rest of the file. The "
      "registry reads the file when it starts, and again on SIGHUP.\n\nExit status: 0 written, 1 "
      "refused, 2 a "
      "usage error.",
      "halvenport-credentials");
  app.add_option("--file", path, "the file to write (halvenport.ini)")
      ->type_name("PATH")
      ->check(CLI::Validator(
          [](const std::string& text) {
            return text.empty() ? std::string("needs a path") : std::string();
          },
          ""));
  AddVersionFlag(app);
  if (const auto status = ParseCommandLine(app, argc, argv)) return *status;
  try {
    LineInput input;
    const std::string user = AskUser(input);
    Secret password;
    AskPassword(input, &password);
    if (user.size() + password.Text().size() > kMaxLoginBytes)
      throw Failure{"user name and password together are longer than " +
                    std::to_string(kMaxLoginBytes) +
                    " bytes; an operator login could not carry them"};
    const std::string hash = HashPassword(password.Text(), PasswordCost::Production());
    password.Wipe();
    WriteFileAtomically(path, WithOperatorSection(ReadExisting(path), user, hash));
    std::cout << "Operator credentials for " << Cp1252ToUtf8(user) << " written to " << path
              << "; the registry reads them when it starts, or on SIGHUP.\n";
    return 0;
  } catch (const Failure& failure) {
    std::cerr << "halvenport-credentials: " << failure.message << "\n";
  } catch (const std::exception& error) {
    std::cerr << "halvenport-credentials: " << error.what() << "\n";
  }
  return 1;
}

}  // namespace
}  // namespace halvenport::tools

int main(int argc, char** argv) { return halvenport::tools::Run(argc, argv); }
