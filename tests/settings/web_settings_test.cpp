// The [Web] section of halvenport.ini: defaults, each key's accepted
// values, and a value that cannot be used keeping the default with a
// reported problem.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "settings/Settings.h"

namespace halvenport {
namespace {

// Writes small ini files, loads them through Settings::Load and checks the web part of what comes
// back. Each fixture test gets its own temporary directory; the Load helper puts the given lines
// under [Web], after a minimal [Operator] section, and hands back the parsed web settings with the
// problems that concern them. The remaining tests need no file and call IsLoopbackAddress and
// SettingsChanges directly.
class WebSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so this must be a writable array and not a pointer to a
    // literal.
    char name[] = "/tmp/halvenport-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    directory_ = name;
  }
  // rmdir removes only an empty directory, so the file has to go first.
  void TearDown() override {
    ::unlink(Path().c_str());
    ::rmdir(directory_.c_str());
  }
  std::string Path() const { return directory_ + "/halvenport.ini"; }

  // Loads a file holding `web` as its [Web] section; the problems found
  // that concern it.
  WebSettings Load(const std::string& web, std::vector<std::string>* problems) {
    // The unnamed stream dies at the end of this statement, which flushes and closes the file
    // before it is loaded. Opening truncates, so a loop can call this again without lines left
    // from the case before.
    std::ofstream(Path()) << "[Operator]\nUser=X\n[Web]\n" << web;
    std::vector<std::string> all;
    Settings settings = Settings::Load(Path(), &all);
    for (const std::string& problem : all) {
      if (problem.find("[Web]") != std::string::npos) problems->push_back(problem);
    }
    return settings.web;
  }

  std::string directory_;
};

TEST_F(WebSettingsTest, DefaultsServeThisMachineOnly) {
  std::vector<std::string> problems;
  const WebSettings web = Load("", &problems);
  EXPECT_TRUE(web.enabled);
  EXPECT_EQ(web.address, "127.0.0.1");
  EXPECT_EQ(web.port, 5680);
  EXPECT_TRUE(problems.empty());
  EXPECT_TRUE(IsLoopbackAddress(web.address));
  // No file at all: the same defaults.
  std::vector<std::string> ignored;
  EXPECT_TRUE(Settings::Load(directory_ + "/missing.ini", &ignored).web.enabled);
}

// Keys a case leaves out are expected at their defaults. "enabled = OFF" shows that letter case
// and the spaces around the sign do not matter; ports 1 and 65535 are the two ends of the range.
TEST_F(WebSettingsTest, AcceptedValues) {
  struct Case {
    std::string text;
    bool enabled;
    std::string address;
    int port;
  } cases[] = {
      {"Enabled=no\n", false, "127.0.0.1", 5680},
      {"enabled = OFF\n", false, "127.0.0.1", 5680},
      {"Enabled=0\n", false, "127.0.0.1", 5680},
      {"Enabled=False\n", false, "127.0.0.1", 5680},
      {"Enabled=yes\n", true, "127.0.0.1", 5680},
      {"Enabled=on\nPort=8080\n", true, "127.0.0.1", 8080},
      {"Address=0.0.0.0\nPort=1\n", true, "0.0.0.0", 1},
      {"Address=192.0.2.4\nPort=65535\n", true, "192.0.2.4", 65535},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    const WebSettings web = Load(c.text, &problems);
    EXPECT_EQ(web.enabled, c.enabled) << c.text;
    EXPECT_EQ(web.address, c.address) << c.text;
    EXPECT_EQ(web.port, c.port) << c.text;
    // The streamed part is evaluated only on failure, when the list is not empty, so front() is
    // valid there.
    EXPECT_TRUE(problems.empty()) << c.text << problems.front();
  }
}

TEST_F(WebSettingsTest, UnusableValuesKeepTheDefaultAndAreReported) {
  // One bad value per text. 65536 is one past the range, 5679 is refused although it lies within
  // it, and an empty "Port=" is a problem, not an absent key.
  for (const char* text :
       {"Enabled=maybe\n", "Address=localhost\n", "Address=1.2.3\n", "Address=::1\n", "Port=0\n",
        "Port=65536\n", "Port=80x\n", "Port=-1\n", "Port=5679\n", "Port=\n"}) {
    std::vector<std::string> problems;
    const WebSettings web = Load(text, &problems);
    EXPECT_TRUE(web.enabled) << text;
    EXPECT_EQ(web.address, "127.0.0.1") << text;
    EXPECT_EQ(web.port, 5680) << text;
    // Must stop the test on a mismatch, because the next line indexes the first problem.
    ASSERT_EQ(problems.size(), 1u) << text;
    EXPECT_NE(problems[0].find("its default is kept"), std::string::npos) << problems[0];
  }
}

TEST(LoopbackTest, OnlyOneTwentySeven) {
  EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackAddress("127.1.2.3"));
  EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
  EXPECT_FALSE(IsLoopbackAddress("128.0.0.1"));
  EXPECT_FALSE(IsLoopbackAddress("localhost"));
}

}  // namespace
}  // namespace halvenport

namespace halvenport {
namespace {

TEST(WebSettingsChangesTest, AReloadTellsThatTheHttpSideKeepsItsStartSettings) {
  Settings before;
  Settings after;
  EXPECT_TRUE(SettingsChanges(before, after).empty());
  after.web.port = 5690;
  std::vector<std::string> changes = SettingsChanges(before, after);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0],
            "[Web] changed to 127.0.0.1:5690; it applies at the next start, the HTTP side stays "
            "as it is");
  // The port still differs too, yet one line covers the whole section, and "off" takes the place
  // of address and port.
  after.web.enabled = false;
  changes = SettingsChanges(before, after);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].rfind("[Web] changed to off;", 0), 0u) << changes[0];
}

}  // namespace
}  // namespace halvenport
