// trelk-io record and watch's times against the simulated unit, as a script
// would run them; the files are read back by readers that are not ours
// (python's csv and json modules, sigrok-cli for the value change dump).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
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

constexpr char kBinary[] = TRELK_IO_BINARY;
constexpr char kPython[] = TRELK_PYTHON3;
constexpr char kReader[] = TRELK_READ_RECORD;
constexpr int kPeriodMs = 10;  // about a line's time on the wire
constexpr int kPulseLines = 5;  // the pulse lasts this many of the unit's lines
// The shortest the recorded pulse can be: the unit keeps to its schedule, so
// a line sent late is followed by one sent early, and the reader of each
// line may be woken late or early too; two of the pulse's lines are left for
// that. A delta taken from the wrong edge or the wrong clock is far off.
constexpr long kPulseShortestUs = (kPulseLines - 2) * kPeriodMs * 1000L;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

class RecordTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() const { return {{"TRELK_DEVICE_DIR", Devices.path()}}; }
  bool Start(IoProcess& process, const std::vector<std::string>& args) {
    return process.Start(kBinary, args, Env(), Scratch.path());
  }
  // What a reader that is not ours makes of a file.
  std::vector<std::string> ReadBack(const std::string& format, const std::string& path) {
    const test::IoResult read = test::RunIo(kPython, {kReader, format, path}, {}, Scratch.path(),
                                            4 * kGenerousMs);
    EXPECT_EQ(read.Exit, 0) << read.Err;
    return Lines(read.Out);
  }
  // Waits for `lines` more of the unit's lines (the time they take is the
  // unit's, whatever the load).
  bool UnitSends(uint64_t lines) {
    const uint64_t sent = Unit.LinesSent();
    return WaitUntil([&] { return Unit.LinesSent() >= sent + lines; });
  }
  // Input 3 pulses for kPulseLines lines, then the unit goes silent until
  // the line is down, then speaks again.
  void PlayPulseAndSilence(const std::function<bool()>& downSeen) {
    Unit.SetInputs("10100000");
    ASSERT_TRUE(UnitSends(kPulseLines));
    Unit.SetInputs("10000000");
    ASSERT_TRUE(UnitSends(3));
    Unit.SetMode(SimUnit::Mode::Silent);
    ASSERT_TRUE(WaitUntil(downSeen)) << "the silence was not recorded";
    Unit.SetMode(SimUnit::Mode::Normal);
    ASSERT_TRUE(UnitSends(3));
  }

  test::TempDir Devices;
  test::TempDir Scratch;
  SimUnit Unit;
};

// Each format to a file, read back by its reader: the first line, the two
// edges of the pulse with the fall's delta, the silence and the return.
TEST_F(RecordTest, EveryFormatReadBackByItsReader) {
  Unit.SetInputs("10000000");
  ASSERT_TRUE(Unit.Start(Devices.path(), 1, kPeriodMs));
  for (const std::string format : {"csv", "jsonl"}) {
    SCOPED_TRACE(format);
    const std::string path = Scratch.path() + "/record." + format;
    IoProcess record;
    ASSERT_TRUE(Start(record, {"record", "--format", format, "--output", path}));
    ASSERT_TRUE(WaitUntil([&] { return ReadWhole(path).find("normal") != std::string::npos; }))
        << record.Stderr();
    PlayPulseAndSilence([&] { return ReadWhole(path).find("silent") != std::string::npos; });
    ASSERT_TRUE(WaitUntil([&] { return ReadBack(format, path).size() >= 5; }));
    record.Signal(SIGINT);
    EXPECT_EQ(record.WaitExit(kGenerousMs), 0) << record.Stderr();
    EXPECT_EQ(record.Stdout(), "");

    const std::vector<std::string> rows = ReadBack(format, path);
    ASSERT_EQ(rows.size(), 5u) << ReadWhole(path);
    EXPECT_EQ(rows[0], "line - - - normal - 10000000");
    EXPECT_EQ(rows[1], "edge 3 1 - - - 10100000");
    const std::vector<std::string> fall = Words(rows[2]);
    ASSERT_EQ(fall.size(), 7u);
    EXPECT_EQ(fall[0] + fall[1] + fall[2], "edge30");
    // The pulse spans most of its lines, and less than a long stall of the
    // unit.
    const long deltaUs = std::stol(fall[3]);
    EXPECT_GE(deltaUs, kPulseShortestUs);
    EXPECT_LT(deltaUs, 2L * kGenerousMs * 1000);
    EXPECT_EQ(rows[3], "line - - - down silent 10000000");
    EXPECT_EQ(rows[4], "line - - - normal - 10000000");
    if (format == std::string("csv")) {
      const std::string text = ReadWhole(path);
      EXPECT_EQ(text.substr(0, text.find('\n') + 1),
                "time,port,event,channel,level,delta_us,state,reason,inputs\r\n");
    }
  }
}

