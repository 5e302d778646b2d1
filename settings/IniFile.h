// A reader of "halvenport.ini": sections in brackets, `Key=Value` lines,
// comments starting with ';' or '#'. Section and key names match without
// regard to letter case, the first occurrence of a key in a section wins,
// and spaces and tabs around names and values are not part of them.
//
// Our own, because a value is taken whole as it stands: Qt's settings
// reader would split the Argon2id hash string at its commas and turn it
// into a list.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace halvenport {

class IniFile {
 public:
  // Reads the text of a file.
  static IniFile Parse(std::string_view text);
  // Reads the file at `path`. Nothing when it cannot be read; `problem`
  // then says why ("was not found", or the system's reason).
  static std::optional<IniFile> Load(const std::string& path, std::string* problem);

  bool HasSection(std::string_view section) const;
  // The value of `key` in `section`, or nothing when the key is absent.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;

 private:
  // Names are kept lower-cased (ASCII), values as written.
  std::map<std::string, std::map<std::string, std::string>> sections_;
};

// Helpers shared by the reader and the writers of the file.
namespace ini {

// `text` without the spaces, tabs and carriage returns around it.
std::string_view TrimBlank(std::string_view text);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// The key of a `Key=Value` line, or empty for a comment, a section header
// or a line without '='.
std::string_view KeyOf(std::string_view line);
// True for a section header; `name` is then the section's name.
bool IsSectionHeader(std::string_view line, std::string_view* name);

}  // namespace ini
}  // namespace halvenport
