// SIGHUP's work: halvenport.ini and the Bans table read again and taken
// up while every connection stays.
#pragma once

#include <string>

#include "settings/Settings.h"

namespace halvenport {

class ActivityLog;
class Registry;

// Reads the settings file at `path`. A file read without a problem takes
// the place of `current` in the registry and sets the log's level, and
// `log` gets one line per setting that changed (or one saying none did); a
// file with any problem changes nothing, and `log` gets why, as warnings.
// Then the Bans table is read again the same way: each ban that changed is
// logged, and a store failure keeps the bans in force.
void ReloadSettingsAndBans(Registry& registry, Settings& current, const std::string& path,
                           ActivityLog& log);

}  // namespace halvenport
