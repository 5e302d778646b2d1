// halvenport-accounts: the accounts and bans of a registry's account file,
// listed and changed without a display, while the registry of that folder
// is stopped. The rules are the account editor's: a user name and a
// password of 3 to 15 letters, digits and underscores, the column sizes of
// the file, the password stored only as its Argon2id hash. The store holds
// the folder's lock while open, so the tool cannot change the file under a
// running registry, and a registry cannot start while the tool works.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/AccountStore.h"
#include "text/NameText.h"
#include "text/Text1252.h"
#include "tools/TerminalInput.h"
#include "tools/TextOutput.h"
#include "version/CommandLine.h"

namespace halvenport::tools {
namespace {

// Parses one subcommand, checks its arguments, then reads or changes one account file through an
// AccountStore and prints a table, JSON lines or a short confirmation. Text from the command line
// and the prompt arrives as UTF-8, becomes Windows-1252 before it reaches the store, and is turned
// back to UTF-8 for printing. Tool opens the store on first use and keeps it until Run returns, so
// a command works on one open file with one current row. A change to an account follows a fixed
// order: seek the row or AddNew, Edit if the row exists, set the fields, then Update. A broken
// rule is thrown as a Refusal from any depth, and Run turns it, or a StoreError, into a message
// and an exit status.
constexpr int kExitDone = 0;
constexpr int kExitRefused = 1;  // a rule failed, an account or ban not found, a store failure
constexpr int kExitInUse = 3;    // a registry (or another tool) has the folder's account file open

// Worded without a subject, because UserName and AskPassword each put their own in front of it.
constexpr const char* kNameRule =
    "must be 3 to 15 characters long and may only contain letters, digits and the underscore";

// A refusal, told on standard error; the command changes nothing.
struct Refusal {
  std::string text;
};

// Converts text to the bytes the store keeps, or refuses. `what` becomes the start of the message,
// so callers pass a phrase such as "the user name". An é, two bytes in UTF-8, comes back as one
// byte; a Greek alpha has no place in Windows-1252 and ends the command.
std::string To1252(const std::string& utf8, const std::string& what) {
  auto bytes = ToWindows1252(utf8);
  if (!bytes) throw Refusal{what + " holds a character that Windows-1252 cannot hold"};
  return *bytes;
}

// The limit is tested after the conversion, where one byte is one character, so 50 letters é fit a
// size of 50 although they are 100 bytes of UTF-8. A text of exactly `size` passes and one more
// character is refused; nothing is cut short.
std::string TextWithin(const std::string& utf8, const std::string& what, std::size_t size) {
  std::string bytes = To1252(utf8, what);
  if (bytes.size() > size)
    throw Refusal{what + " is longer than " + std::to_string(size) + " characters"};
  return bytes;
}

// Used only where a new account gets its name. The commands that look up an existing account
// convert with To1252 alone, so a name that breaks the rule is simply not found there.
std::string UserName(const std::string& utf8) {
  std::string user = To1252(utf8, "the user name");
  if (!IsUserName(user)) throw Refusal{"the user name " + std::string(kNameRule)};
  return user;
}

// Day numbers counted from 30 December 1899, as the Bans table holds them.
constexpr std::int64_t kDayOfUnixEpoch = 25569;  // 1 January 1970

// Days since 1 January 1970 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its very end; January and February
  // therefore belong to the year before. For 1 January 1970 y becomes 1969.
  y -= m <= 2;
  // An era is 400 years, after which the Gregorian calendar repeats. Division truncates toward
  // zero, so a negative year is shifted by 399 first to round down. 1969 gives era 4, and 369 as
  // the year within it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days from 1 March to this date. The 153 and 5 spread the 31 and 30 day months of each
  // five-month run, which works because February comes last. January counts as month 10, so (153 *
  // 10 + 2) / 5 is 306, and the 1st adds nothing.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the distance from 1 March of year 0 to 1 January 1970.
  // For that day, 4 * 146097 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Goes through midnight UTC, so the time zone of the machine cannot shift the day: 25569 gives
// 1970-01-01. A number that gmtime_r cannot turn into a date is shown as it is.
std::string FormatDate(std::int32_t dayNumber) {
  const std::time_t seconds = static_cast<std::time_t>(dayNumber - kDayOfUnixEpoch) * 86400;
  std::tm utc{};
  if (::gmtime_r(&seconds, &utc) == nullptr) return std::to_string(dayNumber);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

// YYYY-MM-DD as a day number; nothing for any other text or a day that
// does not exist (31 April).
std::optional<std::int32_t> ParseDate(const std::string& text) {
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  char tail = 0;
  // The %c is there to catch anything after the day: with trailing text sscanf counts 4
  // conversions and with a part absent fewer than 3, so only exactly 3 is accepted.
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) return std::nullopt;
  // These bounds keep the day number between 2 and 2958465, so the narrowing to 32 bits below
  // loses nothing. They let through days such as 31 April, which the comparison further down
  // rejects.
  if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  const auto day = static_cast<std::int32_t>(DaysFromCivil(y, m, d) + kDayOfUnixEpoch);
  char normal[16];
  std::snprintf(normal, sizeof normal, "%04d-%02u-%02u", y, m, d);
  // A day past the end of its month runs on into the next one: 2023-04-31 is reckoned as the day
  // number of 1 May, which formats as 2023-05-01 and no longer equals the numbers read.
  if (FormatDate(day) != normal) return std::nullopt;
  return day;
}

// Today's local date as a day number, as the registry reckons the lapse
// of a ban.
std::int32_t Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The local calendar fields go through the same reckoning as a typed date, so the two can be
  // compared as whole days. tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  return static_cast<std::int32_t>(DaysFromCivil(local.tm_year + 1900,
                                                 static_cast<unsigned>(local.tm_mon + 1),
                                                 static_cast<unsigned>(local.tm_mday)) +
                                   kDayOfUnixEpoch);
}

