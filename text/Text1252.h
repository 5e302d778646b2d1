// Windows-1252 text, the single-byte encoding used on the wire, in the
// account file's values and in "temp.txt".
//
// Inside the program text is a std::string of 1252 bytes. These helpers
// convert at the edges (widgets, the SQLite file) and implement the
// registry's two text rules: upper-casing by 1252 letter case and trimming
// of spaces.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace halvenport {

// Upper-cases by Windows-1252 letter case: a to z, the accented small
// letters 0xE0 to 0xFE (except the division sign 0xF7), and the four
// letters whose capitals live in 0x80 to 0x9F (š œ ž ÿ). Every other byte,
// NUL included, passes through unchanged.
std::string UpperCase1252(std::string_view text);

// The upper-case form of every byte, built at compile time: the finders
// upper-case user names byte by byte on every command.
inline constexpr std::array<unsigned char, 256> kUpperCase1252 = [] {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) {
    int upper = b;
    if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7)) upper = b - 0x20;
    if (b == 0x9A) upper = 0x8A;  // š -> Š
    if (b == 0x9C) upper = 0x8C;  // œ -> Œ
    if (b == 0x9E) upper = 0x8E;  // ž -> Ž
    if (b == 0xFF) upper = 0x9F;  // ÿ -> Ÿ
    table[static_cast<std::size_t>(b)] = static_cast<unsigned char>(upper);
  }
  return table;
}();

inline char UpperCase1252(char c) {
  return static_cast<char>(kUpperCase1252[static_cast<unsigned char>(c)]);
}

// Removes leading and trailing space characters (0x20) only.
std::string_view Trim(std::string_view text);

// The Unicode code point of one 1252 byte. The five bytes that 1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the
// same number, so that every byte value survives a round trip.
char32_t CodePointOf1252(unsigned char byte);

// The 1252 byte of a code point, or -1 when 1252 cannot hold it.
int ByteOf1252(char32_t codePoint);

// 1252 bytes to UTF-8. Total and exact: Utf8To1252 of the result gives the
// input back for every byte string, NUL and 0x80 to 0x9F included.
std::string Cp1252ToUtf8(std::string_view bytes);

// 1252 bytes to UTF-8 for a terminal or a log line: each control character
// (below 0x20, 0x7F, and the C1 controls that the undefined bytes stand
// for) written as \xNN and a backslash as \\, so that a name cannot move
// the cursor or fake a line.
std::string Cp1252ToEscapedUtf8(std::string_view bytes);

// UTF-8 to 1252 bytes. A character that 1252 cannot hold, and every byte
// of malformed UTF-8, becomes '?'.
std::string Utf8To1252(std::string_view utf8);

}  // namespace halvenport
