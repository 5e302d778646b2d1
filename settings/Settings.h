// Everything "halvenport.ini" sets, read in one go at start. A setting that
// is absent keeps its default, which is the registry's plain behaviour; a
// value that cannot be used keeps the default too and is reported.
#pragma once

#include <string>
#include <vector>

#include "settings/OperatorCredentials.h"

namespace halvenport {

inline constexpr const char* kSettingsFileName = "halvenport.ini";

struct Settings {
  // [Operator] User and PasswordHash; unset refuses every OperatorLogin.
  OperatorCredentials operatorCredentials;

  // Reads `path`. A missing or unreadable file gives the defaults. Every
  // problem found (with the file, or a value that cannot be used) is added
  // to `problems` as a text for the operator.
  static Settings Load(const std::string& path, std::vector<std::string>* problems);
};

}  // namespace halvenport