// Owns the store of one folder and opens it no sooner than a command needs it. The pointers and
// references it hands out belong to it and are valid only as long as it lives.
class Tool {
 public:
  explicit Tool(std::string directory) : directory_(std::move(directory)) {}

  // The store of the folder. With `create` false and no account file
  // there, nothing: reading an absent file must not create one.
  AccountStore* Store(bool create) {
    // Once open, the same store is returned whatever `create` says, so repeated calls within a
    // command share its current row.
    if (store_) return store_.get();
    struct stat info {};
    const std::string file = (directory_.empty() ? "." : directory_) + "/qvra.dat";
    // A failed stat is taken as no account file, whatever the cause. Callers treat the null result
    // as an empty store.
    if (!create && ::stat(file.c_str(), &info) != 0) return nullptr;
    MaintenanceReport report;
    store_ = AccountStore::OpenStore(directory_, PasswordCost::Production(), &report);
    // Goes to standard error, so that the JSON or table on standard output stays free of it.
    if (!report.message.empty()) std::cerr << "halvenport-accounts: " << report.message << "\n";
    return store_.get();
  }

  // Makes the account `user` the current row, or refuses.
  AccountStore& Seek(const std::string& user) {
    // Asks for no file to be created: a lookup in a folder without one ends in the same refusal as
    // an unknown name.
    AccountStore* store = Store(false);
    if (store != nullptr) {
      store->SeekUser(user);
      if (!store->NoMatch()) return *store;
    }
    throw Refusal{"no account " + Cp1252ToUtf8(user) + " in " + Where()};
  }

  std::string Where() const { return "\"" + directory_ + "\""; }

 private:
  std::string directory_;
  std::unique_ptr<AccountStore> store_;
};

// A copy of the columns that may be shown, as Windows-1252 text. It holds no password, so neither
// output form can print one.
struct Account {
  std::string user, name, description, updateUrl;
  bool official = false;
};

// Reads the row the store stands on, so the caller must have moved to one first. The values are
// listed in the order in which Account declares its members; a change of order there must be made
// here too.
Account Current(const AccountStore& store) {
  return {store.GetField(TextColumn::User), store.GetField(TextColumn::Name),
          store.GetField(TextColumn::Description), store.GetField(TextColumn::UpdateURL),
          store.GetField(ByteColumn::Official) != 0};
}

