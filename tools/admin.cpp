// halvenport-admin: a remote operator of a registry. Logs in with the
// operator credentials, then sends operator commands, one frame each, read
// from standard input or given on the command line. The registry answers
// none of them; what the operator sees is ServerGone whenever a game
// server leaves. Pings are answered with KeepAlive by the tool itself.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "net/UniqueFd.h"
#include "protocol/Messages.h"
#include "text/Text1252.h"
#include "tools/PeerConnection.h"
#include "tools/TerminalInput.h"
#include "tools/TextOutput.h"
#include "tools/ToolOptions.h"

namespace halvenport::tools {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "usage: halvenport-admin [--yes] [--timeout SECONDS] [HOST] [COMMAND [ARGUMENTS]]\n";

constexpr const char* kAbout =
    "halvenport-admin [--yes] [--timeout SECONDS] [HOST] [COMMAND [ARGUMENTS]]\n\n"
    "Logs in to the registry on HOST (default 127.0.0.1), port 5679, as its operator, then "
    "runs COMMAND, or the commands read from standard input, one a line. The user name and "
    "password are asked for (the password without echo), or read from the first two lines "
    "of standard input when that is not a terminal. Everything after COMMAND is its "
    "arguments, taken as they stand: words that look like options are text there.";

constexpr const char* kCommands =
    "Commands (the code each sends):\n"
    "  kick USER               disconnect the game server USER (5); waits for its\n"
    "                          ServerGone\n"
    "  msg USER TEXT           send TEXT to the game server USER, upper-cased (6)\n"
    "  msgall TEXT             send TEXT to every game server, unchanged (7)\n"
    "  god USER PLAYER         ask the game server USER to make PLAYER a god (9)\n"
    "  official USER           list USER among the official servers while it stays\n"
    "                          connected (10)\n"
    "  unofficial USER         the opposite (11)\n"
    "  registration open|close allow or refuse new accounts (13, 12)\n"
    "  clear-official          clear the official flag of every account (14)\n"
    "  delete-all-accounts     delete every account (15); asks first unless --yes\n"
    "  watch                   print each game server that leaves, until interrupted\n"
    "  help                    this text\n"
    "  quit, exit              end the session (at the prompt)\n"
    "\n"
    "USER is a game server's user name in any letter case. Text goes to the\n"
    "registry as Windows-1252. The registry replies to none of these commands and\n"
    "ignores one it cannot carry out (a USER not online, for instance).\n"
    "\n"
    "The second edition (halvenport) knows only the codes 5 to 9: kick, msg,\n"
    "msgall and god. It drops the operator's connection on official, unofficial,\n"
    "registration, clear-official and delete-all-accounts (codes 10 to 15).\n"
    "\n"
    "Exit status: 0 done; 1 a command could not be run (bad arguments, a kicked\n"
    "server that was not online); 2 a usage error, no registry to talk to, or the\n"
    "connection failed; 3 the registry refused the operator login.\n";

// An inbound frame holds at most 511 bytes: the code and 510 of payload.
constexpr std::size_t kMaxPayload = 510;
constexpr auto kKickWait = 2s;
constexpr auto kFinishWait = 3s;
constexpr auto kDropGrace = 200ms;

bool IsCommandWord(std::string_view word) {
  static constexpr std::string_view kWords[] = {"kick",
                                                "msg",
                                                "msgall",
                                                "god",
                                                "official",
                                                "unofficial",
                                                "registration",
                                                "clear-official",
                                                "delete-all-accounts",
                                                "watch",
                                                "help",
                                                "quit",
                                                "exit"};
  for (const std::string_view known : kWords)
    if (word == known) return true;
  return false;
}

struct Options {
  std::string host = "127.0.0.1";
  bool yes = false;
  std::chrono::milliseconds timeout = 10s;
  std::vector<std::string> command;  // empty: read commands from standard input
};

// A command line split into its word and the rest: "msg bob Hello there"
// gives "msg", then "bob", then "Hello there" when `parts` is 3.
std::vector<std::string> SplitWords(std::string_view line, std::size_t parts) {
  std::vector<std::string> words;
  auto skip = [&] {
    const auto first = line.find_first_not_of(" \t");
    line.remove_prefix(first == std::string_view::npos ? line.size() : first);
  };
  skip();
  while (!line.empty()) {
    if (words.size() + 1 == parts) {
      words.emplace_back(line);
      break;
    }
    const auto end = line.find_first_of(" \t");
    words.emplace_back(line.substr(0, end));
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    skip();
  }
  return words;
}

// One command: its word and its arguments, from the command line (each
// argument as the shell passed it) or from a line of input (split at
// blanks, a last argument running to the end of the line as typed).
class CommandWords {
 public:
  static CommandWords FromArguments(std::vector<std::string> words) {
    CommandWords command;
    command.words_ = std::move(words);
    return command;
  }
  static CommandWords FromLine(const std::string& line) {
    CommandWords command;
    command.line_ = line;
    command.fromLine_ = true;
    command.words_ = SplitWords(line, std::string::npos);
    return command;
  }

