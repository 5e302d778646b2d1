// halvenport-gameserver: plays a game server at a registry. Creates its
// account or logs in, reports its name, description, player count and
// AuxByte, stays connected (answering Ping with KeepAlive), and prints each
// message the registry sends it until it is stopped, kicked or refused.
// Lines on standard input after the password change what it reports.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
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

// Exit statuses.
constexpr int kStopped = 0;        // SIGINT, SIGTERM or quit
constexpr int kNoRegistry = 2;     // a usage error, no registry, registry full, connection failed
constexpr int kRefused = 3;        // Refused: no account, wrong password, registration closed
constexpr int kNameTaken = 4;      // CreateAccount for a name that has an account
constexpr int kAlreadyOnline = 5;  // the account is online on another connection
constexpr int kDisconnected = 6;   // the registry closed the connection after the login: kicked

// Counts what follows the code byte: user name, NUL, password and, with --aux, one more NUL and
// character. A 10-byte name with a 499-byte password gives 10 + 1 + 499 = 510 and still fits.
constexpr std::size_t kMaxPayload = 510;

constexpr const char* kAbout =
    "halvenport-gameserver [OPTIONS] USER [HOST]\n\n"
    "Plays a game server at the registry on HOST (default 127.0.0.1), port 5679: logs in as "
    "USER (or creates the account with --create), reports its name, description, player count "
    "and AuxByte, stays connected, and prints each message the registry sends it "
    "(\"message: TEXT\" for a ServerMessage, \"god: PLAYER\" for an AddGod) until SIGINT or "
    "SIGTERM. The password is asked for without echo, or read from the first line of standard "
    "input when that is not a terminal; further lines of standard input are commands: players "
    "N, name TEXT, description TEXT, quit.";

// Printed as the footer of the help text; keep it in step with the status constants above, since
// nothing ties the two together.
constexpr const char* kStatuses =
    "Exit status: 0 stopped (SIGINT, SIGTERM or quit); 2 a usage error, no registry, the\n"
    "registry full or the connection failed; 3 refused (no such account, wrong password, or\n"
    "registration closed); 4 the name is taken; 5 the account is already online; 6 the\n"
    "registry closed the connection after the login (kicked, or dropped).\n";

// The optional members tell "not given" from any value given: only what was given is sent to the
// registry after the login.
struct Options {
  std::string user;
  std::string host = "127.0.0.1";
  bool create = false;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<int> players;
  std::optional<std::string> aux;
  std::chrono::milliseconds timeout = 10s;
};

// Thrown to end the run: the free Run prints the text and returns the status as the exit status.
// GameServer::Command also catches it and, unless the connection is lost, prints the text and
// carries on.
struct Failure {
  int status;
  std::string text;
};

// The argument what names the value in the error text, so the same conversion serves user name,
// password, server name and description.
std::string To1252(const std::string& utf8, const std::string& what) {
  auto bytes = ToWindows1252(utf8);
  if (!bytes) throw Failure{kNoRegistry, what + " holds a character that Windows-1252 cannot hold"};
  return *bytes;
}

// Keeps a local copy of the name, description and player count, because SetServerInfo carries name
// and description together and a change of one must resend the other. It owns the connection and
// the signal descriptor but only refers to the input, which must outlive it. Call Accepted before
// SetInfo, so that the copy starts from what the account holds.
class GameServer {
 public:
  GameServer(PeerConnection connection, LineInput& input, UniqueFd signals)
      : connection_(std::move(connection)), input_(input), signals_(std::move(signals)) {}

  // What LoginAccepted told: the account's name and description.
  void Accepted(const std::string& payload) {
    // Splits at the first NUL: "Arena", NUL, "Fast games" has it at index 5, giving the name
    // "Arena" and the description "Fast games". Without a NUL the whole payload is the name and
    // the description is empty.
    const auto nul = payload.find('\0');
    name_ = payload.substr(0, nul);
    description_ = nul == std::string::npos ? std::string() : payload.substr(nul + 1);
  }

  // A nullopt leaves that value as it was; both values are sent in either case.
  void SetInfo(const std::optional<std::string>& name,
               const std::optional<std::string>& description) {
    if (name) name_ = Trim(To1252(*name, "the name"));
    if (description) description_ = Trim(To1252(*description, "the description"));
    // The registry drops a game server whose name or description is too
    // long; refuse it here instead.
    if (name_.size() > 50) throw Failure{kNoRegistry, "the name is longer than 50 characters"};
    // The text is Windows-1252 by now, one byte to a character, so size() counts characters. The
    // check comes after trimming: spaces around the text do not count.
    if (description_.size() > 255)
      throw Failure{kNoRegistry, "the description is longer than 255 characters"};
    // The separator has to be the character '\0'; a string literal "\0" would append nothing, as
    // it is read up to its first NUL.
    Send(request::SetServerInfo, name_ + '\0' + description_);
  }

