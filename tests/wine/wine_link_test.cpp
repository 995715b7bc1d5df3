// The Win32 serial port under Wine against the simulated unit: the Windows
// side (tests/win32/rscom_win32_test.exe) opens, reads, waits and writes;
// this side plays the units and checks what reached them.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "SimUnit.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using trelk::sim::SimUnit;

const std::string kBuild = TRELK_WINDOWS_BUILD_DIR;
const std::string kWineRun = kBuild + "/wine-run.sh";
const std::string kDosDevices = kBuild + "/wineprefix/dosdevices";

constexpr int kTalkingCom = 7;
constexpr int kSilentCom = 8;
constexpr int kAbsentCom = 19;

struct RunResult {
  int Exit = -1;
  std::string Output;
};

// Runs a command line through the shell with its output kept.
RunResult RunShell(const std::string& command, const trelk::test::TempDir& dir) {
  const std::string log = dir.path() + "/out.txt";
  const int status = std::system((command + " >" + log + " 2>&1").c_str());
  RunResult r;
  if (status != -1 && WIFEXITED(status)) r.Exit = WEXITSTATUS(status);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  r.Output = text.str();
  return r;
}

// Wine finds COM n as dosdevices/com<n> (lower case); the unit publishes
// COM<n> next to it.
void LinkLowerCase(int comNo) {
  const fs::path lower = fs::path(kDosDevices) / ("com" + std::to_string(comNo));
  std::error_code ec;
  fs::remove(lower, ec);
  fs::create_symlink("COM" + std::to_string(comNo), lower);
}

std::string PortsEnv() {
  return "TRELK_TEST_COM_TALKING=" + std::to_string(kTalkingCom) +
         " TRELK_TEST_COM_SILENT=" + std::to_string(kSilentCom) +
         " TRELK_TEST_COM_ABSENT=" + std::to_string(kAbsentCom) + " ";
}

class WineLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kWineRun)) << kWineRun;
    ASSERT_FALSE(Dir.path().empty());
    // Makes the prefix on first use.
    ASSERT_EQ(RunShell(kWineRun + " wineboot", Dir).Exit, 0);
    ASSERT_TRUE(fs::is_directory(kDosDevices));
    std::error_code ec;
    fs::remove(fs::path(kDosDevices) / ("com" + std::to_string(kAbsentCom)), ec);
  }

  trelk::test::TempDir Dir;
};

TEST_F(WineLink, SerialPortOnAUnit) {
  SimUnit talking, silent;
  talking.SetInputs("01101001");
  silent.SetMode(SimUnit::Mode::Silent);
  ASSERT_TRUE(talking.Start(kDosDevices, kTalkingCom));
  ASSERT_TRUE(silent.Start(kDosDevices, kSilentCom));
  LinkLowerCase(kTalkingCom);
  LinkLowerCase(kSilentCom);

  const std::string env = PortsEnv() + "TRELK_TEST_OUTPUT_LINE=10100000 ";
  const RunResult r = RunShell(env + kWineRun + " " + kBuild + "/tests/win32/rscom_win32_test.exe", Dir);
  EXPECT_EQ(r.Exit, 0) << r.Output;
  std::printf("%s", r.Output.c_str());  // Wine differences show as skips

  // Exactly the one output line the Windows side wrote, and nothing to the
  // silent unit.
  ASSERT_TRUE(talking.WaitForLines(1, 5000));
  EXPECT_EQ(talking.ReceivedLines(), std::vector<std::string>{"10100000\r\n"});
  EXPECT_EQ(silent.Received(), "");
}

TEST_F(WineLink, LinkThreadOnAUnit) {
  SimUnit talking;
  talking.SetInputs("01101001");
  ASSERT_TRUE(talking.Start(kDosDevices, kTalkingCom));
  LinkLowerCase(kTalkingCom);

  const RunResult r =
      RunShell(PortsEnv() + kWineRun + " " + kBuild + "/tests/win32/tcom_win32_test.exe", Dir);
  EXPECT_EQ(r.Exit, 0) << r.Output;

  // All off after the first open, the click, all off after the reopen.
  ASSERT_TRUE(talking.WaitForLines(3, 5000)) << talking.Received();
  EXPECT_EQ(talking.ReceivedLines(),
            (std::vector<std::string>{"00000000\r\n", "00100000\r\n", "00000000\r\n"}));
}

// The link on Windows gets its unit back by itself after an unplug: the
// Windows side says when to unplug and when to plug in again.
TEST_F(WineLink, LinkThreadReconnectsAfterReplug) {
  SimUnit unit;
  unit.SetInputs("01101001");
  ASSERT_TRUE(unit.Start(kDosDevices, kTalkingCom));
  LinkLowerCase(kTalkingCom);

  const std::string command = PortsEnv() + "TRELK_TEST_REPLUG=1 " + kWineRun + " " + kBuild +
                              "/tests/win32/tcom_win32_test.exe 2>&1";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string all;
  char text[512];
  while (std::fgets(text, sizeof text, out) != nullptr) {
    const std::string line = text;
    all += line;
    if (line.rfind("unplug now", 0) == 0) unit.HangUp();
    if (line.rfind("plug in now", 0) == 0) {
      EXPECT_TRUE(unit.Replug());
    }
  }
  const int status = pclose(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << all;
  EXPECT_NE(all.find("plug in now"), std::string::npos) << all;
  // All off after the first open; after the reconnect the click reaches the
  // unit on its new pseudo-terminal. The all-off line of the reopen is not
  // checked here: with the unit in this process it is lost now and then
  // under Wine (not with trelk-unit-sim as a process of its own); the Linux
  // link tests check it for the same TCom code.
  ASSERT_TRUE(unit.WaitForLines(2, 5000)) << unit.Received();
  const std::vector<std::string> lines = unit.ReceivedLines();
  EXPECT_EQ(lines.front(), "00000000\r\n");
  EXPECT_EQ(lines.back(), "10000000\r\n");
}

}  // namespace