// JsonString supplies the quotes round each value, so none are added here. It also escapes control
// characters, which keeps an object on one line even when a description holds a line break.
std::string AccountJson(const Account& account) {
  return "{\"user\":" + JsonString(account.user) + ",\"name\":" + JsonString(account.name) +
         ",\"description\":" + JsonString(account.description) +
         ",\"update_url\":" + JsonString(account.updateUrl) +
         ",\"official\":" + (account.official ? "true" : "false") + "}";
}

// The password of an account: asked twice without echo on a terminal, or
// one line of standard input.
std::string AskPassword() {
  // One LineInput serves both questions, so both answers come from the same reader of standard
  // input.
  LineInput input;
  auto first = input.Ask("Password: ", true);
  if (!first) throw Refusal{"no password given"};
  std::string password = To1252(*first, "the password");
  ::explicit_bzero(first->data(), first->size());
  // The second question guards against a typing slip that nobody could see without echo. Piped
  // input is asked for one line only.
  if (input.IsTerminal()) {
    auto second = input.Ask("Password again: ", true);
    if (!second) throw Refusal{"no password given"};
    const std::string again = To1252(*second, "the password");
    ::explicit_bzero(second->data(), second->size());
    if (UpperCase1252(again) != UpperCase1252(password))
      throw Refusal{"the two passwords entered do not match; nothing written"};
  }
  // Passwords obey the same rule as user names, so IsUserName is the test for both. It comes after
  // the comparison, so two differing entries are reported as a mismatch first.
  if (!IsUserName(password)) throw Refusal{"the password " + std::string(kNameRule)};
  return password;
}

// What the options of add and edit asked for, still in UTF-8. An absent optional means the option
// was not given, which differs from an empty text; with both flags false the official column is
// left alone.
struct AccountFields {
  std::optional<std::string> name, description, updateUrl;
  bool official = false;
  bool unofficial = false;
};

// Fills the row being added or edited; the caller has called AddNew or Edit before and calls
// Update after. Only fields that were given are written, so edit keeps the rest, while an empty
// text clears its column. A text that is too long throws from here, which skips the caller's
// Update.
void Store(AccountStore& store, const AccountFields& fields) {
  if (fields.name) store.SetField(TextColumn::Name, TextWithin(*fields.name, "the name", 50));
  if (fields.description)
    store.SetField(TextColumn::Description,
                   TextWithin(*fields.description, "the description", 255));
  if (fields.updateUrl)
    store.SetField(TextColumn::UpdateURL, TextWithin(*fields.updateUrl, "the update URL", 255));
  if (fields.official) store.SetField(ByteColumn::Official, 1);
  if (fields.unofficial) store.SetField(ByteColumn::Official, 0);
}

