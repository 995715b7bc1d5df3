// Which COM<n> aliases the machine's udev rules make, and what that means
// for COM n while the adapter is unplugged: never the built-in ttyS<n-1>,
// whichever program asks first and whenever it started.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PortNaming.h"
#include "TempDir.h"
#include "UdevRules.h"

namespace trelk::test {
namespace {

TEST(UdevRulesTest, ComAliasesOfOneRuleLine) {
  struct Case {
    const char* Line;
    std::vector<int32_t> Ports;
  };
  const Case cases[] = {
      {R"(SUBSYSTEM=="tty", ATTRS{serial}=="UNIT1", SYMLINK+="COM3")", {3}},
      {R"(SUBSYSTEM=="tty",ATTRS{serial}=="UNIT1",SYMLINK="COM12 trelk/unit")", {12}},
      {R"(KERNEL=="ttyUSB*", SYMLINK:="COM1 COM2")", {1, 2}},
      {R"(SUBSYSTEM=="tty", SYMLINK += "COM4")", {4}},
      {R"(  # SUBSYSTEM=="tty", SYMLINK+="COM3")", {}},           // a comment
      {R"(SYMLINK=="COM3", RUN+="/bin/true")", {}},                // a test, no assignment
      {R"(SYMLINK!="COM3")", {}},
      {R"(ENV{DEVLINKS_SYMLINK}="COM3")", {}},                     // another key
      {R"(SUBSYSTEM=="tty", SYMLINK+="COM%n")", {}},               // per device: no fixed n
      {R"(SUBSYSTEM=="tty", SYMLINK+="com3 COMX COM")", {}},
      {R"(SUBSYSTEM=="tty", SYMLINK+="serial/by-id/COM3")", {}},
      {R"(SUBSYSTEM=="tty", SYMLINK+="ttyUNIT", SYMLINK+="COM5")", {5}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComAliasesInRuleLine(c.Line), c.Ports) << c.Line;
  }
}

class RulesDirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"etc", "lib", "dev"}) std::filesystem::create_directory(In(d));
    Dirs = In("etc") + ":" + In("missing") + ":" + In("lib");
  }
  std::string In(const std::string& name) const { return Dir.path() + "/" + name; }
  void Write(const std::string& file, const std::string& text) { std::ofstream(In(file)) << text; }
  std::string Find(int32_t port) {
    char file[PATH_MAX];
    return FindComAliasRule(Dirs.c_str(), port, file) ? file : "";
  }

  TempDir Dir;
  std::string Dirs;
};

TEST_F(RulesDirsTest, TheFileThatMakesTheAliasInUdevsOrder) {
  Write("lib/60-unit.rules", "SUBSYSTEM==\"tty\", ATTRS{serial}==\"A\", SYMLINK+=\"COM3\"\n");
  Write("lib/70-other.rules", "SUBSYSTEM==\"tty\", ATTRS{serial}==\"B\", SYMLINK+=\"COM4\"\n");
  Write("lib/80-off.rules", "SUBSYSTEM==\"tty\", SYMLINK+=\"COM5\"\n");
  Write("lib/90-saved.rules.bak", "SUBSYSTEM==\"tty\", SYMLINK+=\"COM6\"\n");
  Write("etc/70-other.rules", "SUBSYSTEM==\"tty\", ATTRS{serial}==\"B\", SYMLINK+=\"COM7\"\n");
  Write("etc/80-off.rules", "");  // an empty file of the same name turns it off
  ASSERT_EQ(symlink("/dev/null", In("etc/60-unit.rules").c_str()), 0);  // and so does /dev/null

  EXPECT_EQ(Find(3), "");
  EXPECT_EQ(Find(4), "");  // hidden by /etc's file of the same name
  EXPECT_EQ(Find(5), "");
  EXPECT_EQ(Find(6), "");  // not a rules file
  EXPECT_EQ(Find(7), In("etc/70-other.rules"));
  EXPECT_EQ(Find(1), "");

  unlink(In("etc/60-unit.rules").c_str());
  EXPECT_EQ(Find(3), In("lib/60-unit.rules"));
}

// The proof of the rule: an unplugged adapter's COM n names nothing, while
// a COM n that no rule makes still falls back to its ttyS name. Before, the
// first program to ask after an unplug (trelk-io, or a window started while
// the unit was away) got ttyS<n-1>.
TEST_F(RulesDirsTest, AConfiguredAliasNeverFallsThroughToTtyS) {
  Write("etc/99-trelk.rules", "SUBSYSTEM==\"tty\", ATTRS{serial}==\"UNIT1\", SYMLINK+=\"COM3\"\n");
  for (const char* tty : {"ttyS1", "ttyS2"}) Write(std::string("dev/") + tty, "");
  SetSerialDeviceDir(In("dev").c_str());
  SetUdevRulesDirs(Dirs.c_str());

  const PortResolution unplugged = ResolvePort(3);
  EXPECT_FALSE(unplugged.Present);
  EXPECT_EQ(unplugged.Problem, FailureCause::AliasGone);
  EXPECT_EQ(std::string(unplugged.Device), In("dev/COM3"));
  EXPECT_EQ(std::string(unplugged.Rule), In("etc/99-trelk.rules"));

  const PortResolution builtIn = ResolvePort(2);
  EXPECT_EQ(std::string(builtIn.Device), In("dev/ttyS1"));
  EXPECT_EQ(std::string(builtIn.Rule), "");

  // Plugged in: the alias, with the rule that made it.
  ASSERT_EQ(symlink(In("dev/ttyS2").c_str(), In("dev/COM3").c_str()), 0);
  const PortResolution plugged = ResolvePort(3);
  EXPECT_TRUE(plugged.Present);
  EXPECT_EQ(std::string(plugged.Device), In("dev/COM3"));
  EXPECT_EQ(std::string(plugged.Rule), In("etc/99-trelk.rules"));

  // A private device directory is no udev's: no rules apply to it unless named.
  SetUdevRulesDirs(nullptr);
  unlink(In("dev/COM3").c_str());
  SetSerialDeviceDir(In("dev").c_str());
  EXPECT_EQ(std::string(ResolvePort(3).Device), In("dev/ttyS2"));
  SetSerialDeviceDir("/dev");
}

}  // namespace
}  // namespace trelk::test
