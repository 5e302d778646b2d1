// The wildcard comparison of ban address patterns, case by case: the ends
// of a range, negation, unterminated classes, and the three wildcards.
#include <gtest/gtest.h>

#include <string>

#include "registry/BanList.h"

namespace halvenport::test {
namespace {

struct PatternCase {
  const char* pattern;
  const char* text;
  bool matches;
};

constexpr PatternCase kCases[] = {
    // A range holds both of its ends and nothing beyond them.
    {"203.0.113.[1-3]", "203.0.113.1", true},
    {"203.0.113.[1-3]", "203.0.113.2", true},
    {"203.0.113.[1-3]", "203.0.113.3", true},
    {"203.0.113.[1-3]", "203.0.113.0", false},
    {"203.0.113.[1-3]", "203.0.113.4", false},
    {"[0-0]", "0", true},
    {"[a-c]", "B", false},  // letter case counts
    {"[1-3x]", "x", true},  // a range beside a single character
    {"[x1-3]", "3", true},
    {"[x1-3]", "4", false},
    // Negation is the exact complement, ends included.
    {"[!1-3]", "1", false},
    {"[!1-3]", "3", false},
    {"[!1-3]", "0", true},
    {"[!1-3]", "4", true},
    {"[!x]", "x", false},
    {"[!x]", "", false},  // still one character
    // ']' first in a class, and '-' before ']', stand for themselves.
    {"[]]", "]", true},
    {"[!]]", "]", false},
    {"[a-]", "-", true},
    {"[a-]", "a", true},
    {"[a-]", "b", false},
    // An unterminated class matches nothing at all.
    {"10.0.0.[1-3", "10.0.0.1", false},
    {"10.0.0.[1-3", "10.0.0.[1-3", false},
    {"[", "[", false},
    {"[!", "x", false},
    // # is one digit, ? one character of any kind.
    {"1#", "15", true},
    {"1#", "10", true},
    {"1#", "19", true},
    {"1#", "1a", false},
    {"1#", "1", false},
    {"1#", "123", false},
    {"1?3", "1.3", true},
    {"1?3", "13", false},
    {"?", "", false},
    // * is any run, the empty one included, with backtracking.
    {"10.*", "10.", true},
    {"10.*", "10.1.2.3", true},
    {"10.*", "11.1.2.3", false},
    {"*.5", "192.0.2.5", true},
    {"*.5", "192.0.2.55", false},
    {"*", "", true},
    {"**", "anything", true},
    {"*1*1", "2111", true},
    {"*1*1", "2112", false},
    // Without wildcards the whole text must be equal.
    {"192.0.2.1", "192.0.2.1", true},
    {"192.0.2.1", "192.0.2.10", false},
    {"192.0.2.10", "192.0.2.1", false},
};

TEST(BanPatternTest, EveryCaseOfTheWildcardComparison) {
  for (const PatternCase& c : kCases) {
    EXPECT_EQ(MatchesPattern(c.text, c.pattern), c.matches)
        << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace halvenport::test