// The dump read by a waveform tool's reader: the channels by name, and the
// pulse on input 3 as long as the unit held it.
TEST_F(RecordTest, ValueChangeDumpReadByAWaveformReader) {
  Unit.SetInputs("10000000");
  ASSERT_TRUE(Unit.Start(Devices.path(), 1, kPeriodMs));
  const std::string path = Scratch.path() + "/record.vcd";
  IoProcess record;
  ASSERT_TRUE(Start(record, {"record", "--format", "vcd", "--output", path}));
  ASSERT_TRUE(WaitUntil([&] { return ReadWhole(path).find("1)") != std::string::npos; }))
      << record.Stderr();
  PlayPulseAndSilence([&] { return ReadWhole(path).find("0)") != std::string::npos; });
  record.Signal(SIGTERM);
  EXPECT_EQ(record.WaitExit(kGenerousMs), 0) << record.Stderr();

  // CHANNEL LEVEL TIME_US per change sigrok saw.
  std::vector<std::vector<std::string>> changes;
  for (const std::string& line : ReadBack("vcd", path)) changes.push_back(Words(line));
  ASSERT_EQ(changes.size(), 6u) << ReadWhole(path);
  std::vector<std::string> order;
  for (const auto& c : changes) order.push_back(c[0] + "=" + c[1]);
  // The first line brings the line and input 1 at one moment, in either order.
  std::sort(order.begin(), order.begin() + 2);
  EXPECT_EQ(order, (std::vector<std::string>{"in1=1", "line=1", "in3=1", "in3=0", "line=0",
                                             "line=1"}));
  const long pulseUs = std::stol(changes[3][2]) - std::stol(changes[2][2]);
  EXPECT_GE(pulseUs, kPulseShortestUs);
  EXPECT_LT(pulseUs, 2L * kGenerousMs * 1000);
}

TEST_F(RecordTest, TextToStandardOutputEndsAfterItsCount) {
  Unit.SetInputs("00000000");
  ASSERT_TRUE(Unit.Start(Devices.path(), 1, kPeriodMs));
  IoProcess record;
  ASSERT_TRUE(Start(record, {"record", "--count", "2"}));
  ASSERT_TRUE(WaitUntil([&] { return record.Stdout().find("normal") != std::string::npos; }));
  Unit.SetInputs("00000011");
  EXPECT_EQ(record.WaitExit(kGenerousMs), 0) << record.Stderr();
  const std::vector<std::string> lines = Lines(record.Stdout());
  ASSERT_EQ(lines.size(), 3u) << record.Stdout();
  EXPECT_NE(lines[0].find("  COM1  line  normal 00000000"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("  COM1  in7   1  first"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("  COM1  in8   1  first"), std::string::npos) << lines[2];
  EXPECT_TRUE(Unit.ReceivedLines().empty()) << "record sends nothing";
}

TEST_F(RecordTest, AnUnpluggedUnitEndsTheRecordWithItsReason) {
  ASSERT_TRUE(Unit.Start(Devices.path(), 1, kPeriodMs));
  IoProcess record;
  ASSERT_TRUE(Start(record, {"record", "--format", "jsonl"}));
  ASSERT_TRUE(WaitUntil([&] { return record.Stdout().find("normal") != std::string::npos; }));
  Unit.Unplug();
  EXPECT_EQ(record.WaitExit(kGenerousMs), 2) << record.Stderr();
  const std::vector<std::string> lines = Lines(record.Stdout());
  ASSERT_EQ(lines.size(), 2u) << record.Stdout();
  EXPECT_NE(lines[1].find("\"state\":\"down\",\"reason\":\"no-device\""), std::string::npos)
      << lines[1];
}

TEST_F(RecordTest, WatchTimestampsAsEpochMicrosecondsOrSecondsSinceTheStart) {
  ASSERT_TRUE(Unit.Start(Devices.path(), 1, kPeriodMs));
  timeval now{};
  gettimeofday(&now, nullptr);
  const long long nowUs = now.tv_sec * 1'000'000LL + now.tv_usec;

  IoProcess epoch;
  ASSERT_TRUE(Start(epoch, {"watch", "--count", "1", "--timestamps", "epoch"}));
  EXPECT_EQ(epoch.WaitExit(kGenerousMs), 0) << epoch.Stderr();
  const std::vector<std::string> words = Words(epoch.Stdout());
  ASSERT_EQ(words.size(), 4u) << epoch.Stdout();
  EXPECT_NEAR(static_cast<double>(std::stoll(words[0])), static_cast<double>(nowUs),
              60e6);
  EXPECT_EQ(words[1], "first");

  IoProcess relative;
  ASSERT_TRUE(Start(relative, {"--json", "watch", "--count", "2", "--timestamps", "relative"}));
  ASSERT_TRUE(WaitUntil([&] { return !relative.Stdout().empty(); }));
  Unit.SetInputs("01000000");
  EXPECT_EQ(relative.WaitExit(kGenerousMs), 0) << relative.Stderr();
  const std::vector<std::string> lines = Lines(relative.Stdout());
  ASSERT_EQ(lines.size(), 2u) << relative.Stdout();
  EXPECT_EQ(lines[0].rfind("{\"time_s\":0.", 0), 0u) << lines[0];
  EXPECT_NE(lines[1].find("\"event\":\"inputs\""), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace trelk
