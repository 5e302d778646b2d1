// One password computation as data, so that it can run on another thread:
// hashing a new password, checking a candidate against a stored form, or a
// check against a decoy hash that no one can match. A job owns copies of
// everything it reads; its result is plain data too. The token is the
// submitter's, handed back unchanged with the result.
#pragma once

#include <cstdint>
#include <string>

#include "passwords/PasswordHash.h"

namespace halvenport {

using PasswordToken = std::uint64_t;

struct PasswordJob {
  enum class Kind : std::uint8_t {
    Hash,    // `password` -> a new stored form
    Verify,  // `password` (the candidate) against `storedForm`
    Decoy,   // `password` against the decoy hash; never matches
  };

  PasswordToken token = 0;
  Kind kind = Kind::Verify;
  // The password to hash, or the candidate to check, as the caller passes
  // it: callers upper-case it first.
  std::string password;
  std::string storedForm;  // Verify only
};

struct PasswordJobResult {
  PasswordToken token = 0;
  // The password library failed (it could not start, or ran out of
  // memory); `failure` says how, and nothing else is set.
  bool failed = false;
  std::string failure;
  bool matched = false;    // Verify: the candidate matches
  std::string storedForm;  // Hash: the new stored form
};

// Runs jobs at one cost. Every check costs about the same, whatever it is
// checked against: one against a plain-form or unusable stored value, or a
// Decoy, also verifies against the decoy hash, so the time a check takes
// tells nothing of the stored value or of whether there was one. Run may be
// called from several threads at once.
class PasswordJobRunner {
 public:
  // Computes the decoy: the hash, at `cost`, of random bytes that are then
  // forgotten. Throws PasswordHashError when the library fails.
  explicit PasswordJobRunner(PasswordCost cost);

  PasswordJobResult Run(const PasswordJob& job) const;

 private:
  PasswordCost cost_;
  std::string decoy_;
};

}  // namespace halvenport
