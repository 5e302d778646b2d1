// The character test for user names, shared by the CreateAccount request
// and the account editor.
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

}  // namespace halvenport
