/*
 * Builds a Settings value from an INI file and puts into words how two such values differ. Load
 * opens the file and hands it to FromIni, which starts from the defaults and lets ReadPeerLimits
 * and ReadWebSettings fill their sections through SectionReader. Its methods write to the target
 * after a value has passed its checks, so a default survives an absent or unusable key. Trouble is
 * appended as text to the caller's vector, and a result comes back either way.
 */
#include "settings/Settings.h"

#include <arpa/inet.h>

#include <charconv>
#include <optional>
#include <string_view>

#include "protocol/Messages.h"
#include "settings/IniFile.h"

namespace halvenport {
namespace {

constexpr const char* kLimits = "Limits";
constexpr const char* kWeb = "Web";

// Longest time a setting may name: 24 days, well within the half of the
// 32-bit tick count over which differences of tick counts stay ordered.
constexpr std::uint32_t kLongestTime = 24u * 24 * 3600 * 1000;

// Reads the keys of one section, reporting a value it cannot use.
class SectionReader {
 public:
  SectionReader(const IniFile& file, const char* section, const std::string& path,
                std::vector<std::string>* problems)
      : file_(file), section_(section), path_(path), problems_(problems) {}

  // An absent key leaves the value alone without a report. A text in neither list falls through
  // both loops to the report: "YES" gives true, while "2" keeps the default.
  void Switch(const char* key, bool* value) {
    const std::optional<std::string> text = file_.Value(section_, key);
    if (!text) return;
    for (const char* on : {"on", "yes", "true", "1"}) {
      if (ini::EqualsIgnoringCase(*text, on)) {
        *value = true;
        return;
      }
    }
    for (const char* off : {"off", "no", "false", "0"}) {
      if (ini::EqualsIgnoringCase(*text, off)) {
        *value = false;
        return;
      }
    }
    Unusable(key, "on or off");
  }

