#include "text/Json.h"

#include <cstdio>

#include "text/Text1252.h"

namespace halvenport {

std::string JsonString(std::string_view text1252) {
  std::string out = "\"";
  for (const char c : text1252) {
    const char32_t cp = CodePointOf1252(static_cast<unsigned char>(c));
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(cp));
      out += escaped;
    } else {
      out += Cp1252ToUtf8(std::string_view(&c, 1));
    }
  }
  return out + "\"";
}

}  // namespace halvenport
