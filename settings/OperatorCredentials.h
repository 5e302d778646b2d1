// The operator credentials, read at start from section [Operator] of
// "halvenport.ini":
//
//   [Operator]
//   User=ADMIN_USER
//   PasswordHash=$argon2id$v=19$m=...
//
// User is held upper-case; PasswordHash is the stored password form of the
// upper-cased password. The password itself is never held in the clear.
#pragma once

#include <string>
#include <string_view>

namespace halvenport {

class IniFile;

class OperatorCredentials {
 public:
  OperatorCredentials() = default;  // unset: every OperatorLogin fails
  OperatorCredentials(std::string user, std::string passwordHash);

  // The [Operator] section of a file already read. An unset result
  // carries in `problem` why: missing section or key, or an unusable hash;
  // `path` only names the file there.
  static OperatorCredentials FromIni(const IniFile& file, const std::string& path,
                                     std::string* problem);

  bool IsSet() const { return !user_.empty() && !passwordHash_.empty(); }
  const std::string& User() const { return user_; }
  // The stored form of the operator's password, for a check that runs on
  // another thread; the password itself is never held.
  const std::string& PasswordHash() const { return passwordHash_; }
  // `userUpper` and `passwordUpper` are already upper-cased.
  bool Matches(std::string_view userUpper, std::string_view passwordUpper) const;

  // The same user and the same stored hash. The same password stored
  // again has a fresh salt, so it compares unequal.
  bool operator==(const OperatorCredentials&) const = default;

 private:
  std::string user_;
  std::string passwordHash_;
};

// Rewrites the text of an INI file so that its [Operator] section holds
// exactly one User and one PasswordHash with the given values; every other
// line stays as it was, in its place. Keys and sections match without
// regard to letter case, as Load reads them. The credentials tool writes
// the file with it.
std::string WithOperatorSection(const std::string& iniText, const std::string& user,
                                const std::string& passwordHash);

}  // namespace halvenport