  bool Empty() const { return words_.empty(); }
  const std::string& Word() const { return words_.front(); }
  std::size_t Count() const { return words_.empty() ? 0 : words_.size() - 1; }
  // Argument `index` (1 is the first after the word), or with `rest`
  // everything from it to the end: from the command line its words joined
  // by one space, from a line the rest of the line as typed.
  std::optional<std::string> Arg(std::size_t index, bool rest = false) const {
    if (index >= words_.size()) return std::nullopt;
    if (!rest) return words_[index];
    if (fromLine_) return SplitWords(line_, index + 1)[index];
    std::string joined = words_[index];
    for (std::size_t i = index + 1; i < words_.size(); ++i) joined += " " + words_[i];
    return joined;
  }

 private:
  std::vector<std::string> words_;
  std::string line_;
  bool fromLine_ = false;
};

class CommandError {
 public:
  explicit CommandError(std::string text) : text_(std::move(text)) {}
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

class ConnectionLost {};

std::string Text1252(const std::string& utf8, const char* what) {
  auto bytes = ToWindows1252(utf8);
  if (!bytes)
    throw CommandError(std::string(what) + " holds a character that Windows-1252 cannot hold");
  return *bytes;
}

class Session {
 public:
  Session(PeerConnection connection, LineInput& input, bool yes)
      : connection_(std::move(connection)), input_(input), yes_(yes) {}

  // Runs one command; false when the session should end (quit, or watch
  // was interrupted). Throws CommandError for a command it cannot run.
  bool Run(const CommandWords& command);

  // Lines from standard input until its end, the registry answered all the
  // while.
  int RunFromInput();

  // Ends the session: tells the registry nothing more follows and waits
  // until it has handled every command (it then closes the connection).
  void Finish();

  int Status() const { return status_; }
  std::uint8_t LastCode() const { return lastCode_; }

 private:
  void Send(std::uint8_t code, const std::string& payload);
  // Handles what the registry sent; throws ConnectionLost when it closed.
  void Serve(std::chrono::milliseconds wait);
  void Handle(const Message& message);
  void ServeAvailable() { Serve(0ms); }
  std::optional<std::string> ReadLineServing(const std::string& prompt);
  void Kick(const std::string& user);
  void Watch();
  bool Confirm(const std::string& question);