int Run(int argc, char** argv) {
  CLI::App app(
      "halvenport-accounts [--dir DIR] COMMAND ...\n\n"
      "Lists and changes the accounts and bans in the account file \"qvra.dat\" of DIR (the "
      "current folder by default) while the registry of that folder is stopped; a running "
      "registry holds the file, and the tool then refuses. A registry reads the file when it "
      "starts.\n\nExit status: 0 done; 1 refused (a rule, an account or ban not found); 2 a "
      "usage error; 3 a registry (or another tool) has the folder's account file open.",
      "halvenport-accounts");
  std::string directory = ".";
  app.add_option("--dir", directory, "the folder of qvra.dat (default: the current one)")
      ->type_name("DIR")
      ->check(CLI::ExistingDirectory.description(""));
  // Exactly one subcommand is accepted. That is why `json`, `user` and `fields` below can be
  // shared by several of them without one command's options reaching another.
  app.require_subcommand(1);
  AddVersionFlag(app);

  bool json = false;
  std::string user;
  AccountFields fields;

  CLI::App* list = app.add_subcommand("list", "list every account (never its password)");
  list->add_flag("--json", json, "one JSON object an account, one a line");

  CLI::App* show = app.add_subcommand("show", "show one account");
  show->add_option("USER", user, "the user name, in any letter case")->required();
  show->add_flag("--json", json, "as one JSON object");

  CLI::App* add = app.add_subcommand(
      "add",
      "add an account; the password is asked twice without echo, or read as one line "
      "of standard input");
  add->add_option("USER", user, "3 to 15 letters, digits and underscores")->required();
  // Called for add and for edit, which gives both the same options bound to the same `fields`. The
  // two official flags exclude each other, so Store meets at most one of them set.
  auto addFields = [&](CLI::App* command) {
    command->add_option("--name", fields.name, "the server's name (50 characters)");
    command->add_option("--description", fields.description,
                        "the server's description (255 characters)");
    command->add_option("--update-url", fields.updateUrl, "the update URL (255 characters)")
        ->type_name("URL");
    auto* on = command->add_flag("--official", fields.official, "list it among the official");
    auto* off = command->add_flag("--unofficial", fields.unofficial, "the opposite");
    on->excludes(off);
  };
  addFields(add);

  CLI::App* edit = app.add_subcommand("edit",
                                      "change an account's name, description, update "
                                      "URL or official flag");
  edit->add_option("USER", user, "the user name, in any letter case")->required();
  addFields(edit);

  CLI::App* remove = app.add_subcommand("remove", "delete an account");
  remove->add_option("USER", user, "the user name, in any letter case")->required();

  CLI::App* password = app.add_subcommand(
      "password", "set an account's password (asked twice, or one line of standard input)");
  password->add_option("USER", user, "the user name, in any letter case")->required();

  CLI::App* official = app.add_subcommand("official", "set an account's official flag");
  official->add_option("USER", user, "the user name, in any letter case")->required();
  CLI::App* unofficial = app.add_subcommand("unofficial", "clear an account's official flag");
  unofficial->add_option("USER", user, "the user name, in any letter case")->required();

  CLI::App* bans = app.add_subcommand("bans", "the bans of addresses");
  bans->require_subcommand(1);
  CLI::App* bansList = bans->add_subcommand("list", "list the bans");
  bansList->add_flag("--json", json, "one JSON object a ban, one a line");
  CLI::App* bansAdd = bans->add_subcommand(
      "add",
      "ban the addresses that match PATTERN until DATE: ? any one character, * any "
      "run, # one digit, [list] or [!list] one character in or not in the list");
  std::string pattern;
  std::string until;
  std::string banName;
  std::string reason;
  bansAdd->add_option("PATTERN", pattern, "the address pattern (15 characters)")->required();
  bansAdd->add_option("--until", until, "the day the ban lapses, YYYY-MM-DD")
      ->type_name("DATE")
      ->required();
  bansAdd->add_option("--name", banName, "a name held with the ban (15 characters)");
  bansAdd->add_option("--reason", reason, "the reason (255 characters)");
  CLI::App* bansRemove = bans->add_subcommand("remove", "remove a ban by its number");
  int banNumber = 0;
  // The check runs while the command line is parsed, so 0 or 256 is a usage error before the
  // account file is touched.
  bansRemove->add_option("NUMBER", banNumber, "the ban's number, as bans list shows it")
      ->required()
      ->check(CLI::Range(1, 255).description(""));

  // The test is whether there is a status, not whether it is nonzero: a status of 0 ends the run
  // here as well.
  if (const auto status = ParseCommandLine(app, argc, argv)) return *status;

  // Declared outside the try block, so the store it opens is still open while a handler prints its
  // message, and closes when Run returns.
  Tool tool(directory);
  try {
    if (list->parsed()) {
      AccountStore* store = tool.Store(false);
      // The header is the first row, so a folder without accounts, or without a file, still prints
      // a table of headings. With --json the same case prints nothing.
      std::vector<std::vector<std::string>> rows{
          {"USER", "OFFICIAL", "NAME", "DESCRIPTION", "UPDATE URL"}};
      if (store != nullptr && store->RecordCount() > 0) {
        for (store->MoveFirst(); !store->IsEOF(); store->MoveNext()) {
          const Account account = Current(*store);
          if (json) {
            std::cout << AccountJson(account) << "\n";
          } else {
            // Rows are gathered rather than printed at once because the column widths depend on
            // the widest cell of the whole list; JSON lines need no such wait.
            rows.push_back({ForTerminal(account.user), account.official ? "yes" : "no",
                            ForTerminal(account.name), ForTerminal(account.description),
                            ForTerminal(account.updateUrl)});
          }
        }
      }
      if (!json) PrintTable(rows);
    } else if (show->parsed()) {
      const Account account = Current(tool.Seek(To1252(user, "the user name")));
      if (json) {
        std::cout << AccountJson(account) << "\n";
      } else {
        std::cout << "User:        " << ForTerminal(account.user) << "\n"
                  << "Name:        " << ForTerminal(account.name) << "\n"
                  << "Description: " << ForTerminal(account.description) << "\n"
                  << "Update URL:  " << ForTerminal(account.updateUrl) << "\n"
                  << "Official:    " << (account.official ? "yes" : "no") << "\n";
      }
    } else if (add->parsed()) {
      const std::string name = UserName(user);
      // Every check that needs no file comes before the password is asked.
      AccountFields checked = fields;
      // A new row gets a value in every text column, so an option left out is turned into an empty
      // text that Store will write.
      if (!checked.name) checked.name = "";
      if (!checked.description) checked.description = "";
      if (!checked.updateUrl) checked.updateUrl = "";
      // Called only for the refusal it may throw; the converted text is dropped, and Store
      // converts it again when the row is filled. This way an overlong name is reported before a
      // file is created or a password typed.
      TextWithin(*checked.name, "the name", 50);
      TextWithin(*checked.description, "the description", 255);
      TextWithin(*checked.updateUrl, "the update URL", 255);
      // Opened before the password is asked, so a name already taken or a folder in use is
      // reported first.
      AccountStore& store = *tool.Store(true);
      store.SeekUser(name);
      if (!store.NoMatch()) throw Refusal{"an account by that name already exists"};
      std::string secret = AskPassword();
      store.AddNew();
      store.SetField(TextColumn::User, name);
      store.StorePassword(secret);
      ::explicit_bzero(secret.data(), secret.size());
      // The flag starts cleared, and Store then raises it if --official was given. In the other
      // order this line would undo the option.
      store.SetField(ByteColumn::Official, 0);
      Store(store, checked);
      store.Update();
      std::cout << "Account " << Cp1252ToUtf8(name) << " added to " << tool.Where() << ".\n";
    } else if (edit->parsed()) {
      AccountStore& store = tool.Seek(To1252(user, "the user name"));
      store.Edit();
      Store(store, fields);
      store.Update();
      std::cout << "Account " << ForTerminal(store.GetField(TextColumn::User)) << " changed.\n";
    } else if (remove->parsed()) {
      AccountStore& store = tool.Seek(To1252(user, "the user name"));
      // Taken before the deletion, while the row can still be read. The message thus shows the
      // name as the file spelled it, not as it was typed.
      const std::string name = store.GetField(TextColumn::User);
      store.Delete();
      std::cout << "Account " << ForTerminal(name) << " removed.\n";
    } else if (password->parsed()) {
      tool.Seek(To1252(user, "the user name"));  // before asking: no password for nothing
      std::string secret = AskPassword();
      // Tool returns the store it already has, so the file stays open across the prompt; this call
      // makes the account the current row again just before it is edited.
      AccountStore& store = tool.Seek(To1252(user, "the user name"));
      store.Edit();
      store.StorePassword(secret);
      ::explicit_bzero(secret.data(), secret.size());
      store.Update();
      std::cout << "Password of " << ForTerminal(store.GetField(TextColumn::User)) << " changed.\n";
    } else if (official->parsed() || unofficial->parsed()) {
      AccountStore& store = tool.Seek(To1252(user, "the user name"));
      store.Edit();
      // Both commands share this branch, and only one of them can have been parsed, so asking
      // about `official` settles the value.
      store.SetField(ByteColumn::Official, official->parsed() ? 1 : 0);
      store.Update();
      std::cout << "Account " << ForTerminal(store.GetField(TextColumn::User)) << " is "
                << (official->parsed() ? "official" : "not official") << ".\n";
    } else if (bansList->parsed()) {
      AccountStore* store = tool.Store(false);
      std::vector<std::vector<std::string>> rows{{"NUMBER", "PATTERN", "UNTIL", "NAME", "REASON"}};
      // Without a file the loop runs over an empty list. The list is a temporary that the
      // range-based for keeps alive until the loop ends.
      for (const auto& ban : store ? store->ListBans() : std::vector<AccountStore::BanDetails>{}) {
        if (json) {
          // The date is put between plain quotes because FormatDate yields only digits and
          // hyphens, which need no escaping. The texts of the ban go through JsonString.
          std::cout << "{\"number\":" << ban.number << ",\"pattern\":" << JsonString(ban.ipMask)
                    << ",\"until\":\"" << FormatDate(ban.unbanDate)
                    << "\",\"name\":" << JsonString(ban.name)
                    << ",\"reason\":" << JsonString(ban.reason) << "}\n";
        } else {
          rows.push_back({std::to_string(ban.number), ForTerminal(ban.ipMask),
                          FormatDate(ban.unbanDate), ForTerminal(ban.name),
                          ForTerminal(ban.reason)});
        }
      }
      if (!json) PrintTable(rows);
    } else if (bansAdd->parsed()) {
      const std::string mask = TextWithin(pattern, "the pattern", 15);
      // The length check above lets an empty pattern through, so it needs a refusal of its own.
      if (mask.empty()) throw Refusal{"the pattern is empty"};
      const auto day = ParseDate(until);
      if (!day) throw Refusal{"--until needs a date YYYY-MM-DD, not " + until};
      // The date must lie after today: on 10 May, --until with 10 May is refused and 11 May is the
      // earliest accepted.
      if (*day <= Today())
        throw Refusal{"the ban would have lapsed already: " + until + " is not after today"};
      const std::string name = TextWithin(banName, "the name", 15);
      const std::string why = TextWithin(reason, "the reason", 255);
      // The store is opened, and created if need be, only after every argument has passed, so a
      // refused ban leaves no new file behind.
      const int number = tool.Store(true)->AddBan(name, mask, why, *day);
      std::cout << "Ban " << number << " added: " << ForTerminal(mask) << " until " << until
                << ".\n";
    } else if (bansRemove->parsed()) {
      AccountStore* store = tool.Store(false);
      if (store != nullptr) store->SeekBan(banNumber);
      // The null test comes first and shields BanNoMatch, which needs a store. A folder without a
      // file and an unknown number end in the same refusal.
      if (store == nullptr || store->BanNoMatch())
        throw Refusal{"no ban number " + std::to_string(banNumber) + " in " + tool.Where()};
      store->DeleteBan();
      std::cout << "Ban " << banNumber << " removed.\n";
    }
    return kExitDone;
  } catch (const Refusal& refusal) {
    std::cerr << "halvenport-accounts: " << refusal.text << "\n";
    return kExitRefused;
  } catch (const StoreError& error) {
    // A folder in use has its own exit status, so that a script can tell it from a refusal and try
    // again once the registry has stopped. Other store errors share status 1 with the refusals.
    if (error.Number() == kErrorInUse) {
      std::cerr << "halvenport-accounts: " << error.what()
                << " Accounts and bans can be changed only while the registry of that folder "
                   "is stopped; stop it (SIGTERM), run this again, then start it.\n";
      return kExitInUse;
    }
    std::cerr << "halvenport-accounts: " << error.what() << "\n";
    return kExitRefused;
  }
}

}  // namespace
}  // namespace halvenport::tools

int main(int argc, char** argv) { return halvenport::tools::Run(argc, argv); }
