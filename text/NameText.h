// The character tests for user names, shared by the CreateAccount request,
// the account editor and the account tool.
#pragma once

#include <string_view>

namespace halvenport {

// True when every character is a digit, a letter A to Z or a to z, a space
// or an underscore; true also for empty text. Accented letters and every
// other byte make it false.
constexpr bool IsNameText(std::string_view text) {
  for (const char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    c == ' ' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A user name as accounts hold them: 3 to 15 letters, digits and
// underscores (IsNameText without the space). The console's editor holds
// account passwords to the same rule.
constexpr bool IsUserName(std::string_view text) {
  return text.size() >= 3 && text.size() <= 15 && IsNameText(text) &&
         text.find(' ') == std::string_view::npos;
}

}  // namespace halvenport