  // The count travels as a single byte, so callers must keep it within 0 to 255; the --players
  // check and Command both do. A value of 256 would arrive as 0.
  void SetPlayers(int players) {
    Send(request::SetPlayerCount, std::string(1, static_cast<char>(players)));
    // Stored only after Send has returned, so a send that throws leaves the last count sent in
    // place.
    players_ = players;
  }

  // Flushes with endl, so a program reading this output through a pipe sees the state at once.
  void Report() const {
    std::cout << "name: " << ForTerminal(name_) << "\n"
              << "description: " << ForTerminal(description_) << "\n"
              << "players: " << players_ << std::endl;
  }

  // Serves the registry and standard input until a signal, quit, or the
  // registry closing the connection.
  int Run();

 private:
  // Turns a failed send into the kDisconnected status, which Command passes on instead of treating
  // it as a bad command.
  void Send(std::uint8_t code, const std::string& payload) {
    if (!connection_.Send(code, payload))
      throw Failure{kDisconnected, "the registry closed the connection"};
  }
  void Handle(const Message& message);
  // A command line from standard input; false for quit.
  bool Command(const std::string& line);

  PeerConnection connection_;
  LineInput& input_;
  UniqueFd signals_;  // SIGINT and SIGTERM
  std::string name_;
  std::string description_;
  // Stays 0 until SetPlayers is called; Accepted does not set it.
  int players_ = 0;
};

void GameServer::Handle(const Message& message) {
  // A Ping is answered without printing anything, so standard output holds only messages and
  // state.
  if (IsPing(message)) {
    connection_.SendRaw(KeepAliveFrame());
    return;
  }
  if (message.code == reply::ServerMessage) {
    std::cout << "message: " << ForTerminal(message.payload) << std::endl;
  } else if (message.code == reply::AddGod) {
    // An AddGod relayed from an operator carries a marker byte before the
    // player name; the console's does not.
    std::string_view player = message.payload;
    // Removes one marker byte at most, so both forms of AddGod print the same "god: PLAYER" line.
    // The view points into message.payload, so nothing is copied.
    if (!player.empty() && player.front() == kGrantGodMarker) player.remove_prefix(1);
    std::cout << "god: " << ForTerminal(player) << std::endl;
  } else {
    // The conversion to unsigned makes the code print as a number; a byte-sized type would be
    // written as a raw character.
    std::cerr << "halvenport-gameserver: ignoring an unexpected message " << unsigned{message.code}
              << " from the registry\n";
  }
}

// Splits the line into a first word and the rest. In "  name  Blue Arena" the word runs from index
// 2 to 6 and the rest starts at 8, giving "name" and "Blue Arena". Spaces inside the rest are
// kept.
bool GameServer::Command(const std::string& line) {
  const auto start = line.find_first_not_of(" \t");
  // A blank line is no command and no error; the session goes on.
  if (start == std::string::npos) return true;
  const auto end = line.find_first_of(" \t", start);
  const std::string word = line.substr(start, end - start);
  // When the word ends the line, end is npos and is passed on as it is, which makes the rest
  // empty.
  const auto restStart = end == std::string::npos ? end : line.find_first_not_of(" \t", end);
  const std::string rest = restStart == std::string::npos ? std::string() : line.substr(restStart);
  try {
    if (word == "quit" || word == "exit") return false;
    if (word == "players") {
      std::size_t used = 0;
      const int players = std::stoi(rest, &used);
      // stoi stops at the first character that is not a digit, so used shows whether the whole
      // text was a number: "12x" uses 2 of 3 characters and is refused. The exception thrown here
      // joins stoi's own invalid_argument and out_of_range, all of them logic_error, in the one
      // handler below.
      if (used != rest.size() || players < 0 || players > 255) throw std::out_of_range(rest);
      SetPlayers(players);
    } else if (word == "name") {
      SetInfo(rest, std::nullopt);
    } else if (word == "description") {
      SetInfo(std::nullopt, rest);
    } else {
      std::cerr << "halvenport-gameserver: unknown command " << word
                << " (players N, name TEXT, description TEXT, quit)\n";
      return true;
    }
    // Reached only after a change was sent; an unknown word has returned already and a refused
    // value has thrown.
    Report();
  } catch (const std::logic_error&) {
    std::cerr << "halvenport-gameserver: players needs a number from 0 to 255\n";
  } catch (const Failure& failure) {
    // A lost connection has to end the run, so it goes on to the caller. Other failures, such as a
    // name of 51 characters, are printed and the session continues.
    if (failure.status == kDisconnected) throw;
    std::cerr << "halvenport-gameserver: " << failure.text << "\n";
  }
  return true;
}

