// halvenport-list: the server list of a registry, fetched as a game client
// fetches it (ListServers from slot 1, then from each ListMore), printed as
// a table or as JSON, one object a server.

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/Messages.h"
#include "tools/PeerConnection.h"
#include "tools/TextOutput.h"
#include "tools/ToolOptions.h"

namespace halvenport::tools {
namespace {

using namespace std::chrono_literals;

// One ServerEntry as it came, its fields still Windows-1252 bytes.
struct Entry {
  std::string user;
  std::string address;
  std::string playersAndName;  // "[n] name"
  std::string rest;            // label and description, then the edition's tail
};

// The readable form of an Entry, built by Interpret. An empty `players` means the count could not
// be read from the "[n] " prefix, and an empty `auxByte` means the entry was read as edition 2.
struct Server {
  std::string user;
  std::string address;
  std::optional<unsigned> players;
  std::string name;
  bool official = false;
  std::string description;
  std::string updateUrl;
  std::optional<unsigned char> auxByte;
};

// Cuts the payload at its first three NULs and keeps whatever follows them as `rest`, without
// looking inside it. Nothing is returned when one of the three is missing.
std::optional<Entry> SplitEntry(std::string_view payload) {
  Entry entry;
  std::array<std::string*, 3> fields = {&entry.user, &entry.address, &entry.playersAndName};
  for (std::string* field : fields) {
    const auto nul = payload.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    field->assign(payload.substr(0, nul));
    payload.remove_prefix(nul + 1);
  }
  // `rest` must hold at least one more NUL, the one between description and update URL. Interpret
  // searches for it without a check of its own, so an entry that lacks it has to be refused here.
  if (payload.find('\0') == std::string_view::npos) return std::nullopt;
  entry.rest.assign(payload);
  return entry;
}

// The first edition ends an entry with NUL and the AuxByte after the update
// URL; the second ends it with the URL. A description may hold NUL bytes
// itself, so the fields are read from the end.
bool HasFirstEditionTail(const Entry& entry) {
  // Two NULs are needed: one next to last and another before it. "desc\0url\0A" has 10 bytes, with
  // NULs at 4 and 8, and passes. "desc\0u" has its single NUL at 4, which is also next to last, so
  // a one-letter URL is not taken for an AuxByte.
  const std::string& rest = entry.rest;
  return rest.size() >= 2 && rest[rest.size() - 2] == '\0' && rest.find('\0') < rest.size() - 2;
}

// Edition 1 may be passed only for an entry that HasFirstEditionTail accepts, which Run checks for
// the whole list first. That guarantees the two bytes removed below and a NUL still left for the
// search after them.
Server Interpret(const Entry& entry, int edition) {
  Server server;
  server.user = entry.user;
  server.address = entry.address;

  std::string_view rest = entry.rest;
  if (edition == 1) {
    server.auxByte = static_cast<unsigned char>(rest.back());
    rest.remove_suffix(2);
  }
  // The last NUL is the one before the URL, since any NULs inside the description come earlier. In
  // edition 1 this holds only because the AuxByte and its NUL were cut off first.
  const auto lastNul = rest.rfind('\0');
  server.updateUrl.assign(rest.substr(lastNul + 1));
  std::string_view labelled = rest.substr(0, lastNul);
  constexpr std::string_view kOfficial = "Official Server: ";
  constexpr std::string_view kUnofficial = "Unofficial Server: ";
  // Text with neither label is kept whole as the description, and the server counts as not
  // official.
  if (labelled.substr(0, kOfficial.size()) == kOfficial) {
    server.official = true;
    labelled.remove_prefix(kOfficial.size());
  } else if (labelled.substr(0, kUnofficial.size()) == kUnofficial) {
    labelled.remove_prefix(kUnofficial.size());
  }
  server.description.assign(labelled);

  // "[" + the player count in decimal + "] " + the name.
  std::string_view name = entry.playersAndName;
  // For "[12] Arena" `close` is 3, the characters at 1 and 2 are digits, players becomes 12 and
  // five characters are dropped, leaving "Arena". With `close` between 2 and 4 the count has one
  // to three digits, so stoul can neither throw nor overflow. A name such as "[x] Arena" fails the
  // digit test and stays as it is.
  const auto close = name.find("] ");
  if (name.size() >= 3 && name.front() == '[' && close != std::string_view::npos && close > 1 &&
      close <= 4 &&
      std::all_of(name.begin() + 1, name.begin() + static_cast<std::ptrdiff_t>(close),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    server.players = static_cast<unsigned>(std::stoul(std::string(name.substr(1, close - 1))));
    name.remove_prefix(close + 2);
  }
  server.name.assign(name);
  return server;
}

struct Options {
  std::string host = "127.0.0.1";
  bool json = false;
  int edition = 0;  // 0: tell from the entries
  std::chrono::milliseconds timeout = 10s;
};

// Complete means the registry sent its end mark. After Cut the entries gathered so far are still
// worth showing, and there may be none. After Failed the caller prints `error` and drops the
// entries.
enum class Fetch { Complete, Cut, Failed };

// Fetches page after page. Cut: the registry closed the connection, as it
// does when no server is left from the slot asked for.
Fetch FetchAll(PeerConnection& connection, std::chrono::milliseconds timeout,
               std::vector<Entry>* entries, std::string* error) {
  unsigned start = 1;
  for (;;) {
    // The slot travels as a single byte. `start` fits because it begins at 1 and later values are
    // themselves read from one byte. A failed send counts as Cut once entries have arrived, as the
    // registry may have closed between two pages.
    if (!connection.Send(request::ListServers, std::string(1, static_cast<char>(start)), error))
      return entries->empty() ? Fetch::Failed : Fetch::Cut;
    for (;;) {
      Message message;
      switch (connection.Read(&message, timeout, error)) {
        case ReadResult::Closed:
          return Fetch::Cut;
        case ReadResult::Timeout:
          *error = "no reply from the registry";
          return Fetch::Failed;
        case ReadResult::Failed:
          return Fetch::Failed;
        case ReadResult::Message:
          // This leaves the switch, not the loop; the message is examined below.
          break;
      }
      if (message.code == reply::ServerEntry) {
        if (auto entry = SplitEntry(message.payload)) {
          entries->push_back(std::move(*entry));
          continue;
        }
        *error = "the registry sent an entry this tool cannot read";
        return Fetch::Failed;
      }
      if (message.code == reply::ListEnd && message.payload == "\x04") return Fetch::Complete;
      if (message.code == reply::ListMore && message.payload.size() == 2 &&
          message.payload[0] == '\x03') {
        // Going through unsigned char keeps slots above 127 positive where char is signed: the
        // byte 0xC8 must give 200, not -56.
        const unsigned next = static_cast<unsigned char>(message.payload[1]);
        // Each page must start at a higher slot than the one before. As a slot is at most 255,
        // this bounds the number of requests even if the registry keeps answering ListMore.
        if (next <= start) {
          *error = "the registry sent a list that does not move on";
          return Fetch::Failed;
        }
        start = next;
        // Leaves the inner read loop, so that the outer one sends ListServers again with the new
        // `start`.
        break;
      }
      *error = "unexpected message " + std::to_string(message.code) + " from the registry";
      return Fetch::Failed;
    }
  }
}

void PrintJson(const std::vector<Server>& servers) {
  for (const Server& s : servers) {
    std::cout << "{\"user\":" << JsonString(s.user) << ",\"address\":" << JsonString(s.address)
              << ",\"players\":";
    // An unknown count is written as null so that the key is present in every object, whereas
    // "aux_byte" is left out when there is none.
    if (s.players)
      std::cout << *s.players;
    else
      std::cout << "null";
    std::cout << ",\"name\":" << JsonString(s.name)
              << ",\"official\":" << (s.official ? "true" : "false")
              << ",\"description\":" << JsonString(s.description)
              << ",\"update_url\":" << JsonString(s.updateUrl);
    if (s.auxByte) std::cout << ",\"aux_byte\":" << static_cast<unsigned>(*s.auxByte);
    std::cout << "}\n";
  }
}

// The number comes first, and the character follows in brackets unless it is a control, a space or
// in 0x80 to 0x9F. So 10 gives "10", while 65 gives "65" and then the letter A in brackets.
std::string AuxText(unsigned char aux) {
  std::string text = std::to_string(static_cast<unsigned>(aux));
  if (aux > 0x20 && aux != 0x7F && !(aux >= 0x80 && aux <= 0x9F))
    text += " (" + ForTerminal(std::string(1, static_cast<char>(aux))) + ")";
  return text;
}

void PrintServers(const std::vector<Server>& servers) {
  // One entry with an AuxByte is enough to add the column. The header and every row then get the
  // extra cell, empty where there is no value, so that all rows keep the same width.
  const bool withAux = std::any_of(servers.begin(), servers.end(),
                                   [](const Server& s) { return s.auxByte.has_value(); });
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header = {"USER",     "ADDRESS",     "PLAYERS",   "NAME",
                                     "OFFICIAL", "DESCRIPTION", "UPDATE URL"};
  if (withAux) header.push_back("AUX");
  rows.push_back(header);
  for (const Server& s : servers) {
    std::vector<std::string> row = {ForTerminal(s.user),
                                    ForTerminal(s.address),
                                    s.players ? std::to_string(*s.players) : "?",
                                    ForTerminal(s.name),
                                    s.official ? "yes" : "no",
                                    ForTerminal(s.description),
                                    ForTerminal(s.updateUrl)};
    if (withAux) row.push_back(s.auxByte ? AuxText(*s.auxByte) : "");
    rows.push_back(std::move(row));
  }
  PrintTable(rows);
}

// Parses the options, fetches the whole list, settles the edition for all entries together and
// then prints. Errors and notices go to standard error, so standard output carries nothing but the
// table or the JSON.
int Run(int argc, char** argv) {
  Options options;
  CLI::App app(
      "Lists the game servers online at the registry on HOST (default 127.0.0.1), port 5679, "
      "as a game client sees them: user, address, players, name, official or not, "
      "description, update URL, and the AuxByte where the entry has one (first edition "
      "only).\n\nExit status: 0 servers listed, 1 the registry lists none, 2 no answer from a "
      "registry (cannot connect, or the connection failed) or a usage error.",
      "halvenport-list");
  app.add_flag("--json", options.json, "one JSON object a server, one a line, text in UTF-8");
  app.add_option("--edition", options.edition,
                 "read the entries as edition 1 or 2 lays them out; by default the layout is "
                 "told from the entries themselves")
      ->type_name("1|2")
      ->check(CLI::IsMember({1, 2}).description(""));
  AddTimeoutOption(app, &options.timeout,
                   "seconds to wait for the connection and for each reply (10)");
  app.add_option("HOST", options.host, "the registry's address or name (127.0.0.1)")->type_name("");
  AddVersionFlag(app);
  if (const auto status = ParseCommandLine(app, argc, argv)) return *status;

  std::string error;
  PeerConnection connection =
      PeerConnection::Connect(options.host, kRegistryPort, options.timeout, &error);
  if (!connection.IsOpen()) {
    std::cerr << "halvenport-list: " << error << "\n";
    return kExitNoRegistry;
  }
  std::vector<Entry> entries;
  const Fetch fetched = FetchAll(connection, options.timeout, &entries, &error);
  connection.Close();
  if (fetched == Fetch::Failed) {
    std::cerr << "halvenport-list: " << error << "\n";
    return kExitNoRegistry;
  }
  // Reached after Complete or Cut: a registry that closes at once without sending an entry is
  // reported as having no servers, not as a failure.
  if (entries.empty()) {
    std::cerr << "halvenport-list: no game server is online at " << options.host << "\n";
    return kExitEmpty;
  }
  if (fetched == Fetch::Cut)
    std::cerr << "halvenport-list: the registry ended the list early (the servers after the "
                 "first page have left); showing what it sent\n";

  int edition = options.edition;
  // A single entry without the first edition's tail makes the whole list edition 2, since one
  // registry lays out all its entries alike. The list is not empty here, so all_of cannot succeed
  // for want of entries.
  if (edition == 0)
    edition = std::all_of(entries.begin(), entries.end(), HasFirstEditionTail) ? 1 : 2;
  // Can only fail when --edition 1 was given, as the automatic choice has made the same test. It
  // keeps Interpret from cutting two bytes off an entry that does not end that way.
  if (edition == 1 && !std::all_of(entries.begin(), entries.end(), HasFirstEditionTail)) {
    std::cerr << "halvenport-list: the entries are not laid out as the first edition's\n";
    return kExitNoRegistry;
  }
  std::vector<Server> servers;
  servers.reserve(entries.size());
  for (const Entry& entry : entries) servers.push_back(Interpret(entry, edition));

  if (options.json)
    PrintJson(servers);
  else
    PrintServers(servers);
  return kExitOk;
}

}  // namespace
}  // namespace halvenport::tools

int main(int argc, char** argv) { return halvenport::tools::Run(argc, argv); }
