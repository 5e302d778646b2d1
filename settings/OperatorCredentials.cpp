#include "settings/OperatorCredentials.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "passwords/PasswordHash.h"
#include "text/Text1252.h"

namespace halvenport {
namespace {

// Spaces and tabs around a key, a value or a section name are not part of
// it, as in every INI reader; a stray '\r' from an edited file neither.
std::string_view TrimBlank(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The key of an INI line ("User" of "User = X"), or empty for a comment,
// a section header or a line without '='.
std::string_view KeyOf(std::string_view line) {
  const std::string_view text = TrimBlank(line);
  if (text.empty() || text.front() == ';' || text.front() == '#' || text.front() == '[') return {};
  const auto equals = text.find('=');
  if (equals == std::string_view::npos) return {};
  return TrimBlank(text.substr(0, equals));
}

bool IsSectionHeader(std::string_view line, std::string_view* name) {
  const std::string_view text = TrimBlank(line);
  if (text.empty() || text.front() != '[') return false;
  const auto close = text.find(']');
  *name = TrimBlank(text.substr(1, close == std::string_view::npos ? text.size() - 1 : close - 1));
  return true;
}

struct OperatorSection {
  bool found = false;
  std::optional<std::string> user;
  std::optional<std::string> passwordHash;
};

// Section and key names are matched without regard to letter case; the
// first occurrence of a key wins. Lines starting with ';' or '#' are
// comments.
OperatorSection ReadOperatorSection(std::istream& in) {
  OperatorSection section;
  bool inOperator = false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view text = TrimBlank(line);
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    std::string_view name;
    if (IsSectionHeader(text, &name)) {
      inOperator = EqualsIgnoringCase(name, "Operator");
      section.found = section.found || inOperator;
      continue;
    }
    if (!inOperator) continue;
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = TrimBlank(text.substr(0, equals));
    const std::string_view value = TrimBlank(text.substr(equals + 1));
    if (EqualsIgnoringCase(key, "User") && !section.user) section.user = std::string(value);
    if (EqualsIgnoringCase(key, "PasswordHash") && !section.passwordHash)
      section.passwordHash = std::string(value);
  }
  return section;
}

void Tell(std::string* problem, std::string text) {
  if (problem) *problem = std::move(text);
}

}  // namespace

OperatorCredentials::OperatorCredentials(std::string user, std::string passwordHash)
    : user_(UpperCase1252(user)), passwordHash_(std::move(passwordHash)) {}

OperatorCredentials OperatorCredentials::Load(const std::string& path, std::string* problem) {
  Tell(problem, "");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int reason = errno;
    Tell(problem, "\"" + path + "\" " +
                      (reason == ENOENT ? std::string("was not found")
                                        : "cannot be read: " + std::string(std::strerror(reason))) +
                      " (halvenport-credentials writes it)");
    return {};
  }
  const OperatorSection section = ReadOperatorSection(in);
  const std::string prefix = "\"" + path + "\": ";
  const std::string consequence = " (halvenport-credentials writes it)";
  if (!section.found) {
    Tell(problem, prefix + "no [Operator] section" + consequence);
    return {};
  }
  if (!section.user || section.user->empty()) {
    Tell(problem, prefix + "no User in [Operator]" + consequence);
    return {};
  }
  if (!section.passwordHash || section.passwordHash->empty()) {
    Tell(problem, prefix + "no PasswordHash in [Operator]" + consequence);
    return {};
  }
  // Only the hash form is taken: a short value would be a password in the
  // clear, which this file must never hold.
  if (!IsUsableHash(*section.passwordHash)) {
    Tell(problem, prefix + "PasswordHash is not a usable password hash" + consequence);
    return {};
  }
  return OperatorCredentials(*section.user, *section.passwordHash);
}

bool OperatorCredentials::Matches(std::string_view userUpper,
                                  std::string_view passwordUpper) const {
  if (!IsSet() || userUpper != user_) return false;
  if (!IsUsableHash(passwordHash_)) return false;
  return PasswordMatches(passwordHash_, passwordUpper);
}

std::string WithOperatorSection(const std::string& original, const std::string& user,
                                const std::string& hash) {
  std::vector<std::string> lines;
  {
    std::string line;
    std::istringstream in(original);
    while (std::getline(in, line)) lines.push_back(line);
  }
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
  if (insertAt == std::string::npos) {
    if (!out.empty() && !TrimBlank(out.back()).empty()) out.push_back(cr);
    out.push_back("[Operator]" + cr);
    insertAt = out.size();
  }
  std::vector<std::string> missing;
  if (!wroteUser) missing.push_back(userLine);
  if (!wroteHash) missing.push_back(hashLine);
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), missing.begin(), missing.end());

  std::string text;
  for (const std::string& line : out) text += line + "\n";
  return text;
}

}  // namespace halvenport
