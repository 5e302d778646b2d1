#include "tools/TextOutput.h"

#include <cstdio>

#include "text/Text1252.h"

namespace halvenport::tools {
namespace {

bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::string ForTerminal(std::string_view text1252) { return Cp1252ToEscapedUtf8(text1252); }

std::string JsonString(std::string_view text1252) {
  std::string out = "\"";
  for (const char c : text1252) {
    const char32_t cp = CodePointOf1252(static_cast<unsigned char>(c));
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (IsControl(cp)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(cp));
      out += escaped;
    } else {
      out += Cp1252ToUtf8(std::string_view(&c, 1));
    }
  }
  return out + "\"";
}

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

}  // namespace halvenport::tools
