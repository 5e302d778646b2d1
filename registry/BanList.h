// The ban list: 255 entries numbered 1 to 255, each an address pattern (an
// empty pattern marks a free entry) and the day number on which the ban
// lapses (days from 30 December 1899, like the UnbanDate column of Bans).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvenport {

constexpr int kBanCount = 255;

struct BanEntry {
  std::string Pattern;
  std::int32_t UnbanDay = 0;
};

class BanList {
 public:
  BanEntry& operator[](int number) { return entries_[static_cast<std::size_t>(number)]; }
  const BanEntry& operator[](int number) const {
    return entries_[static_cast<std::size_t>(number)];
  }
  // The lowest entry whose pattern is not empty and matches `address`; 0
  // when none does.
  int FindBan(std::string_view address) const;

 private:
  std::array<BanEntry, kBanCount + 1> entries_{};  // entry 0 is unused
};

// The wildcard comparison, letter case counting: ? any one character, * any
// run of characters, # one digit, [list] or [!list] one character in or not
// in the list (ranges such as [0-9] included).
bool MatchesPattern(std::string_view text, std::string_view pattern);

// Today's local date as a day number counted from 30 December 1899.
std::int32_t TodayDayNumber();

}  // namespace halvenport
