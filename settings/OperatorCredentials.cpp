/*
 * Holds the operator's user name and password hash, checks logins against them, and produces
 * settings text that carries new ones. FromIni gives either a complete pair or an empty object
 * with one reason in `problem`. WithOperatorSection works on the raw lines instead of an IniFile,
 * because parsing loses comments, blank lines and order; it shares the reader's line helpers, so
 * both agree on what is a header and what is a key.
 */
#include "settings/OperatorCredentials.h"

#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "passwords/PasswordHash.h"
#include "settings/IniFile.h"
#include "text/Text1252.h"

namespace halvenport {
namespace {

using ini::EqualsIgnoringCase;
using ini::IsSectionHeader;
using ini::KeyOf;
using ini::TrimBlank;

void Tell(std::string* problem, std::string text) {
  if (problem) *problem = std::move(text);
}

}  // namespace

// The name is upper-cased once here, as Matches compares byte for byte.
OperatorCredentials::OperatorCredentials(std::string user, std::string passwordHash)
    : user_(UpperCase1252(user)), passwordHash_(std::move(passwordHash)) {}

OperatorCredentials OperatorCredentials::FromIni(const IniFile& file, const std::string& path,
                                                 std::string* problem) {
  // Clears any earlier message, so an empty `problem` afterwards means success.
  Tell(problem, "");
  const std::optional<std::string> user = file.Value("Operator", "User");
  const std::optional<std::string> passwordHash = file.Value("Operator", "PasswordHash");
  const std::string prefix = "\"" + path + "\": ";
  const std::string consequence = " (halvenport-credentials writes it)";
  if (!file.HasSection("Operator")) {
    Tell(problem, prefix + "no [Operator] section" + consequence);
    return {};
  }
  // The tests run from the section inwards and stop at the first failure, so the operator is told
  // of the outermost thing to put right.
  if (!user || user->empty()) {
    Tell(problem, prefix + "no User in [Operator]" + consequence);
    return {};
  }
  if (!passwordHash || passwordHash->empty()) {
    Tell(problem, prefix + "no PasswordHash in [Operator]" + consequence);
    return {};
  }
  // Only the hash form is taken: a short value would be a password in the
  // clear, which this file must never hold.
  if (!IsUsableHash(*passwordHash)) {
    Tell(problem, prefix + "PasswordHash is not a usable password hash" + consequence);
    return {};
  }
  return OperatorCredentials(*user, *passwordHash);
}

// Both arguments must already be in upper case: a name in small letters does not equal `user_`,
// whatever the password.
bool OperatorCredentials::Matches(std::string_view userUpper,
                                  std::string_view passwordUpper) const {
  if (!IsSet() || userUpper != user_) return false;
  // Tested again because the constructor takes any text as the hash; only FromIni checks it
  // beforehand.
  if (!IsUsableHash(passwordHash_)) return false;
  return PasswordMatches(passwordHash_, passwordUpper);
}

// Gives `original` with the two operator entries replaced or added and its other lines kept in
// order. Nothing is written to disk here.
std::string WithOperatorSection(const std::string& original, const std::string& user,
                                const std::string& hash) {
  std::vector<std::string> lines;
  {
    std::string line;
    std::istringstream in(original);
    while (std::getline(in, line)) lines.push_back(line);
  }
  // std::getline removes only the '\n', so a '\r' at the end of the first line shows the file's
  // line ending, and the new lines follow it. Copied lines keep their own.
  const bool crlf = !lines.empty() && !lines.front().empty() && lines.front().back() == '\r';
  const std::string cr = crlf ? "\r" : "";
  const std::string userLine = "User=" + user + cr;
  const std::string hashLine = "PasswordHash=" + hash + cr;

  std::vector<std::string> out;
  bool inOperator = false;
  bool wroteUser = false;
  bool wroteHash = false;
  std::size_t insertAt = std::string::npos;  // after the first section's last entry
  for (const std::string& line : lines) {
    std::string_view section;
    if (IsSectionHeader(line, &section)) {
      inOperator = EqualsIgnoringCase(section, "Operator");
      out.push_back(line);
      if (inOperator && insertAt == std::string::npos) insertAt = out.size();
      continue;
    }
    if (inOperator) {
      const std::string_view key = KeyOf(line);
      if (EqualsIgnoringCase(key, "User")) {
        // The first occurrence is replaced where it stands and later ones are left out, so no old
        // value stays behind under a repeated key.
        if (!wroteUser) out.push_back(userLine);
        wroteUser = true;
        continue;
      }
      if (EqualsIgnoringCase(key, "PasswordHash")) {
        if (!wroteHash) out.push_back(hashLine);
        wroteHash = true;
        continue;
      }
    }
    out.push_back(line);
    if (inOperator && insertAt != std::string::npos && !TrimBlank(line).empty())
      insertAt = out.size();
  }
  // No [Operator] section was met: one is added at the end, set off by a blank line unless the
  // text is empty or already ends in one. Both entries are then missing and go in after the new
  // header.
  if (insertAt == std::string::npos) {
    if (!out.empty() && !TrimBlank(out.back()).empty()) out.push_back(cr);
    out.push_back("[Operator]" + cr);
    insertAt = out.size();
  }
  std::vector<std::string> missing;
  if (!wroteUser) missing.push_back(userLine);
  if (!wroteHash) missing.push_back(hashLine);
  // The place is kept as an index because an iterator would not survive the growth of `out`. When
  // both lines are missing, User comes before PasswordHash.
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), missing.begin(), missing.end());

  std::string text;
  // Every line gets its '\n' back, so a last line that had none gains one.
  for (const std::string& line : out) text += line + "\n";
  return text;
}

}  // namespace halvenport
