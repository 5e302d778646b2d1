/*
 * Parses the settings text into a map of sections, each a map of keys to values. Load reads the
 * whole file and hands it to Parse, which goes through it line by line; HasSection and Value then
 * look names up. Parse and the lookups pass names through the same Lower, which is what makes
 * letter case irrelevant. The functions in namespace ini work on single lines and keep no state.
 */
#include "settings/IniFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace halvenport {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 give where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

namespace ini {

std::string_view TrimBlank(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view KeyOf(std::string_view line) {
  const std::string_view text = TrimBlank(line);
  if (text.empty() || text.front() == ';' || text.front() == '#' || text.front() == '[') return {};
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) return {};
  return TrimBlank(text.substr(0, equals));
}

bool IsSectionHeader(std::string_view line, std::string_view* name) {
  const std::string_view text = TrimBlank(line);
  if (text.empty() || text.front() != '[') return false;
  // A missing ']' is tolerated: "[Operator" and "[Operator]" both give 8 characters from position
  // 1, "Operator".
  const auto close = text.find(']');
  *name = TrimBlank(text.substr(1, close == std::string_view::npos ? text.size() - 1 : close - 1));
  return true;
}

}  // namespace ini

IniFile IniFile::Parse(std::string_view text) {
  IniFile file;
  // Points into `file.sections_`; adding further sections to a std::map does not move those
  // already there.
  std::map<std::string, std::string>* section = nullptr;
  std::size_t at = 0;
  // `<=` lets the position reach the end of the text once more. For "a\n" the second round starts
  // at 2, finds an empty line and moves on to 3, which ends the loop.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = ini::TrimBlank(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    std::string_view name;
    if (ini::IsSectionHeader(line, &name)) {
      // A header that occurs again continues the same section, so its keys join the earlier ones.
      section = &file.sections_[Lower(name)];
      continue;
    }
    const auto equals = line.find('=');
    // Entries before the first header belong to no section and are dropped, as are lines without
    // '='.
    if (section == nullptr || equals == std::string_view::npos) continue;
    const std::string key = Lower(ini::TrimBlank(line.substr(0, equals)));
    // Only the first '=' separates key and value, so "PasswordHash=a=b" keeps "a=b" whole.
    section->emplace(key, std::string(ini::TrimBlank(line.substr(equals + 1))));  // first wins
  }
  return file;
}

std::optional<IniFile> IniFile::Load(const std::string& path, std::string* problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Taken at once, before another library call can overwrite errno.
    const int reason = errno;
    if (problem != nullptr) {
      *problem = reason == ENOENT ? std::string("was not found")
                                  : "cannot be read: " + std::string(std::strerror(reason));
    }
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

bool IniFile::HasSection(std::string_view section) const {
  return sections_.count(Lower(section)) != 0;
}

// A key written with nothing after its '=' gives an empty string, not nothing; callers that need
// text must test for both.
std::optional<std::string> IniFile::Value(std::string_view section, std::string_view key) const {
  const auto s = sections_.find(Lower(section));
  if (s == sections_.end()) return std::nullopt;
  const auto k = s->second.find(Lower(key));
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

}  // namespace halvenport
