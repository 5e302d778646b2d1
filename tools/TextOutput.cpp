#include "tools/TextOutput.h"

#include "text/Json.h"
#include "text/Text1252.h"

namespace halvenport::tools {
std::string ForTerminal(std::string_view text1252) { return Cp1252ToEscapedUtf8(text1252); }

std::string JsonString(std::string_view text1252) { return halvenport::JsonString(text1252); }

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

}  // namespace halvenport::tools