  PeerConnection connection_;
  LineInput& input_;
  bool yes_;
  int status_ = kExitOk;
  std::uint8_t lastCode_ = 0;
  std::vector<std::string> gone_;  // ServerGone user names not yet looked at
};

void Session::Send(std::uint8_t code, const std::string& payload) {
  if (payload.size() > kMaxPayload)
    throw CommandError("too long: a command carries at most " + std::to_string(kMaxPayload) +
                       " bytes after its code");
  lastCode_ = code;
  std::string error;
  if (!connection_.Send(code, payload, &error)) throw ConnectionLost();
  // Nothing confirms a command. The second edition drops an operator who
  // sends 10 to 15, so give the registry a moment to do that, and report
  // it, rather than sending the next command into a closed connection.
  Serve(code >= request::MarkOfficial ? kDropGrace : 0ms);
}

void Session::Handle(const Message& message) {
  if (IsPing(message)) {
    connection_.SendRaw(KeepAliveFrame());
    return;
  }
  if (message.code == reply::ServerGone) {
    std::cout << "gone: " << ForTerminal(message.payload) << std::endl;
    gone_.push_back(UpperCase1252(message.payload));
    return;
  }
  std::cerr << "halvenport-admin: ignoring an unexpected message " << unsigned{message.code}
            << " from the registry\n";
}

void Session::Serve(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    Message message;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    switch (connection_.Read(&message, left < 0ms ? 0ms : left)) {
      case ReadResult::Message:
        Handle(message);
        continue;
      case ReadResult::Timeout:
        return;
      case ReadResult::Closed:
      case ReadResult::Failed:
        throw ConnectionLost();
    }
  }
}

// A line of standard input, answering the registry while none has come.
std::optional<std::string> Session::ReadLineServing(const std::string& prompt) {
  if (!prompt.empty() && input_.IsTerminal()) {
    std::cerr << prompt << std::flush;
  }
  for (;;) {
    if (auto line = input_.TakeLine()) return line;
    if (input_.AtEnd()) return std::nullopt;
    ServeAvailable();
    pollfd fds[2] = {{input_.Descriptor(), POLLIN, 0}, {connection_.Descriptor(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw ConnectionLost();
    }
    if (fds[1].revents) ServeAvailable();
    if (fds[0].revents && !input_.Fill()) {
      if (auto line = input_.TakeLine()) return line;
      return std::nullopt;
    }
  }
}

bool Session::Confirm(const std::string& question) {
  if (yes_) return true;
  if (!input_.IsTerminal())
    throw CommandError("delete-all-accounts needs --yes when standard input is not a terminal");
  const auto answer = ReadLineServing(question + " Type yes to confirm: ");
  return answer && (*answer == "yes" || *answer == "YES");
}

void Session::Kick(const std::string& user) {
  const std::string upper = UpperCase1252(user);
  gone_.clear();
  Send(request::KickServer, user);
  const auto deadline = Clock::now() + kKickWait;
  for (;;) {
    for (const std::string& name : gone_)
      if (name == upper) return;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) break;
    Message message;
    switch (connection_.Read(&message, left)) {
      case ReadResult::Message:
        Handle(message);
        break;
      case ReadResult::Timeout:
        break;
      case ReadResult::Closed:
      case ReadResult::Failed:
        throw ConnectionLost();
    }
  }
  std::cerr << "halvenport-admin: " << ForTerminal(user)
            << " did not leave: no game server of that name is online\n";
  status_ = kExitUsage;
}

void Session::Watch() {
  // Ctrl-C and SIGTERM end the watch through a descriptor, so that the
  // session still finishes cleanly.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &signals, &previous);
  const UniqueFd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC));
  std::cerr << "Watching; each game server that leaves is printed. Ctrl-C ends.\n";
  for (;;) {
    ServeAvailable();
    pollfd fds[2] = {{connection_.Descriptor(), POLLIN, 0}, {signalFd.Get(), POLLIN, 0}};
    const int ready = ::poll(fds, signalFd ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (signalFd && fds[1].revents) {
      // Taken from the queue, so that it is not delivered once unblocked.
      signalfd_siginfo info{};
      [[maybe_unused]] const ssize_t got = ::read(signalFd.Get(), &info, sizeof info);
      break;
    }
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

bool Session::Run(const CommandWords& command) {
  if (command.Empty()) return true;
  const std::string& word = command.Word();
  auto needUser = [&](bool rest, const char* form) {
    const auto user = command.Arg(1, rest);
    if (!user || user->empty()) throw CommandError(std::string("usage: ") + form);
    return Text1252(*user, "the user name");
  };
  auto needText = [&](std::size_t index, const char* form, const char* what) {
    const auto text = command.Arg(index, true);
    if (!text) throw CommandError(std::string("usage: ") + form);
    return Text1252(*text, what);
  };

  if (word == "help") {
    std::cout << kUsage << "\n" << kCommands;
  } else if (word == "quit" || word == "exit") {
    return false;
  } else if (word == "kick") {
    Kick(needUser(true, "kick USER"));
  } else if (word == "msg") {
    const std::string user = needUser(false, "msg USER TEXT");
    Send(request::MessageServer, user + '\0' + needText(2, "msg USER TEXT", "the text"));
  } else if (word == "msgall") {
    Send(request::MessageAllServers, needText(1, "msgall TEXT", "the text"));
  } else if (word == "god") {
    const std::string user = needUser(false, "god USER PLAYER");
    const std::string payload = user + '\0' + needText(2, "god USER PLAYER", "the player name");
    // The registry ignores a request of fewer than 4 bytes.
    if (payload.size() < 4) throw CommandError("user name and player name are too short together");
    Send(request::GrantGod, payload);
  } else if (word == "official" || word == "unofficial") {
    // The byte after the NUL is required but never read.
    Send(word == "official" ? request::MarkOfficial : request::MarkUnofficial,
         needUser(true, "official USER") + '\0' + '1');
  } else if (word == "registration") {
    const auto which = command.Arg(1);
    if (command.Count() == 1 && which == "open")
      Send(request::OpenRegistration, {});
    else if (command.Count() == 1 && which == "close")
      Send(request::CloseRegistration, {});
    else
      throw CommandError("usage: registration open|close");
  } else if (word == "clear-official") {
    Send(request::ClearOfficialFlags, {});
  } else if (word == "delete-all-accounts") {
    const auto flag = command.Arg(1);
    if (flag && (*flag == "--yes" || *flag == "-y")) yes_ = true;
    if (!Confirm("Delete every account of the registry?")) {
      std::cerr << "Nothing deleted.\n";
      return true;
    }
    Send(request::DeleteAllAccounts, {});
  } else if (word == "watch") {
    Watch();
    return false;
  } else {
    throw CommandError("unknown command " + word + " (help lists them)");
  }
  return true;
}

int Session::RunFromInput() {
  for (;;) {
    const auto line = ReadLineServing("halvenport> ");
    if (!line) break;
    try {
      if (!Run(CommandWords::FromLine(*line))) break;
    } catch (const CommandError& error) {
      std::cerr << "halvenport-admin: " << error.Text() << "\n";
      status_ = kExitUsage;
    }
  }
  return status_;
}

void Session::Finish() {
  connection_.FinishSending();
  const auto deadline = Clock::now() + kFinishWait;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return;
    Message message;
    if (connection_.Read(&message, left) != ReadResult::Message) return;
    if (message.code == reply::ServerGone)
      std::cout << "gone: " << ForTerminal(message.payload) << std::endl;
  }
}

int RunAdmin(int argc, char** argv) {
  Options options;
  CLI::App app(kAbout, "halvenport-admin");
  app.add_flag("-y,--yes", options.yes, "do not ask before delete-all-accounts");
  AddTimeoutOption(app, &options.timeout, "seconds to wait for the connection and the login (10)");
  // HOST is the first word that is not a command; the first command word
  // and everything after it are the command, taken as they stand.
  app.add_option("HOST", options.host, "the registry's address or name (127.0.0.1)")
      ->type_name("")
      ->check(CLI::Validator(
          [](const std::string& word) {
            return IsCommandWord(word) ? std::string("a command") : std::string();
          },
          ""));
  app.validate_positionals();
  app.prefix_command();
  app.footer(kCommands);
  AddVersionFlag(app);
  if (const auto status = ParseCommandLine(app, argc, argv)) return *status;
  options.command = app.remaining();
  // The parser hands on a "--" with the words after it: those are HOST (if
  // not a command) and the command, whatever they look like.
  const bool afterDoubleDash = !options.command.empty() && options.command[0] == "--";
  if (afterDoubleDash) {
    options.command.erase(options.command.begin());
    if (!options.command.empty() && !IsCommandWord(options.command[0]) &&
        app.get_option("HOST")->count() == 0) {
      options.host = options.command[0];
      options.command.erase(options.command.begin());
    }
  }
  if (!options.command.empty() && options.command[0] == "help") {
    std::cout << app.help();
    return kExitOk;
  }
  if (!afterDoubleDash && !options.command.empty() && options.command[0].size() > 1 &&
      options.command[0].front() == '-') {
    std::cerr << "halvenport-admin: unknown option " << options.command[0]
              << "\nRun halvenport-admin --help for the usage.\n";
    return kExitUsageError;
  }
  if (!options.command.empty() && !IsCommandWord(options.command[0])) {
    std::cerr << "halvenport-admin: unknown command " << options.command[0]
              << " (halvenport-admin --help lists them)\n";
    return kExitUsageError;
  }

  LineInput input;
  std::string login;
  {
    const auto user = input.Ask("Operator user name: ", false);
    if (!user || user->empty()) {
      std::cerr << "halvenport-admin: no operator user name given\n";
      return kExitUsage;
    }
    auto password = input.Ask("Operator password: ", true);
    if (!password) {
      std::cerr << "halvenport-admin: no operator password given\n";
      return kExitUsage;
    }
    const auto user1252 = ToWindows1252(*user);
    auto password1252 = ToWindows1252(*password);
    ::explicit_bzero(password->data(), password->size());
    if (!user1252 || !password1252) {
      std::cerr << "halvenport-admin: the user name or password holds a character that "
                   "Windows-1252 cannot hold\n";
      return kExitUsage;
    }
    login = *user1252 + '\0' + *password1252;
    ::explicit_bzero(password1252->data(), password1252->size());
  }

  std::string error;
  PeerConnection connection =
      PeerConnection::Connect(options.host, kRegistryPort, options.timeout, &error);
  if (!connection.IsOpen()) {
    ::explicit_bzero(login.data(), login.size());
    std::cerr << "halvenport-admin: " << error << "\n";
    return kExitNoRegistry;
  }
  const bool sent = login.size() <= kMaxPayload && connection.Send(request::OperatorLogin, login);
  ::explicit_bzero(login.data(), login.size());
  if (!sent) {
    std::cerr << "halvenport-admin: could not send the operator login\n";
    return kExitNoRegistry;
  }
  Message answer;
  switch (connection.Read(&answer, options.timeout, &error)) {
    case ReadResult::Message:
      if (answer.code == reply::OperatorAccepted && answer.payload.empty()) break;
      std::cerr << "halvenport-admin: unexpected answer " << unsigned{answer.code}
                << " to the operator login\n";
      return kExitNoRegistry;
    case ReadResult::Closed:
      std::cerr << "halvenport-admin: the registry refused the operator login (wrong user name "
                   "or password, or no operator credentials set at the registry)\n";
      return kExitRefused;
    case ReadResult::Timeout:
      std::cerr << "halvenport-admin: no answer to the operator login\n";
      return kExitNoRegistry;
    case ReadResult::Failed:
      std::cerr << "halvenport-admin: " << error << "\n";
      return kExitNoRegistry;
  }

  Session session(std::move(connection), input, options.yes);
  int status = kExitOk;
  try {
    if (options.command.empty()) {
      if (input.IsTerminal()) std::cerr << "Logged in. Type help for the commands.\n";
      status = session.RunFromInput();
    } else {
      session.Run(CommandWords::FromArguments(options.command));
      status = session.Status();
    }
    session.Finish();
  } catch (const CommandError& failure) {
    std::cerr << "halvenport-admin: " << failure.Text() << "\n";
    session.Finish();
    return kExitUsage;
  } catch (const ConnectionLost&) {
    std::cerr << "halvenport-admin: the registry closed the connection";
    if (session.LastCode() >= request::MarkOfficial)
      std::cerr << " (the second edition drops an operator who sends codes 10 to 15)";
    std::cerr << "\n";
    return kExitNoRegistry;
  }
  return status;
}

}  // namespace
}  // namespace halvenport::tools

int main(int argc, char** argv) { return halvenport::tools::RunAdmin(argc, argv); }
