// Registry text (Windows-1252 bytes) as the tools print it: UTF-8 for the
// terminal with control characters made visible, or a JSON string.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvenport::tools {

// UTF-8, each control character (below 0x20, 0x7F, and the C1 controls
// that the undefined 1252 bytes stand for) written as \xNN, and a
// backslash as \\, so that a name cannot move the cursor or fake a line.
std::string ForTerminal(std::string_view text1252);

// A JSON string literal, quotes included: UTF-8, with ", \ and every
// control character escaped.
std::string JsonString(std::string_view text1252);

// How many characters the terminal shows for UTF-8 text (one a code
// point; good enough for the letters 1252 holds).
std::size_t DisplayWidth(std::string_view utf8);

// Prints `rows` (UTF-8 cells, the header first) on standard output as a
// table: each column as wide as its widest cell, two spaces between
// columns, no trailing blanks.
void PrintTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace halvenport::tools
