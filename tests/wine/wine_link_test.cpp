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
#include <string>

#include "SimUnit.h"
#include "TempDir.h"
#include "WinePrefix.h"

namespace {

namespace fs = std::filesystem;
using trelk::sim::SimUnit;
using trelk::test::kDosDevices;
using trelk::test::kWineRun;
using trelk::test::RunShell;
using trelk::test::ShellResult;

constexpr int kTalkingCom = 7;
constexpr int kSilentCom = 8;
constexpr int kAbsentCom = 19;
constexpr int kFileCom = 9;
constexpr int kFastCom = 10;
constexpr int kFastPeriodMs = 15;  // many lines in a short run, each with its own wait

std::string PortsEnv() {
  return "TRELK_TEST_COM_TALKING=" + std::to_string(kTalkingCom) +
         " TRELK_TEST_COM_SILENT=" + std::to_string(kSilentCom) +
         " TRELK_TEST_COM_ABSENT=" + std::to_string(kAbsentCom) +
         " TRELK_TEST_COM_FILE=" + std::to_string(kFileCom) + " ";
}

class WineLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kWineRun)) << kWineRun;
    ASSERT_FALSE(Dir.path().empty());
    ASSERT_TRUE(
        trelk::test::SetUpPorts({}, {kTalkingCom, kSilentCom, kFileCom, kFastCom}, {kAbsentCom}, Dir));
    ASSERT_TRUE(fs::is_directory(kDosDevices));
    // A device that opens but is no terminal: a plain file behind the name.
    const fs::path file = fs::path(kDosDevices) / ("COM" + std::to_string(kFileCom));
    fs::remove(file);
    std::ofstream(file) << "";
    ASSERT_TRUE(fs::is_regular_file(file));
  }

  trelk::test::TempDir Dir;
};

TEST_F(WineLink, SerialPortOnAUnit) {
  SimUnit talking, silent;
  talking.SetInputs("01101001");
  silent.SetMode(SimUnit::Mode::Silent);
  ASSERT_TRUE(talking.Start(kDosDevices, kTalkingCom));
  ASSERT_TRUE(silent.Start(kDosDevices, kSilentCom));

  const std::string env = PortsEnv() + "TRELK_TEST_OUTPUT_LINE=10100000 ";
  const ShellResult r = RunShell(env + kWineRun + " " + trelk::test::kWinBuild + "/tests/win32/rscom_win32_test.exe", Dir);
  EXPECT_EQ(r.Exit, 0) << r.Output;
  std::printf("%s", r.Output.c_str());  // Wine differences show as skips

  // Exactly the one output line the Windows side wrote, and nothing to the
  // silent unit.
  ASSERT_TRUE(talking.WaitForLines(1, 5000));
  EXPECT_EQ(talking.ReceivedLines(), std::vector<std::string>{"10100000\r\n"});
  EXPECT_EQ(silent.Received(), "");
}

// The Windows side ends waits by the wake while their WaitCommEvent is
// pending, again and again, and reads every byte between them: every line
// of a unit that sends every few ms must come whole.
TEST_F(WineLink, WaitsEndedByTheWakeLoseNoByte) {
  SimUnit fast;
  fast.SetInputs("01101001");
  ASSERT_TRUE(fast.Start(kDosDevices, kFastCom, kFastPeriodMs));
  const std::string env = PortsEnv() + "TRELK_TEST_COM_FAST=" + std::to_string(kFastCom) + " ";
  const ShellResult r =
      RunShell(env + kWineRun + " " + trelk::test::kWinBuild +
                   "/tests/win32/rscom_win32_test.exe --gtest_filter='*LoseNoByte*'",
               Dir);
  EXPECT_EQ(r.Exit, 0) << r.Output;
  std::printf("%s", r.Output.c_str());
}

TEST_F(WineLink, LinkThreadOnAUnit) {
  SimUnit talking;
  talking.SetInputs("01101001");
  ASSERT_TRUE(talking.Start(kDosDevices, kTalkingCom));

  const ShellResult r =
      RunShell(PortsEnv() + kWineRun + " " + trelk::test::kWinBuild + "/tests/win32/tcom_win32_test.exe", Dir);
  EXPECT_EQ(r.Exit, 0) << r.Output;

  // All off after the first open, then the click. The reopen after the pick
  // sends all off again; under Wine, with the unit in this process, that
  // line is missing now and then (see LinkThreadReconnectsAfterReplug), so
  // only that it is the only other line is checked; the Windows side has
  // checked that the pick opened the port.
  ASSERT_TRUE(talking.WaitForLines(2, 5000)) << talking.Received();
  const std::vector<std::string> lines = talking.ReceivedLines();
  EXPECT_EQ(lines[0], "00000000\r\n");
  EXPECT_EQ(lines[1], "00100000\r\n");
  EXPECT_LE(lines.size(), 3u);
  if (lines.size() == 3) {
    EXPECT_EQ(lines[2], "00000000\r\n");
  }
}

// The link on Windows gets its unit back by itself after an unplug: the
// Windows side says when to unplug and when to plug in again.
TEST_F(WineLink, LinkThreadReconnectsAfterReplug) {
  SimUnit unit;
  unit.SetInputs("01101001");
  ASSERT_TRUE(unit.Start(kDosDevices, kTalkingCom));

  const std::string command = PortsEnv() + "TRELK_TEST_REPLUG=1 " + kWineRun + " " + trelk::test::kWinBuild +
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
