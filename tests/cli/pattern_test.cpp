// pulse, blink and pattern against the simulated unit: the exact lines it
// gets and when, and every output off after the end, Ctrl-C, SIGTERM, a
// hang-up, and no further line after an unplug mid-pattern.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "SimUnit.h"
#include "TempDir.h"
#include "Wait.h"
#include "support/IoProcess.h"

namespace trelk {
namespace {

using sim::SimUnit;
using test::IoProcess;
using test::kGenerousMs;
using test::WaitUntil;
using Lines = std::vector<std::string>;

constexpr char kBinary[] = TRELK_IO_BINARY;
constexpr int kPeriodMs = 50;
// The simulated unit's reading adds its own delay to each time, and a test
// machine may be loaded many times over: these bounds catch lines sent
// together, out of order or drifting, not the error itself (the bench
// measures that against one line time, 10.4 ms).
constexpr int64_t kEarlyUs = 30'000;
constexpr int64_t kLateUs = 150'000;
const std::string kAllOff = "00000000\r\n";

class PatternTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Unit.Start(Devices.path(), 1, kPeriodMs)); }
  std::map<std::string, std::string> Env() const { return {{"TRELK_DEVICE_DIR", Devices.path()}}; }
  test::IoResult Run(const std::vector<std::string>& args) {
    return test::RunIo(kBinary, args, Env(), Scratch.path(), 4 * kGenerousMs);
  }
  bool Start(IoProcess& process, const std::vector<std::string>& args) {
    return process.Start(kBinary, args, Env(), Scratch.path());
  }
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = Scratch.path() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  // Each line's time after the first line, against the asked offsets.
  void ExpectTimes(const std::vector<int64_t>& askedMs) {
    const std::vector<int64_t> times = Unit.ReceivedLineTimesUs();
    ASSERT_EQ(times.size(), askedMs.size());
    for (size_t i = 1; i < times.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i));
      const int64_t offset = times[i] - times[0];
      EXPECT_GE(offset, askedMs[i] * 1000 - kEarlyUs);
      EXPECT_LE(offset, askedMs[i] * 1000 + kLateUs);
    }
  }

  test::TempDir Devices;
  test::TempDir Scratch;
  SimUnit Unit;
};

TEST_F(PatternTest, PulseBlinkAndPatternSendTheirLinesOnTime) {
  struct Case {
    std::vector<std::string> Args;
    Lines Want;
    std::vector<int64_t> AtMs;
  };
  const std::string file = WriteFile("steps.txt",
                                     "# two outputs, then the last alone\n"
                                     "1xxxxxxx 100\n"
                                     "x1xxxxxx 50\n"
                                     "00xxxxx1 80\n");
  const Case cases[] = {
      {{"pulse", "3", "--ms", "120"}, {"00100000\r\n", kAllOff}, {0, 120}},
      // Starts from the outputs given; at the end every output is off.
      {{"pulse", "8", "--ms", "60", "--from", "10000000"},
       {"10000001\r\n", "10000000\r\n", kAllOff},
       {0, 60, 60}},
      {{"blink", "2", "--period", "80", "--count", "2"},
       {"01000000\r\n", kAllOff, "01000000\r\n", kAllOff},
       {0, 40, 80, 120}},
      {{"pattern", file},
       {"10000000\r\n", "11000000\r\n", "00000001\r\n", kAllOff},
       {0, 100, 150, 230}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    Unit.ClearReceived();
    const test::IoResult result = Run(c.Args);
    ASSERT_EQ(result.Exit, 0) << result.Err;
    ASSERT_TRUE(Unit.WaitForLines(c.Want.size(), kGenerousMs)) << Unit.Received();
    EXPECT_EQ(Unit.ReceivedLines(), c.Want);
    ExpectTimes(c.AtMs);
  }
}

TEST_F(PatternTest, StoppedOrHungUpMidPatternLeavesEveryOutputOff) {
  const std::string file = WriteFile("long.txt", "11111111 100\n10101010 60000\n");
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Unit.ClearReceived();
    IoProcess pattern;
    ASSERT_TRUE(Start(pattern, {"pattern", file}));
    ASSERT_TRUE(Unit.WaitForLines(2, kGenerousMs)) << pattern.Stderr();
    pattern.Signal(sig);
    EXPECT_EQ(pattern.WaitExit(kGenerousMs), 1) << pattern.Stderr();
    EXPECT_NE(pattern.Stderr().find("every output is off"), std::string::npos);
    ASSERT_TRUE(Unit.WaitForLines(3, kGenerousMs));
    EXPECT_EQ(Unit.ReceivedLines(), (Lines{"11111111\r\n", "10101010\r\n", kAllOff}));
  }
  // A blink without a count runs until it is stopped: that is its end.
  Unit.ClearReceived();
  IoProcess blink;
  ASSERT_TRUE(Start(blink, {"blink", "1", "--period", "20"}));
  ASSERT_TRUE(Unit.WaitForLines(5, kGenerousMs));
  blink.Signal(SIGINT);
  EXPECT_EQ(blink.WaitExit(kGenerousMs), 0) << blink.Stderr();
  EXPECT_TRUE(WaitUntil([&] { return Unit.ReceivedLines().back() == kAllOff; }));
}

TEST_F(PatternTest, AnUnplugMidPatternEndsItWithTheReasonAndNothingFollowsThePlug) {
  IoProcess blink;
  ASSERT_TRUE(Start(blink, {"blink", "4", "--period", "40"}));
  ASSERT_TRUE(Unit.WaitForLines(3, kGenerousMs));
  Unit.Unplug();
  EXPECT_EQ(blink.WaitExit(kGenerousMs), 2) << blink.Stderr();
  EXPECT_NE(blink.Stderr().find("COM1"), std::string::npos) << blink.Stderr();
  // The unit comes back to no pattern: nothing is sent to it by itself.
  Unit.ClearReceived();
  ASSERT_TRUE(Unit.Plug());
  const uint64_t sent = Unit.LinesSent();
  ASSERT_TRUE(WaitUntil([&] { return Unit.LinesSent() >= sent + 4; }));
  EXPECT_TRUE(Unit.ReceivedLines().empty()) << Unit.Received();
}

TEST_F(PatternTest, ABadFileIsRefusedBeforeThePortIsOpened) {
  const std::string file = WriteFile("bad.txt", "10000000 100\n1000000 5\n");
  const test::IoResult result = Run({"pattern", file});
  EXPECT_EQ(result.Exit, 64);
  EXPECT_NE(result.Err.find("line 2: bad BITS \"1000000\""), std::string::npos) << result.Err;
  const test::IoResult missing = Run({"pattern", Scratch.path() + "/none.txt"});
  EXPECT_EQ(missing.Exit, 64);
  EXPECT_NE(missing.Err.find("cannot read"), std::string::npos) << missing.Err;
  EXPECT_TRUE(Unit.ReceivedLines().empty()) << Unit.Received();
}

}  // namespace
}  // namespace trelk
