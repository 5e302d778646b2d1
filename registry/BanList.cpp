/*
 * Tells which ban entry covers an address, and gives the local date in the day count that bans
 * lapse by. FindBan tests the entries in rising order through a recursive matcher that walks text
 * and pattern side by side. Whether the ban found has lapsed is left to the caller.
 */
#include "registry/BanList.h"

#include <chrono>
#include <ctime>

namespace halvenport {

int BanList::FindBan(std::string_view address) const {
  for (int number = 1; number <= kBanCount; ++number) {
    const std::string& pattern = entries_[static_cast<std::size_t>(number)].Pattern;
    // Without the test for empty, a free entry would match an empty address.
    if (!pattern.empty() && MatchesPattern(address, pattern)) return number;
  }
  return 0;
}

namespace {

// Matches one bracket class starting after '['; advances `p` past ']'.
// False when the class is unterminated (the pattern then matches nothing).
bool MatchClass(char c, std::string_view pattern, std::size_t& p, bool& matched) {
  bool negate = false;
  if (p < pattern.size() && pattern[p] == '!') {
    negate = true;
    ++p;
  }
  bool in = false;
  bool first = true;
  // `first` makes a ']' right after '[' or '[!' a member, so "[]a]" accepts ']' or 'a'.
  while (p < pattern.size() && (pattern[p] != ']' || first)) {
    first = false;
    const char low = pattern[p];
    // A '-' just before the closing ']' is no range: "[a-]" accepts 'a' or '-'.
    if (p + 2 < pattern.size() && pattern[p + 1] == '-' && pattern[p + 2] != ']') {
      const char high = pattern[p + 2];
      if (c >= low && c <= high) in = true;
      p += 3;
    } else {
      if (c == low) in = true;
      ++p;
    }
  }
  if (p >= pattern.size()) return false;
  ++p;  // past ']'
  matched = in != negate;
  return true;
}

bool Match(std::string_view text, std::size_t t, std::string_view pattern, std::size_t p) {
  while (p < pattern.size()) {
    const char pc = pattern[p];
    if (pc == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      if (p == pattern.size()) return true;
      for (std::size_t k = t; k <= text.size(); ++k) {
        if (Match(text, k, pattern, p)) return true;
      }
      return false;
    }
    if (t >= text.size()) return false;
    const char tc = text[t];
    if (pc == '?') {
      ++p;
    } else if (pc == '#') {
      if (tc < '0' || tc > '9') return false;
      ++p;
    } else if (pc == '[') {
      ++p;
      bool matched = false;
      if (!MatchClass(tc, pattern, p, matched) || !matched) return false;
    } else {
      if (tc != pc) return false;
      ++p;
    }
    ++t;
  }
  return t == text.size();
}

}  // namespace

bool MatchesPattern(std::string_view text, std::string_view pattern) {
  return Match(text, 0, pattern, 0);
}

std::int32_t TodayDayNumber() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Days from 1899-12-30 to the local date.
  const std::chrono::year_month_day date{
      std::chrono::year{local.tm_year + 1900},
      std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
      std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  // Day 0, so 1 January 1900 is day 2.
  constexpr std::chrono::sys_days kEpoch =
      std::chrono::year{1899} / std::chrono::December / std::chrono::day{30};
  return static_cast<std::int32_t>((std::chrono::sys_days{date} - kEpoch).count());
}

}  // namespace halvenport
