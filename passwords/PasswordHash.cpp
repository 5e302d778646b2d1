#include "passwords/PasswordHash.h"

#include <sodium.h>

#include "text/Text1252.h"

namespace halvenport {
namespace {

// sodium_init is idempotent and thread-safe; the static makes it run once.
void EnsureSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw PasswordHashError("The password library could not be initialised.");
}

constexpr std::string_view kArgon2idPrefix = "$argon2id$";

}  // namespace

// 19 MiB and two passes, the smallest Argon2id cost commonly recommended
// for interactive logins. The registry's checks run on a few worker
// processes, each holding this memory while it runs; a storm of logins after
// a restart is bound by them, and the account editor still hashes on the
// registry's own thread, so the cost stays near 30 ms per check.
PasswordCost PasswordCost::Production() { return {2, 19u * 1024u * 1024u}; }

PasswordCost PasswordCost::Minimal() {
  return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

std::string HashPassword(std::string_view password, PasswordCost cost) {
  EnsureSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), cost.opsLimit, cost.memLimit) != 0) {
    throw PasswordHashError("The password could not be hashed (out of memory).");
  }
  return std::string(out);
}

bool IsUsableHash(std::string_view stored) {
  if (stored.size() >= crypto_pwhash_STRBYTES || !stored.starts_with(kArgon2idPrefix) ||
      stored.find('\0') != std::string_view::npos) {
    return false;
  }
  EnsureSodium();
  const std::string text(stored);
  // needs_rehash decodes the whole string and answers -1 when it is not a
  // well-formed hash; the limits passed only decide between 0 and 1.
  const PasswordCost cost = PasswordCost::Production();
  return crypto_pwhash_str_needs_rehash(text.c_str(), cost.opsLimit, cost.memLimit) >= 0;
}

bool PasswordMatches(std::string_view stored, std::string_view candidate) {
  if (stored.size() <= kPlainPasswordMaxLength) {
    return UpperCase1252(stored) == UpperCase1252(candidate);
  }
  if (!IsUsableHash(stored)) return false;
  const std::string text(stored);
  return crypto_pwhash_str_verify(text.c_str(), candidate.data(), candidate.size()) == 0;
}

}  // namespace halvenport
