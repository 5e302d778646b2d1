// The stored password form: the string of libsodium's crypto_pwhash_str
// (Argon2id), which carries salt, parameters and digest and is always
// longer than 15 characters. A stored value of 15 characters or fewer is a
// password in plain form.
#pragma once

#include <string>
#include <string_view>

#include "accounts/AccountStore.h"

namespace halvenport {

constexpr std::size_t kPlainPasswordMaxLength = 15;
// Width of the Password column: the longest hash string and more.
constexpr std::size_t kPasswordColumnSize = 128;

// Hashes `password` as given (callers upper-case it first) with a fresh
// random salt. Throws StoreError when hashing fails (out of memory).
std::string HashPassword(std::string_view password, PasswordCost cost);

// True when `candidate` matches `stored`: by the hash for the hash form, by
// comparing upper-cased texts for the plain form. `candidate` is taken as
// the caller passes it.
bool PasswordMatches(std::string_view stored, std::string_view candidate);

// True when `stored` is a hash this program can verify.
bool IsUsableHash(std::string_view stored);

}  // namespace halvenport
