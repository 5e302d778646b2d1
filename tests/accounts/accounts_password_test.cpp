// The stored password form: Argon2id hashes from libsodium, and plain
// passwords of at most 15 characters.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "accounts/AccountStore.h"
#include "passwords/PasswordHash.h"

namespace halvenport {
namespace {

TEST(PasswordHashTest, HashIsLongerThanPlainFormAndVerifiesOnlyItsPassword) {
  const std::string hash = HashPassword("SECRET", PasswordCost::Minimal());
  EXPECT_GT(hash.size(), kPlainPasswordMaxLength);
  EXPECT_LE(hash.size(), kPasswordColumnSize);
  EXPECT_TRUE(IsUsableHash(hash));
  EXPECT_TRUE(PasswordMatches(hash, "SECRET"));
  // The candidate is taken as passed: upper-casing is the caller's.
  EXPECT_FALSE(PasswordMatches(hash, "secret"));
  EXPECT_FALSE(PasswordMatches(hash, "SECRET "));
  EXPECT_FALSE(PasswordMatches(hash, ""));
  EXPECT_NE(hash, HashPassword("SECRET", PasswordCost::Minimal()));  // fresh salt
}

TEST(PasswordHashTest, PasswordsWithNulAndHighBytesHashWhole) {
  const std::string password("A\0B\x80\xFF", 5);
  const std::string hash = HashPassword(password, PasswordCost::Minimal());
  EXPECT_TRUE(PasswordMatches(hash, password));
  EXPECT_FALSE(PasswordMatches(hash, std::string("A\0C\x80\xFF", 5)));
  EXPECT_FALSE(PasswordMatches(hash, "A"));
}

TEST(PasswordHashTest, PlainFormComparesUpperCasedTexts) {
  const struct {
    std::string stored;
    std::string candidate;
    bool matches;
  } cases[] = {
      {"abc", "ABC", true},
      {"AbC", "aBc", true},
      {"\xE9t\xE9", "\xC9T\xC9", true},                // été
      {"\x9A\x9C\x9E\xFF", "\x8A\x8C\x8E\x9F", true},  // š œ ž ÿ and their capitals
      {"abc", "abd", false},
      {"abc", "abc ", false},
      {"", "", true},
      {"", "x", false},
      {"FIFTEENCHARSXYZ", "fifteencharsxyz", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PasswordMatches(c.stored, c.candidate), c.matches)
        << c.stored << " / " << c.candidate;
  }
}

TEST(PasswordHashTest, LongValuesThatAreNoHashMatchNothing) {
  const std::string hash = HashPassword("PW", PasswordCost::Minimal());
  const std::string broken[] = {
      "SIXTEENCHARSXYZW",  // a clear password too long for the plain form
      "$argon2i$" + hash.substr(10),
      // No digest at all. (A digest cut short can still be a well-formed,
      // shorter Argon2 digest, so cutting a few characters proves nothing.)
      hash.substr(0, hash.rfind('$') + 1),
      hash.substr(0, hash.rfind('$')),
      "$argon2id$v=19$m=oops,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNo",
      hash + std::string(200, 'A'),
      std::string(hash).insert(20, 1, '\0'),
  };
  for (const std::string& value : broken) {
    EXPECT_FALSE(IsUsableHash(value)) << value;
    EXPECT_FALSE(PasswordMatches(value, "PW")) << value;
    EXPECT_FALSE(PasswordMatches(value, value)) << value;
  }
  EXPECT_FALSE(IsUsableHash("PW"));
}

TEST(PasswordHashTest, ProductionCostMeetsItsFloorAndVerifies) {
  const PasswordCost cost = PasswordCost::Production();
  EXPECT_GE(cost.memLimit, 19u * 1024u * 1024u);
  EXPECT_GE(cost.opsLimit, 2u);
  const std::string hash = HashPassword("OPERATOR", cost);
  // The hash carries exactly the cost asked for.
  EXPECT_EQ(crypto_pwhash_str_needs_rehash(hash.c_str(), cost.opsLimit, cost.memLimit), 0) << hash;
  EXPECT_TRUE(IsUsableHash(hash));
  EXPECT_TRUE(PasswordMatches(hash, "OPERATOR"));
  EXPECT_FALSE(PasswordMatches(hash, "OPERATOS"));
}

TEST(PasswordHashTest, MinimalCostIsLibsodiumsFloor) {
  EXPECT_EQ(PasswordCost::Minimal().opsLimit, crypto_pwhash_OPSLIMIT_MIN);
  EXPECT_EQ(PasswordCost::Minimal().memLimit, crypto_pwhash_MEMLIMIT_MIN);
}

}  // namespace
}  // namespace halvenport
