// trelk-io on three simulated units at once (--port 1,2,3), as a script
// would run it: the second unit is unplugged while the command runs. The
// other two must keep going, every line must name exactly one unit and parse
// in its format (python's json and csv modules, sigrok-cli for the dump),
// the unplugged unit's failure must name its port, and the exit code is the
// worst of the units'.

#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <memory>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Files.h"
#include "SimUnit.h"
#include "TempDir.h"
#include "Wait.h"
#include "support/IoProcess.h"
#include "support/IoScenarios.h"
#include "support/UnitConfig.h"

namespace trelk {
namespace {

using sim::SimUnit;
using test::IoProcess;
using test::kGenerousMs;
using test::WaitUntil;

constexpr char kBinary[] = TRELK_IO_BINARY;
constexpr char kPython[] = TRELK_PYTHON3;
constexpr char kUnitLines[] = TRELK_UNIT_LINES;
constexpr char kReadRecord[] = TRELK_READ_RECORD;
constexpr int kPeriodMs = 20;
constexpr int kHarnessDelayMs = 60;  // below selftest's settle time (300 ms)
constexpr int kUnits = 3;  // on COM1, COM2, COM3
constexpr int kUnplugged = 1;  // COM2
const std::array<std::string, kUnits> kLabels = {"COM1", "COM2", "COM3"};
const std::array<std::string, kUnits> kInputs = {"10000000", "01000000", "00100000"};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The units a line names.
int LabelsIn(const std::string& line) {
  int named = 0;
  for (const std::string& label : kLabels) named += line.find(label) != std::string::npos;
  return named;
}

// When the second unit goes away.
enum class Unplug {
  Before,       // before the command starts (get: its one line has no "during")
  AtFirstLine,  // once the unit got the command's first output line (selftest)
  WhileRunning, // once every unit shows on the output; ended by SIGINT (watch, record)
};

struct UnitsCase {
  std::string Name;
  std::vector<std::string> Args;  // after --port 1,2,3
  std::string Kind;               // how unit_lines.py reads it; "vcd": the dump in a file
  Unplug When;
  bool Looped = false;            // the units on a loopback harness (selftest)
};

class UnitsTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() const { return {{"TRELK_DEVICE_DIR", Devices.path()}}; }

  // Three fresh units (the last case's go first). harnessDelayMs: how late
  // the looped inputs follow, so that a selftest lasts a while.
  void StartUnits(bool looped, const std::array<std::string, kUnits>& faults = {},
                  int harnessDelayMs = 0) {
    for (int i = 0; i < kUnits; ++i) {
      Units[i].reset();
      Units[i] = std::make_unique<SimUnit>();
      test::UnitSetup setup = looped ? test::Looped(faults[i]) : test::Sending(kInputs[i]);
      ASSERT_TRUE(Configure(*Units[i], setup));
      sim::LoopbackWiring wiring = Units[i]->Loopback();
      wiring.DelayMs = harnessDelayMs;
      Units[i]->SetLoopback(wiring);
      ASSERT_TRUE(Units[i]->Start(Devices.path(), i + 1, kPeriodMs));
    }
  }

  bool Start(IoProcess& process, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--port", "1,2,3"};
    all.insert(all.end(), args.begin(), args.end());
    return process.Start(kBinary, all, Env(), Scratch.path());
  }

  // The unit of each complete line of `text`, as the format's reader names
  // it; a line that does not parse fails the test.
  std::vector<std::string> ReadPorts(const std::string& kind, const std::string& text) {
    const std::string path = Scratch.path() + "/lines";
    std::ofstream(path, std::ios::binary) << text;
    const test::IoResult read =
        test::RunIo(kPython, {kUnitLines, kind, path}, {}, Scratch.path(), 4 * kGenerousMs);
    EXPECT_EQ(read.Exit, 0) << read.Err << text;
    return Lines(read.Out);
  }

  // Complete lines naming each unit, counted as they come.
  std::array<int, kUnits> Counts(const std::string& text) const {
    std::array<int, kUnits> counts{};
    for (const std::string& line : Lines(text.substr(0, text.rfind('\n') + 1))) {
      for (int i = 0; i < kUnits; ++i) counts[i] += line.find(kLabels[i]) != std::string::npos;
    }
    return counts;
  }