  void Number(const char* key, std::uint32_t low, std::uint32_t high, std::uint32_t* value) {
    const std::optional<std::string> text = file_.Value(section_, key);
    if (!text) return;
    std::uint32_t number = 0;
    const char* end = text->data() + text->size();
    // from_chars skips no blanks, takes no sign for an unsigned type, and reports a number beyond
    // 32 bits as an error instead of wrapping it. It stops at the first character that is no
    // digit, so "60s" yields 60 with `at` short of the end; the comparison with the end is what
    // refuses it.
    const auto [at, error] = std::from_chars(text->data(), end, number);
    if (error != std::errc() || at != end || number < low || number > high) {
      return Unusable(key,
                      "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    *value = number;
  }

  void Address(const char* key, std::string* value) {
    const std::optional<std::string> text = file_.Value(section_, key);
    if (!text) return;
    in_addr parsed{};
    // inet_pton gives 1 for a well-formed dotted address and 0 for other text, so a host name such
    // as "localhost" is refused. The parsed form is dropped; the text itself is stored.
    if (::inet_pton(AF_INET, text->c_str(), &parsed) != 1) {
      return Unusable(key, "a dotted IPv4 address");
    }
    *value = *text;
  }

  void Count(const char* key, int low, int high, int* value) {
    // Number works on a copy that starts as the current value, so an absent or unusable key writes
    // the same value back. low and high must not be negative, since the casts would turn them into
    // huge limits.
    std::uint32_t number = static_cast<std::uint32_t>(*value);
    Number(key, static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high), &number);
    *value = static_cast<int>(number);
  }

 private:
  // The value itself is not repeated: the line may hold anything, and the
  // problem goes to the operator's terminal.
  void Unusable(const char* key, const std::string& wanted) {
    problems_->push_back("\"" + path_ + "\": [" + section_ + "] " + key + " is not usable (" +
                         wanted + "); its default is kept");
  }

  const IniFile& file_;
  const char* section_;
  const std::string& path_;
  std::vector<std::string>* problems_;
};

}  // namespace

PeerLimits ReadPeerLimits(const IniFile& file, const std::string& path,
                          std::vector<std::string>* problems) {
  PeerLimits limits;
  SectionReader read(file, kLimits, path, problems);
  read.Switch("Eviction", &limits.eviction);
  read.Number("EvictionGrace", 0, 3600000, &limits.evictionGrace);
  read.Switch("LoginThrottle", &limits.loginThrottle);
  read.Count("FreeFailures", 1, 1000000, &limits.freeFailures);
  read.Count("FreeFailuresPerAddress", 1, 1000000, &limits.freeFailuresPerAddress);
  // At least 1, because a delay of 0 would still be 0 however often it doubled.
  read.Number("FirstDelay", 1, kLongestTime, &limits.firstDelay);
  read.Number("LongestDelay", 1, kLongestTime, &limits.longestDelay);
  read.Number("ForgetOneFailureEvery", 1, kLongestTime, &limits.forgetOneFailureEvery);
  read.Number("ReportPeriod", 1000, kLongestTime, &limits.reportPeriod);
  // The range checks see one key at a time, so the pair is compared once both are read.
  // FirstDelay=400000 with no LongestDelay in the file meets the default of 300000, and both end
  // up at 400000.
  if (limits.longestDelay < limits.firstDelay) {
    problems->push_back("\"" + path + "\": [Limits] LongestDelay is shorter than FirstDelay; " +
                        "FirstDelay is used for both");
    limits.longestDelay = limits.firstDelay;
  }
  return limits;
}

WebSettings ReadWebSettings(const IniFile& file, const std::string& path,
                            std::vector<std::string>* problems) {
  WebSettings web;
  SectionReader read(file, kWeb, path, problems);
  read.Switch("Enabled", &web.enabled);
  read.Address("Address", &web.address);
  // Number writes 32 bits while the port field has 16. The narrowing below loses nothing, as the
  // value is either the field's own default or was checked against 65535.
  std::uint32_t port = web.port;
  read.Number("Port", 1, 65535, &port);
  if (port == kRegistryPort) {
    problems->push_back("\"" + path + "\": [Web] Port is not usable (the registry's own port " +
                        std::to_string(kRegistryPort) + "); its default is kept");
  } else {
    web.port = static_cast<std::uint16_t>(port);
  }
  return web;
}

bool IsLoopbackAddress(const std::string& address) {
  in_addr parsed{};
  return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

Settings Settings::Load(const std::string& path, std::vector<std::string>* problems) {
  std::string unreadable;
  const std::optional<IniFile> file = IniFile::Load(path, &unreadable);
  // The start goes on without a file: the result has the defaults and unset credentials, and the
  // one problem names that consequence first.
  if (!file) {
    problems->push_back("operator logins are refused: \"" + path + "\" " + unreadable +
                        " (halvenport-credentials writes it)");
    return Settings();
  }
  return FromIni(*file, path, problems);
}

Settings Settings::FromIni(const IniFile& file, const std::string& path,
                           std::vector<std::string>* problems) {
  Settings settings;
  // Takes fewer words than SectionReader::Switch: "on" and "off" land in the problem branch here.
  // The field starts as false, so the refusing words need no assignment.
  if (const auto allow = file.Value("Registry", "AllowNewAccounts")) {
    if (ini::EqualsIgnoringCase(*allow, "yes") || ini::EqualsIgnoringCase(*allow, "true") ||
        *allow == "1") {
      settings.allowNewAccounts = true;
    } else if (!(ini::EqualsIgnoringCase(*allow, "no") ||
                 ini::EqualsIgnoringCase(*allow, "false") || *allow == "0")) {
      problems->push_back("\"" + path + "\": [Registry] AllowNewAccounts=" + *allow +
                          " is not yes or no; new accounts are refused at start");
    }
  }
  if (const auto level = file.Value("Log", "Level")) {
    static constexpr const char* kLevels[] = {"error", "warning", "notice", "info", "debug"};
    bool known = false;
    for (const char* name : kLevels) known = known || ini::EqualsIgnoringCase(*level, name);
    if (known) {
      // Kept in the file's own spelling, so "INFO" stays upper-case; this is why SettingsChanges
      // compares levels without regard to case.
      settings.logLevel = *level;
    } else {
      problems->push_back("\"" + path + "\": [Log] Level=" + *level +
                          " is not error, warning, notice, info or debug; info is used");
    }
  }

  std::string problem;
  settings.operatorCredentials = OperatorCredentials::FromIni(file, path, &problem);
  if (!settings.operatorCredentials.IsSet()) {
    problems->push_back("operator logins are refused: " + problem);
  }
  settings.peerLimits = ReadPeerLimits(file, path, problems);
  settings.web = ReadWebSettings(file, path, problems);
  return settings;
}

namespace {

// Without an overload of its own a bool would convert to int and be told as 1 or 0.
std::string LimitText(bool value) { return value ? "on" : "off"; }
std::string LimitText(int value) { return std::to_string(value); }
std::string LimitText(std::uint32_t value) { return std::to_string(value); }

// One line for a [Limits] key whose value differs.
template <typename T>
void TellLimit(const char* key, T before, T after, std::vector<std::string>* changes) {
  if (before == after) return;
  changes->push_back(std::string("[") + kLimits + "] " + key + " changed from " +
                     LimitText(before) + " to " + LimitText(after));
}

}  // namespace

std::vector<std::string> SettingsChanges(const Settings& before, const Settings& after) {
  std::vector<std::string> changes;
  const OperatorCredentials& was = before.operatorCredentials;
  const OperatorCredentials& now = after.operatorCredentials;
  if (was != now) {
    if (!was.IsSet()) {
      changes.push_back("operator credentials set, user " + now.User());
    } else if (!now.IsSet()) {
      changes.push_back("operator credentials removed: every operator login is refused");
    } else if (was.User() != now.User()) {
      changes.push_back("operator user changed from " + was.User() + " to " + now.User() +
                        ", with its password");
    } else {
      // The user is the same here, so the hash differs. Storing the same password again also ends
      // here, because its fresh salt makes another hash.
      changes.push_back("operator password of " + now.User() + " replaced");
    }
  }

  const PeerLimits& a = before.peerLimits;
  const PeerLimits& b = after.peerLimits;
  // Taken after the credential text, so that the check below counts limit lines alone. If the size
  // is 1 here and still 1 after the calls although the limits differ, no TellLimit call covered
  // the changed field.
  const std::size_t linesBefore = changes.size();
  TellLimit("Eviction", a.eviction, b.eviction, &changes);
  TellLimit("EvictionGrace", a.evictionGrace, b.evictionGrace, &changes);
  TellLimit("LoginThrottle", a.loginThrottle, b.loginThrottle, &changes);
  TellLimit("FreeFailures", a.freeFailures, b.freeFailures, &changes);
  TellLimit("FreeFailuresPerAddress", a.freeFailuresPerAddress, b.freeFailuresPerAddress, &changes);
  TellLimit("FirstDelay", a.firstDelay, b.firstDelay, &changes);
  TellLimit("LongestDelay", a.longestDelay, b.longestDelay, &changes);
  TellLimit("ForgetOneFailureEvery", a.forgetOneFailureEvery, b.forgetOneFailureEvery, &changes);
  TellLimit("ReportPeriod", a.reportPeriod, b.reportPeriod, &changes);
  // A limit without its line above is still told, if vaguely.
  if (a != b && changes.size() == linesBefore) changes.push_back("[Limits] changed");

  if (before.allowNewAccounts != after.allowNewAccounts) {
    changes.push_back(std::string("[Registry] AllowNewAccounts changed to ") +
                      (after.allowNewAccounts ? "yes" : "no") +
                      "; it applies at the next start, registration stays as it is");
  }
  if (!ini::EqualsIgnoringCase(before.logLevel, after.logLevel)) {
    changes.push_back("[Log] Level changed from " + before.logLevel + " to " + after.logLevel);
  }
  const WebSettings& webBefore = before.web;
  const WebSettings& webAfter = after.web;
  // Compared field by field, as WebSettings declares no operator==.
  if (webBefore.enabled != webAfter.enabled || webBefore.address != webAfter.address ||
      webBefore.port != webAfter.port) {
    changes.push_back("[Web] changed to " +
                      (webAfter.enabled ? webAfter.address + ":" + std::to_string(webAfter.port)
                                        : std::string("off")) +
                      "; it applies at the next start, the HTTP side stays as it is");
  }
  return changes;
}

}  // namespace halvenport
