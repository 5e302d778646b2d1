#include "settings/Settings.h"

#include <optional>

#include "settings/IniFile.h"

namespace halvenport {

Settings Settings::Load(const std::string& path, std::vector<std::string>* problems) {
  Settings settings;
  std::string unreadable;
  const std::optional<IniFile> file = IniFile::Load(path, &unreadable);
  if (!file) {
    problems->push_back("operator logins are refused: \"" + path + "\" " + unreadable +
                        " (halvenport-credentials writes it)");
    return settings;
  }

  std::string problem;
  settings.operatorCredentials = OperatorCredentials::FromIni(*file, path, &problem);
  if (!settings.operatorCredentials.IsSet()) {
    problems->push_back("operator logins are refused: " + problem);
  }
  return settings;
}

}  // namespace halvenport
