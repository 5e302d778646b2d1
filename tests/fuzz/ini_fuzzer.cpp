// Feeds arbitrary text to the reader of "halvenport.ini" and to everything
// read from it: the operator credentials, the limits on peers, and the
// rewrite the credentials tool makes of the file.
//
// Besides the sanitizers' checks: the limits stay within the ranges the
// registry relies on, and a rewritten file reads back with exactly the
// credentials written into it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "settings/IniFile.h"
#include "settings/OperatorCredentials.h"
#include "settings/Settings.h"

namespace halvenport {
namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "ini fuzzer: %s\n", what);
  std::abort();
}

// A well-formed hash string (of "SECRET" at libsodium's lowest cost); the
// rewrite treats it as text, so no hashing happens here.
constexpr const char* kHash =
    "$argon2id$v=19$m=8,t=1,p=1$c29tZXNhbHRzb21lc2FsdA$eAmNU2ulUDqjDqXWSAVVXS6qzmuWEiFaIDdcQEaqgo4";

void CheckLimits(const PeerLimits& limits) {
  if (limits.freeFailures < 1 || limits.freeFailuresPerAddress < 1) Fail("free failures below 1");
  if (limits.firstDelay == 0 || limits.longestDelay < limits.firstDelay)
    Fail("delays out of order");
  if (limits.forgetOneFailureEvery == 0) Fail("failures never forgotten");
  if (limits.reportPeriod < 1000) Fail("report period below a second");
  // Tick differences are ordered only below 2^31 ms.
  for (std::uint32_t time : {limits.evictionGrace, limits.longestDelay,
                             limits.forgetOneFailureEvery, limits.reportPeriod}) {
    if (time >= 0x80000000u) Fail("a time past half the tick range");
  }
}

void CheckRewrite(const std::string& text) {
  const std::string rewritten = WithOperatorSection(text, "FUZZ_USER", kHash);
  const IniFile again = IniFile::Parse(rewritten);
  if (again.Value("Operator", "User") != std::optional<std::string>("FUZZ_USER")) {
    Fail("the rewritten file does not read back its User");
  }
  if (again.Value("Operator", "PasswordHash") != std::optional<std::string>(kHash)) {
    Fail("the rewritten file does not read back its PasswordHash");
  }
  // Rewriting again changes nothing more.
  if (WithOperatorSection(rewritten, "FUZZ_USER", kHash) != rewritten) {
    Fail("a second rewrite changed the file");
  }
}

}  // namespace
}  // namespace halvenport

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvenport;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const IniFile file = IniFile::Parse(text);
  std::vector<std::string> problems;
  const Settings settings = Settings::FromIni(file, kSettingsFileName, &problems);
  CheckLimits(settings.peerLimits);
  if (settings.operatorCredentials.IsSet() && settings.operatorCredentials.User().empty()) {
    Fail("credentials set without a user");
  }
  (void)file.HasSection("Limits");
  (void)file.Value(text.substr(0, 16), text.substr(size / 2, 16));
  CheckRewrite(text);
  return 0;
}