  test::TempDir Devices;
  test::TempDir Scratch;
  std::array<std::unique_ptr<SimUnit>, kUnits> Units;
};

TEST_F(UnitsTest, OneUnitUnpluggedTheOthersGoOnInEveryCommandAndFormat) {
  const std::string dump = Scratch.path() + "/units.vcd";
  const UnitsCase cases[] = {
      {"get", {"get"}, "get-text", Unplug::Before},
      {"get json", {"--json", "get"}, "json", Unplug::Before},
      {"watch", {"watch"}, "watch-text", Unplug::WhileRunning},
      {"watch json", {"--json", "watch", "--timestamps", "epoch"}, "json", Unplug::WhileRunning},
      {"record", {"record"}, "record-text", Unplug::WhileRunning},
      {"record csv", {"record", "--format", "csv"}, "csv", Unplug::WhileRunning},
      {"record jsonl", {"record", "--format", "jsonl"}, "json", Unplug::WhileRunning},
      {"record vcd", {"record", "--format", "vcd", "--output", dump}, "vcd", Unplug::WhileRunning},
      {"selftest", {"selftest"}, "selftest-text", Unplug::AtFirstLine, true},
      {"selftest json", {"--json", "selftest"}, "json", Unplug::AtFirstLine, true},
  };
  for (const UnitsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A selftest of several lines a step, so that the others are still in
    // theirs when the second unit goes, however the machine schedules them.
    StartUnits(c.Looped, {}, c.Looped ? kHarnessDelayMs : 0);
    SimUnit& gone = *Units[kUnplugged];
    if (c.When == Unplug::Before) {
      ASSERT_TRUE(gone.Unplug());
    }

    IoProcess io;
    ASSERT_TRUE(Start(io, c.Args));
    const auto failureShown = [&] {
      return io.Stderr().find("trelk-io: " + kLabels[kUnplugged] + ": ") != std::string::npos;
    };
    std::array<size_t, kUnits> atUnplug{};  // lines each unit had received then
    if (c.When == Unplug::AtFirstLine) {
      ASSERT_TRUE(gone.WaitForLines(1, kGenerousMs)) << io.Stderr();
      for (int i = 0; i < kUnits; ++i) atUnplug[i] = Units[i]->ReceivedLines().size();
      ASSERT_TRUE(gone.Unplug());
    }
    if (c.When == Unplug::WhileRunning) {
      // Every unit on the output (the dump: its first values) before the unplug.
      const auto allShown = [&] {
        if (c.Kind == "vcd") {
          // Each unit's line wire (ids ')', '2', ';') at 1.
          const std::string text = test::ReadFile(dump);
          for (const char* normal : {"\n1)\n", "\n12\n", "\n1;\n"}) {
            if (text.find(normal) == std::string::npos) return false;
          }
          return true;
        }
        for (const int n : Counts(io.Stdout())) {
          if (n == 0) return false;
        }
        return true;
      };
      ASSERT_TRUE(WaitUntil(allShown)) << io.Stdout() << io.Stderr();
      ASSERT_TRUE(gone.Unplug());
      ASSERT_TRUE(WaitUntil(failureShown)) << io.Stdout() << io.Stderr();
      // The others still report: a change of their inputs after the failure
      // shows up (a steady unit adds no lines to watch or record).
      const std::array<int, kUnits> before = Counts(io.Stdout());
      for (const int i : {0, 2}) Units[i]->SetInputs("11110000");
      if (c.Kind == "vcd") {
        for (const int i : {0, 2}) {
          const uint64_t sent = Units[i]->LinesSent();
          ASSERT_TRUE(WaitUntil([&] { return Units[i]->LinesSent() >= sent + 3; }));
        }
      } else {
        ASSERT_TRUE(WaitUntil([&] {
          const std::array<int, kUnits> now = Counts(io.Stdout());
          return now[0] > before[0] && now[2] > before[2];
        })) << io.Stdout();
      }
      io.Signal(SIGINT);
    }
    const std::optional<int> exit = io.WaitExit(4 * kGenerousMs);
    const std::string out = io.Stdout();
    const std::string err = io.Stderr();
    ASSERT_TRUE(exit.has_value()) << out << err;
    // 0 for the two that ran, 2 (the port failed) for the unplugged one.
    EXPECT_EQ(*exit, 2) << out << err;

    // Standard error: the unplugged unit only, by its port, with its failure.
    const std::vector<std::string> errLines = Lines(err);
    ASSERT_EQ(errLines.size(), 1u) << err;
    EXPECT_EQ(errLines[0].rfind("trelk-io: COM2: ", 0), 0u) << err;
    EXPECT_GT(errLines[0].size(), std::string("trelk-io: COM2: ").size()) << err;

    if (c.Kind == "vcd") {
      EXPECT_EQ(out, "");
      // CHANNEL LEVEL TIME_US for each change sigrok-cli read from the dump.
      const test::IoResult read = test::RunIo(kPython, {kReadRecord, "vcd", dump}, {},
                                              Scratch.path(), 4 * kGenerousMs);
      ASSERT_EQ(read.Exit, 0) << read.Err;
      long lostAt = -1;
      std::map<std::string, long> lastChange;
      for (const std::string& line : Lines(read.Out)) {
        std::istringstream words(line);
        std::string channel;
        int level = 0;
        long us = 0;
        ASSERT_TRUE(words >> channel >> level >> us) << line;
        ASSERT_EQ(LabelsIn(channel), 1) << line;
        if (channel == "COM2_line" && level == 0) lostAt = us;
        lastChange[channel.substr(0, 4)] = us;
      }
      ASSERT_GE(lostAt, 0) << read.Out;
      EXPECT_GT(lastChange["COM1"], lostAt) << read.Out;
      EXPECT_GT(lastChange["COM3"], lostAt) << read.Out;
      continue;
    }

    // Standard output: whole lines only, each naming exactly one unit and
    // read by its format's reader.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n') << out;
    const std::vector<std::string> outLines = Lines(out);
    const std::vector<std::string> ports = ReadPorts(c.Kind, out);
    const size_t header = c.Kind == "selftest-text" || c.Kind == "csv" ? 1 : 0;
    ASSERT_EQ(ports.size() + header, outLines.size()) << out;
    std::array<int, kUnits> perUnit{};
    for (size_t n = 0; n < ports.size(); ++n) {
      const std::string& line = outLines[n + header];
      EXPECT_EQ(LabelsIn(line), 1) << line;
      EXPECT_NE(line.find(ports[n]), std::string::npos) << line;
      for (int i = 0; i < kUnits; ++i) perUnit[i] += ports[n] == kLabels[i];
    }
    EXPECT_GT(perUnit[0], 0) << out;
    EXPECT_GT(perUnit[2], 0) << out;

    if (c.When == Unplug::AtFirstLine) {
      // The others ran to their end after the unplug, passed, and left every
      // output off.
      for (const int i : {0, 2}) {
        SimUnit& unit = *Units[i];
        // The last line may still be on its way through the pty.
        EXPECT_TRUE(WaitUntil([&] {
          const std::vector<std::string> got = unit.ReceivedLines();
          return !got.empty() && got.back() == test::kAllOffLine;
        })) << unit.Received();
        EXPECT_GT(unit.ReceivedLines().size(), atUnplug[i]) << kLabels[i];
        const std::string verdict =
            c.Kind == "json" ? "{\"port\":\"" + kLabels[i] + "\",\"result\":\"PASS\""
                             : kLabels[i] + "  PASS";
        bool passed = false;
        for (const std::string& line : outLines) passed = passed || line.rfind(verdict, 0) == 0;
        EXPECT_TRUE(passed) << kLabels[i] << "\n" << out;
      }
    }
  }
}

// The exit code is the worst unit's, wherever that unit is in the list.
TEST_F(UnitsTest, TheExitCodeIsTheWorstOfTheUnits) {
  struct Case {
    std::string Name;
    std::array<std::string, kUnits> Faults;  // stuck inputs, per unit ("" none)
    int Unplugged;                           // the unit unplugged before the start; -1 none
    int Silent;                              // the unit that sends nothing; -1 none
    std::vector<std::string> Args;
    int Exit;
  };
  const Case cases[] = {
      {"every unit passes", {"", "", ""}, -1, -1, {"selftest", "--settle", "100"}, 0},
      {"the last fails its check", {"", "", "2=0"}, -1, -1, {"selftest", "--settle", "100"}, 1},
      {"a failed check and a failed port", {"2=0", "", ""}, 2, -1,
       {"selftest", "--settle", "100"}, 2},
      {"no line beats a failed port after it", {"", "", ""}, 1, 0, {"get", "--timeout", "300"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    StartUnits(true, c.Faults);
    if (c.Unplugged >= 0) {
      ASSERT_TRUE(Units[c.Unplugged]->Unplug());
    }
    if (c.Silent >= 0) Units[c.Silent]->SetMode(SimUnit::Mode::Silent);
    IoProcess io;
    ASSERT_TRUE(Start(io, c.Args));
    EXPECT_EQ(io.WaitExit(4 * kGenerousMs), c.Exit) << io.Stdout() << io.Stderr();
  }
}

}  // namespace
}  // namespace trelk
