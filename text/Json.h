// Windows-1252 text as a JSON string literal, for every program that writes
// JSON (the list tool, the registry's HTTP side).
#pragma once

#include <string>
#include <string_view>

namespace halvenport {

// A JSON string literal, quotes included: UTF-8, with ", \ and every
// control character (below 0x20, 0x7F, and the C1 controls that the
// undefined 1252 bytes stand for) escaped as \uNNNN.
std::string JsonString(std::string_view text1252);

}  // namespace halvenport
