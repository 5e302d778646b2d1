/*
 * Carries out password jobs so that library failures come back as data. The constructor prepares a
 * decoy hash at the runner's cost, and Run picks the computation by the job's kind. Run changes no
 * member, so concurrent calls share only values that stay constant.
 */
#include "passwords/PasswordJob.h"

#include <sodium.h>

namespace halvenport {

PasswordJobRunner::PasswordJobRunner(PasswordCost cost) : cost_(cost) {
  if (sodium_init() < 0) throw PasswordHashError("The password library could not be initialised.");
  unsigned char secret[16];
  randombytes_buf(secret, sizeof secret);
  // Made at the same cost as new hashes, so that checking against it takes about as long as
  // checking one of them.
  decoy_ = HashPassword(std::string(reinterpret_cast<const char*>(secret), sizeof secret), cost_);
  sodium_memzero(secret, sizeof secret);
}

PasswordJobResult PasswordJobRunner::Run(const PasswordJob& job) const {
  PasswordJobResult result;
  result.token = job.token;
  try {
    switch (job.kind) {
      case PasswordJob::Kind::Hash:
        result.storedForm = HashPassword(job.password, cost_);
        break;
      case PasswordJob::Kind::Verify:
        if (IsUsableHash(job.storedForm)) {
          result.matched = PasswordMatches(job.storedForm, job.password);
        } else {
          // A plain form compares at once, an unusable value matches
          // nothing: spend a check's time all the same.
          result.matched = PasswordMatches(job.storedForm, job.password);
          static_cast<void>(PasswordMatches(decoy_, job.password));
        }
        break;
      case PasswordJob::Kind::Decoy:
        static_cast<void>(PasswordMatches(decoy_, job.password));
        break;
    }
  } catch (const PasswordHashError& error) {
    // Starting from a fresh result drops anything set before the throw, leaving only the token and
    // the failure.
    result = PasswordJobResult{};
    result.token = job.token;
    result.failed = true;
    result.failure = error.what();
  }
  return result;
}

}  // namespace halvenport
