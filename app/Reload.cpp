/*
 * Takes up the settings file and then the bans in two independent steps, so a file with problems
 * does not keep new bans out. Fresh settings are loaded aside and reach the registry, the log and
 * the caller's copy only when loading reported no problem.
 */
#include "app/Reload.h"

#include <vector>

#include "accounts/StoreError.h"
#include "log/Log.h"
#include "registry/ActivityLog.h"
#include "registry/Registry.h"
#include "text/Text1252.h"

namespace halvenport {

void ReloadSettingsAndBans(Registry& registry, Settings& current, const std::string& path,
                           ActivityLog& log) {
  std::vector<std::string> problems;
  Settings fresh = Settings::Load(path, &problems);
  if (!problems.empty()) {
    // Half a file is worse than the old one: a missing key would fall
    // back to its default, which may open what the old value closed.
    for (const std::string& problem : problems) {
      log.Note(LogLevel::Warning, "reload: \"" + path +
                                      "\" not taken up, the settings in use stay. With it, " +
                                      Cp1252ToUtf8(problem));
    }
  } else {
    // Compared before current is replaced below; afterwards there would be no old values to
    // compare with.
    const std::vector<std::string> changes = SettingsChanges(current, fresh);
    registry.ReloadSettings(fresh);
    // A level that does not parse counts as Info. This must read fresh before the move below.
    log.SetLevel(ParseLogLevel(fresh.logLevel).value_or(LogLevel::Info));
    current = std::move(fresh);
    if (changes.empty()) {
      log.Note(LogLevel::Notice, "reload: \"" + path + "\" read again, no setting changed");
    }
    for (const std::string& change : changes) {
      log.Note(LogLevel::Notice, "reload: " + Cp1252ToUtf8(change));
    }
  }

  try {
    const std::vector<std::string> changes = registry.ReloadBans();
    if (changes.empty()) log.Note(LogLevel::Notice, "reload: bans read again, none changed");
    for (const std::string& change : changes) {
      log.Note(LogLevel::Notice, "reload: " + Cp1252ToUtf8(change));
    }
  } catch (const StoreError& error) {
    // Only StoreError ends here; any other exception passes to the caller, with the settings step
    // already done.
    log.Note(LogLevel::Warning,
             std::string("reload: the bans in force stay, the Bans table could not be read: ") +
                 error.what());
  }
}

}  // namespace halvenport
