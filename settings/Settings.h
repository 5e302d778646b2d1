// Everything "halvenport.ini" sets, read in one go at start. A setting that
// is absent keeps its default, which is the registry's plain behaviour; a
// value that cannot be used keeps the default too and is reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/OperatorCredentials.h"

namespace halvenport {

inline constexpr const char* kSettingsFileName = "halvenport.ini";

// [Limits]: the registry's defences against peers that hold slots without
// ever logging in, and against password guessing. Times are milliseconds.
// The defaults leave every ordinary peer as it would be without them.
struct PeerLimits {
  // When all slots are in use, a newcomer may take the slot of a
  // connection that never logged in, from the address holding the most
  // such connections (at least two more than the newcomer's address), once
  // that connection has been connected for EvictionGrace.
  bool eviction = true;
  std::uint32_t evictionGrace = 1000;

  // Failed logins, counted per source address (OperatorLogin), and per
  // address and account as well as per address (Login). Past the free
  // failures, each further failure blocks the next attempts for a delay
  // that starts at FirstDelay and doubles up to LongestDelay; an attempt
  // while blocked is refused as a wrong password is, without a check. One
  // failure is forgotten every ForgetOneFailureEvery.
  bool loginThrottle = true;
  int freeFailures = 5;
  int freeFailuresPerAddress = 30;
  std::uint32_t firstDelay = 1000;
  std::uint32_t longestDelay = 300000;
  std::uint32_t forgetOneFailureEvery = 60000;

  // Refusals, evictions and throttled logins are told to the activity log
  // at most once per address and kind in this period, with their count.
  std::uint32_t reportPeriod = 60000;

  bool operator==(const PeerLimits&) const = default;
};

// [Web]: the read-only HTTP side (server list, metrics, health, status
// page). On by default, on this machine only: serving other machines takes
// an Address that is not a loopback address, set on purpose.
struct WebSettings {
  bool enabled = true;                // Enabled=on|off
  std::string address = "127.0.0.1";  // Address=, dotted IPv4
  std::uint16_t port = 5680;          // Port=, 1 to 65535 but not the registry's own
};

struct Settings {
  // [Operator] User and PasswordHash; unset refuses every OperatorLogin.
  OperatorCredentials operatorCredentials;
  PeerLimits peerLimits;
  WebSettings web;

  // [Registry] AllowNewAccounts: whether new accounts may be created over
  // the network when the registry starts ("yes" or "no"; no by default).
  // Operators and the console change it during the run as before.
  bool allowNewAccounts = false;

  // [Log] Level: the least severe activity-log lines written, one of
  // "error", "warning", "notice", "info" (the default) or "debug".
  std::string logLevel = "info";

  // Reads `path`. A missing or unreadable file gives the defaults. Every
  // problem found (with the file, or a value that cannot be used) is added
  // to `problems` as a text for the operator.
  static Settings Load(const std::string& path, std::vector<std::string>* problems);
  // The same from a file already read; `path` only names it in problems.
  static Settings FromIni(const IniFile& file, const std::string& path,
                          std::vector<std::string>* problems);
};

// Reads [Limits] of `file`; a key that is absent keeps its default, one
// whose value cannot be used keeps it too and adds a problem.
PeerLimits ReadPeerLimits(const IniFile& file, const std::string& path,
                          std::vector<std::string>* problems);

// What differs from `before` in `after`, one text per setting for the
// log, in the order of the fields; empty when nothing changed. No text
// holds a password or its hash. A field added to Settings gets its line
// here.
std::vector<std::string> SettingsChanges(const Settings& before, const Settings& after);

// Reads [Web] of `file`, as ReadPeerLimits reads [Limits].
WebSettings ReadWebSettings(const IniFile& file, const std::string& path,
                            std::vector<std::string>* problems);

// True for a dotted IPv4 address in 127.0.0.0/8.
bool IsLoopbackAddress(const std::string& address);

}  // namespace halvenport