// Each pass first uses up what is already buffered, then waits in poll for the registry, a signal
// or standard input. A return means a wanted stop; losing the connection leaves by a Failure with
// kDisconnected.
int GameServer::Run() {
  for (;;) {
    Message message;
    // Messages already read into the connection's buffer would not wake poll, which sees only the
    // descriptor, so they must be handled before waiting.
    while (connection_.HasBufferedMessage()) {
      connection_.Read(&message, 0ms);
      Handle(message);
    }
    // The same holds for input lines: one read may bring several commands, and those left over
    // would otherwise wait until more input came.
    while (auto line = input_.TakeLine())
      if (!Command(*line)) return kStopped;
    // The timeout of -1 waits without limit. At the end of input the third descriptor becomes -1,
    // which poll skips with revents 0; otherwise the end of file would report ready on every pass
    // and the loop would spin. The server thus stays connected after its input ends.
    pollfd fds[3] = {{connection_.Descriptor(), POLLIN, 0},
                     {signals_.Get(), POLLIN, 0},
                     {input_.AtEnd() ? -1 : input_.Descriptor(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw Failure{kNoRegistry, std::string("poll: ") + std::strerror(errno)};
    }
    // Looked at before the other two, so a stop request wins over input or messages that became
    // ready in the same poll.
    if (fds[1].revents != 0) {
      connection_.FinishSending();
      return kStopped;
    }
    // When Fill returns true, the new lines are taken at the top of the next pass. When it returns
    // false, TakeLine is tried once here.
    if (fds[2].revents != 0 && !input_.Fill()) {
      if (auto line = input_.TakeLine())
        if (!Command(*line)) return kStopped;
    }
    // Compares with 0 instead of testing POLLIN, so a hang-up or error also leads to Read, which
    // tells which it was.
    if (fds[0].revents != 0) {
      std::string error;
      // The zero timeout keeps Read from blocking the loop. A Timeout means no whole message was
      // there yet, so the loop goes back to poll.
      switch (connection_.Read(&message, 0ms, &error)) {
        case ReadResult::Message:
          Handle(message);
          break;
        case ReadResult::Timeout:
          break;
        case ReadResult::Closed:
          throw Failure{kDisconnected, "the registry closed the connection (kicked, or dropped)"};
        case ReadResult::Failed:
          throw Failure{kDisconnected, error};
      }
    }
  }
}

int Run(int argc, char** argv) {
  Options options;
  CLI::App app(kAbout, "halvenport-gameserver");
  app.add_flag("--create", options.create,
               "create the account (CreateAccount) instead of logging in; the registry must "
               "have registration open");
  app.add_option("--name", options.name, "report this server name (50 characters)");
  app.add_option("--description", options.description, "report this description (255 characters)");
  // This range check is what lets SetPlayers put the number into one byte unchecked.
  app.add_option("--players", options.players, "report this player count")
      ->type_name("N")
      ->check(CLI::Range(0, 255).description(""));
  app.add_option("--aux", options.aux,
                 "the AuxByte character sent with the login, first edition only (the registry "
                 "upper-cases a letter); the second edition would take it as part of the "
                 "password")
      ->type_name("CHAR")
      ->check(CLI::Validator(
          [](const std::string& text) {
            // Counts bytes of the argument as given, so a letter that takes two bytes in UTF-8 is
            // refused.
            return text.size() == 1 ? std::string() : std::string("needs one character");
          },
          ""));
  AddTimeoutOption(app, &options.timeout, "seconds to wait for the connection and the login (10)");
  app.add_option("USER", options.user, "the account's user name")->required()->type_name("");
  app.add_option("HOST", options.host, "the registry's address or name (127.0.0.1)")->type_name("");
  app.footer(kStatuses);
  AddVersionFlag(app);
  if (const auto status = ParseCommandLine(app, argc, argv)) return *status;

  // SIGINT and SIGTERM are taken from a descriptor from here on, so that
  // one arriving at any moment ends the run cleanly, the connection closed
  // from this side.
  sigset_t signals;
  // The signals must be blocked for the descriptor to receive them; unblocked, their default
  // action would end the process first.
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
  UniqueFd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC));

  // Lives outside the try block and serves both the password and the later commands, because
  // GameServer keeps a reference to it.
  LineInput input;
  try {
    // Converted before the password is asked for, so a name that cannot be sent fails without a
    // prompt.
    const std::string user = To1252(options.user, "the user name");
    std::string login;
    {
      auto password = input.Ask("Password: ", true);
      if (!password) throw Failure{kNoRegistry, "no password given"};
      std::string bytes = To1252(*password, "the password");
      ::explicit_bzero(password->data(), password->size());
      login = user + '\0' + bytes;
      ::explicit_bzero(bytes.data(), bytes.size());
      // The AuxByte goes behind a second NUL: "bob", "abc" and "X" make 3 + 1 + 3 + 1 + 1 = 9
      // bytes.
      if (options.aux) login += '\0' + *options.aux;
    }
    if (login.size() > kMaxPayload) {
      ::explicit_bzero(login.data(), login.size());
      throw Failure{kNoRegistry, "the user name and password are too long for one frame"};
    }

    std::string error;
    PeerConnection connection =
        PeerConnection::Connect(options.host, kRegistryPort, options.timeout, &error);
    if (!connection.IsOpen()) {
      ::explicit_bzero(login.data(), login.size());
      throw Failure{kNoRegistry, error};
    }
    // The result is kept and tested only after the login bytes are cleared, so that happens
    // whether or not the send worked.
    const bool sent =
        connection.Send(options.create ? request::CreateAccount : request::Login, login, &error);
    ::explicit_bzero(login.data(), login.size());
    if (!sent) throw Failure{kNoRegistry, error};

    Message answer;
    // A close at this point counts as a refusal, status 3; the same event later, inside
    // GameServer::Run, gives status 6.
    switch (connection.Read(&answer, options.timeout, &error)) {
      case ReadResult::Message:
        break;
      case ReadResult::Closed:
        throw Failure{kRefused,
                      "the registry closed the connection without an answer (it takes user "
                      "names of 3 to 15 letters, digits and underscores)"};
      case ReadResult::Timeout:
        throw Failure{kNoRegistry, "no answer to the login"};
      case ReadResult::Failed:
        throw Failure{kNoRegistry, error};
    }
    // LoginAccepted and RegistryFull share code 0; only the first holds a
    // NUL between name and description.
    if (answer.code == reply::LoginAccepted && answer.payload.find('\0') != std::string::npos) {
      // accepted
    } else if (answer.code == reply::RegistryFull) {
      // Reached for code 0 only when the payload has no NUL. The accepted test has to stay first,
      // or each accepted login would be taken for a full registry.
      throw Failure{kNoRegistry, "the registry is full"};
    } else if (answer.code == reply::NameTaken) {
      throw Failure{kNameTaken, "an account named " + options.user + " exists already"};
    } else if (answer.code == reply::AlreadyOnline) {
      throw Failure{kAlreadyOnline, options.user + " is online already on another connection"};
    } else if (answer.code == reply::Refused) {
      throw Failure{kRefused, options.create
                                  ? "the registry refused the new account: registration is "
                                    "closed"
                                  : "the registry refused the login: no such account, or a "
                                    "wrong password"};
    } else {
      throw Failure{kNoRegistry,
                    "unexpected answer " + std::to_string(answer.code) + " to the login"};
    }

    // The connection and the signal descriptor move into the server and must not be used here
    // afterwards.
    GameServer server(std::move(connection), input, std::move(signalFd));
    // Has to come before SetInfo: with --name alone, the description sent along is the one the
    // account already holds.
    server.Accepted(answer.payload);
    std::cout << (options.create ? "account created: " : "logged in: ") << ForTerminal(user)
              << std::endl;
    // With neither option given nothing is sent, and the registry's name and description stand.
    if (options.name || options.description) server.SetInfo(options.name, options.description);
    if (options.players) server.SetPlayers(*options.players);
    server.Report();
    return server.Run();
  } catch (const Failure& failure) {
    std::cerr << "halvenport-gameserver: " << failure.text << "\n";
    return failure.status;
  }
}

}  // namespace
}  // namespace halvenport::tools

int main(int argc, char** argv) { return halvenport::tools::Run(argc, argv); }
