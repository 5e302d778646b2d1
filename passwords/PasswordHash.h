// The stored password form: the string of libsodium's crypto_pwhash_str
// (Argon2id), which carries salt, parameters and digest and is always
// longer than 15 characters. A stored value of 15 characters or fewer is a
// password in plain form.
//
// Used by the account store for account passwords, by the settings for
// the operator's password, and by the tools that write either.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvenport {

constexpr std::size_t kPlainPasswordMaxLength = 15;
// Width of the Password column: the longest hash string and more.
constexpr std::size_t kPasswordColumnSize = 128;

// The cost of the password hash. The default is the production cost; tests
// pass a cheaper one so that they stay fast.
struct PasswordCost {
  unsigned long long opsLimit;
  std::size_t memLimit;
  static PasswordCost Production();
  static PasswordCost Minimal();  // only for tests and benchmarks
};

// The password library failed: it could not start, or ran out of memory.
class PasswordHashError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Hashes `password` as given (callers upper-case it first) with a fresh
// random salt. Throws PasswordHashError when hashing fails.
std::string HashPassword(std::string_view password, PasswordCost cost);

// True when `candidate` matches `stored`: by the hash for the hash form, by
// comparing upper-cased texts for the plain form. `candidate` is taken as
// the caller passes it.
bool PasswordMatches(std::string_view stored, std::string_view candidate);

// True when `stored` is a hash this program can verify.
bool IsUsableHash(std::string_view stored);

}  // namespace halvenport
