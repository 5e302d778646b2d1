/*
 * Prepares text for the terminal and prints aligned tables on standard output. PrintTable goes
 * over the rows twice, first for the column widths and then to print, and takes its cells as
 * UTF-8.
 */
#include "tools/TextOutput.h"

#include <algorithm>
#include <iostream>

#include "text/Json.h"
#include "text/Text1252.h"

namespace halvenport::tools {
std::string ForTerminal(std::string_view text1252) { return Cp1252ToEscapedUtf8(text1252); }

std::string JsonString(std::string_view text1252) { return halvenport::JsonString(text1252); }

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (const char c : utf8) {
    // Skips continuation bytes, so the two bytes of "é" count as one column.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; the longest sets the column count.
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // In a column 6 wide, a cell of 4 gets 4 spaces: 2 to fill, 2 as the gap.
      if (i + 1 < row.size()) line += std::string(widths[i] - DisplayWidth(row[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::cout << line << "\n";
  }
}

}  // namespace halvenport::tools
