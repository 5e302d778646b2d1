// The start value of AllowNewAccounts and the log level, read from
// halvenport.ini: accepted spellings, defaults, and reported problems.
#include "settings/Settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace halvenport {
namespace {

// Writes small ini texts to a file in a temporary directory, loads each through Settings::Load,
// and compares the resulting value and whether a problem naming that setting was reported. The
// directory is made anew for each test and removed after it, while the cases within a test reuse
// one path.
class SettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/halvenport-settings-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    ASSERT_NE(::mkdtemp(name), nullptr);
    directory_ = name;
    path_ = directory_ + "/halvenport.ini";
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(directory_.c_str());
  }
  Settings Load(const std::string& text, std::vector<std::string>* problems) {
    // The unnamed stream closes at the end of this statement, so the text is on file before Load
    // reads it. Opening truncates, so nothing of the previous case remains.
    std::ofstream(path_) << text;
    return Settings::Load(path_, problems);
  }

  std::string directory_;
  std::string path_;
};

TEST_F(SettingsTest, AllowNewAccountsAtStart) {
  struct Case {
    const char* text;
    bool allow;
    bool problem;
  };
  const Case cases[] = {
      {"", false, false},
      {"[Registry]\nAllowNewAccounts=yes\n", true, false},
      {"[registry]\nallownewaccounts = TRUE\n", true, false},
      {"[Registry]\nAllowNewAccounts=1\n", true, false},
      {"[Registry]\nAllowNewAccounts=no\n", false, false},
      {"[Registry]\nAllowNewAccounts=0\n", false, false},
      {"[Registry]\nAllowNewAccounts=perhaps\n", false, true},
      {"[Other]\nAllowNewAccounts=yes\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> problems;
    const Settings settings = Load(c.text, &problems);
    EXPECT_EQ(settings.allowNewAccounts, c.allow);
    bool reported = false;
    // Looks for the key's name instead of an empty list, so a problem about another setting would
    // not count here.
    for (const std::string& problem : problems)
      reported = reported || problem.find("AllowNewAccounts") != std::string::npos;
    EXPECT_EQ(reported, c.problem);
  }
}

TEST_F(SettingsTest, LogLevel) {
  struct Case {
    const char* text;
    const char* level;
    bool problem;
  };
  // A known level keeps the spelling of the file, as Warning does; an unknown one is reported and
  // gives info.
  const Case cases[] = {
      {"", "info", false},
      {"[Log]\nLevel=debug\n", "debug", false},
      {"[log]\nlevel=Warning\n", "Warning", false},
      {"[Log]\nLevel=chatty\n", "info", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> problems;
    const Settings settings = Load(c.text, &problems);
    EXPECT_EQ(settings.logLevel, c.level);
    bool reported = false;
    for (const std::string& problem : problems)
      reported = reported || problem.find("Level=") != std::string::npos;
    EXPECT_EQ(reported, c.problem);
  }
}

}  // namespace
}  // namespace halvenport
