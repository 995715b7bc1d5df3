// trelk-io.exe under Wine: the Linux tests' scenario table (tests/cli), each
// against the simulated unit on COM1 of the cross build's Wine prefix.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Ser2net.h"
#include "SimUnit.h"
#include "TempDir.h"
#include "Wait.h"
#include "WinePrefix.h"
#include "support/IoProcess.h"
#include "support/IoScenarios.h"
#include "support/ScenarioCheck.h"
#include "support/UnitConfig.h"

namespace {

namespace fs = std::filesystem;
using trelk::sim::SimUnit;
using trelk::test::IoScenario;
using trelk::test::kDosDevices;
using trelk::test::kWineRun;

const std::string kProgram = trelk::test::kWinBuild + "/cli/trelk-io.exe";

constexpr int kComOut = 1;          // the table's unit
constexpr int kPeriodMs = 20;       // the unit's lines come fast, so the runs stay short
constexpr int kRunMs = 60000;       // Wine starts slowly on a busy machine
constexpr int kAbsentCom = 5;       // the table's port without a device
constexpr int kRepeatCom = 6;       // the repetitions' unit, linked by hand
constexpr int kRepeatPeriodMs = 100;  // ten lines a second, as the unit on the bench
constexpr int kRepeats = 30;

std::string WithoutCr(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  }
  return out;
}

// trelk-io.exe under Wine with `args`; a Windows console program ends its
// text lines with CR LF, taken out here so the texts compare as on Linux.
trelk::test::IoResult RunWine(const std::vector<std::string>& line,
                              const trelk::test::TempDir& scratch) {
  trelk::test::IoResult r = trelk::test::RunIo(kWineRun, line, {}, scratch.path(), kRunMs);
  r.Out = WithoutCr(r.Out);
  r.Err = WithoutCr(r.Err);
  return r;
}

trelk::test::IoResult RunProgram(const std::vector<std::string>& args,
                                 const trelk::test::TempDir& scratch) {
  std::vector<std::string> line{kProgram};
  line.insert(line.end(), args.begin(), args.end());
  return RunWine(line, scratch);
}

// A Windows path for a program of the cross build, for repeat.exe to start.
std::string WindowsPath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// get and watch --count 1 each 30 times in a row on a unit that sends ten
// lines a second, every run a trelk-io of its own started by one Wine
// program (tests/win32/repeat.cpp), so the repetitions cost no Wine start
// each: every run finds the unit's line. A miss is a run that answers "no
// valid line" (get, exit 3) or "down" (watch).
TEST(WineIo, GetAndWatchFindTheLineEveryTime) {
  ASSERT_TRUE(fs::exists(kProgram)) << kProgram;
  const std::string repeat = trelk::test::kWinBuild + "/tests/win32/repeat.exe";
  ASSERT_TRUE(fs::exists(repeat)) << repeat;
  trelk::test::TempDir scratch;
  ASSERT_TRUE(trelk::test::SetUpPorts({}, {kRepeatCom}, {}, scratch));
  SimUnit unit;
  unit.SetInputs("01101001");
  ASSERT_TRUE(unit.Start(kDosDevices, kRepeatCom, kRepeatPeriodMs));

  struct Command {
    std::vector<std::string> Args;
    std::string Line;  // what each run prints, as far as it does not vary
  };
  const Command commands[] = {{{"get"}, "01101001"}, {{"watch", "--count", "1"}, "  first  normal 01101001"}};
  for (const Command& command : commands) {
    SCOPED_TRACE(command.Args[0]);
    std::vector<std::string> args{repeat, std::to_string(kRepeats), WindowsPath(kProgram),
                                  "--port", std::to_string(kRepeatCom)};
    args.insert(args.end(), command.Args.begin(), command.Args.end());
    const trelk::test::IoResult r = RunWine(args, scratch);
    ASSERT_EQ(r.Exit, std::optional<int>(0)) << r.Out << r.Err;
    std::istringstream out(r.Out);
    int runs = 0, found = 0;
    std::string printed, line;
    while (std::getline(out, line)) {
      if (line.rfind("exit ", 0) != 0) {
        printed += line;
        continue;
      }
      ++runs;
      const bool hit = line == "exit 0" && printed.size() >= command.Line.size() &&
                       printed.compare(printed.size() - command.Line.size(), std::string::npos,
                                       command.Line) == 0;
      if (hit) ++found;
      EXPECT_TRUE(hit) << "run " << runs << ": [" << printed << "] " << line;
      printed.clear();
    }
    EXPECT_EQ(runs, kRepeats) << r.Out << r.Err;
    EXPECT_EQ(found, kRepeats) << r.Err;
    std::printf("%s: %d of %d runs found the line\n", command.Args[0].c_str(), found, runs);
  }
}

TEST(WineIo, EachCommandOfTheTable) {
  ASSERT_TRUE(fs::exists(kProgram)) << kProgram;
  trelk::test::TempDir scratch;
  // The unit stays plugged in throughout; COM1 must win over /dev/ttyS0.
  ASSERT_TRUE(trelk::test::SetUpPorts({kComOut}, {}, {kAbsentCom}, scratch));

  for (const IoScenario& scenario : trelk::test::IoScenarios()) {
    SCOPED_TRACE(scenario.Name);
    SimUnit unit;
    ASSERT_TRUE(Configure(unit, scenario.Unit));
    ASSERT_TRUE(StartUnit(unit, scenario.Unit, kDosDevices, kComOut, kPeriodMs));

    const trelk::test::IoResult result = RunProgram(scenario.Args, scratch);
    trelk::test::AwaitExpectedLines(scenario, unit);
    unit.Stop();
    trelk::test::ExpectOutcome(scenario, result, unit);
  }
}

// Closing the console of a running selftest: Windows ends the process the
// moment the console handler returns, so the handler must hold on until the
// selftest has switched its outputs off and closed the port. Wine has no
// console window to close and does not end the process after the handler:
// console_close.exe plays Windows' part inside the program.
TEST(WineIo, ClosingTheConsoleStillSwitchesTheOutputsOff) {
  ASSERT_TRUE(fs::exists(kProgram)) << kProgram;
  const std::string closer = trelk::test::kWinBuild + "/tests/win32/console_close.exe";
  ASSERT_TRUE(fs::exists(closer)) << closer;
  trelk::test::TempDir scratch;
  ASSERT_TRUE(trelk::test::SetUpPorts({kComOut}, {}, {kAbsentCom}, scratch));
  SimUnit unit;
  // Input 1 never follows, so the first step waits out its settle time with
  // output 1 on: long enough for Wine to start the closer meanwhile (the row
  // of all outputs off waits it out as well).
  ASSERT_TRUE(Configure(unit, trelk::test::Looped("1=0")));
  ASSERT_TRUE(unit.Start(kDosDevices, kComOut, kPeriodMs));

  trelk::test::IoProcess selftest;
  ASSERT_TRUE(selftest.Start(kWineRun, {kProgram, "selftest", "--settle", "15000"}, {},
                             scratch.path()));
  ASSERT_TRUE(trelk::test::WaitUntil(
      [&] {
        const auto lines = unit.ReceivedLines();
        return !lines.empty() && lines.back() == "10000000\r\n";
      },
      kRunMs))
      << unit.Received() << selftest.Stderr();

  const trelk::test::ShellResult closed =
      trelk::test::RunShell(kWineRun + " " + closer + " trelk-io.exe", scratch);
  EXPECT_EQ(closed.Exit, 0) << closed.Output;
  std::printf("%s", closed.Output.c_str());
  EXPECT_TRUE(trelk::test::WaitUntil([&] { return !selftest.Running(); }, kRunMs));
  EXPECT_TRUE(trelk::test::WaitUntil(
      [&] {
        const auto lines = unit.ReceivedLines();
        return !lines.empty() && lines.back() == trelk::test::kAllOffLine;
      },
      trelk::test::kGenerousMs))
      << unit.Received();
}

// The same commands over Winsock: ser2net on 127.0.0.1 in front of a unit,
// named by its address.
TEST(WineIo, UnitBehindSer2netByAddress) {
  ASSERT_TRUE(fs::exists(kProgram)) << kProgram;
  if (!trelk::test::Ser2net::Available()) GTEST_SKIP() << "ser2net is not installed";
  trelk::test::TempDir scratch, devices;
  SimUnit unit;
  unit.SetInputs("10011001");
  ASSERT_TRUE(unit.Start(devices.path(), kComOut, kPeriodMs));
  trelk::test::Ser2net server;
  ASSERT_TRUE(server.Start(unit.AliasPath()));
  auto run = [&](const std::vector<std::string>& args) { return RunProgram(args, scratch); };

  trelk::test::IoResult r = run({"--device", server.Address(), "get"});
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Out, "10011001\n");

  r = run({"--device", server.Address(), "set", "11000011"});
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
  ASSERT_TRUE(unit.WaitForLines(1, trelk::test::kGenerousMs));
  EXPECT_EQ(unit.ReceivedLines().back(), "11000011\r\n");

  r = run({"--device", "tcp://127.0.0.1:" + std::to_string(trelk::test::FreeTcpPort()), "get"});
  EXPECT_EQ(r.Exit, 2) << r.Out << r.Err;
}

// Two units at once: a thread and a waker (an event and a timer-queue
// timer) per unit under Windows too, each line led by its port.
TEST(WineIo, SeveralUnitsAtOnce) {
  ASSERT_TRUE(fs::exists(kProgram)) << kProgram;
  trelk::test::TempDir scratch;
  ASSERT_TRUE(trelk::test::SetUpPorts({1, 2}, {}, {kAbsentCom}, scratch));
  SimUnit first, second;
  ASSERT_TRUE(Configure(first, trelk::test::Looped()));
  ASSERT_TRUE(Configure(second, trelk::test::Looped("3=0")));
  ASSERT_TRUE(first.Start(kDosDevices, 1, kPeriodMs));
  ASSERT_TRUE(second.Start(kDosDevices, 2, kPeriodMs));
  auto run = [&](const std::vector<std::string>& args) { return RunProgram(args, scratch); };

  trelk::test::IoResult r = run({"--port", "1,2,5", "get"});
  EXPECT_EQ(r.Exit, 2) << r.Out << r.Err;  // COM5 has no device: the worst code
  EXPECT_NE(r.Out.find("COM1  00000000\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("COM2  00000000\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Err.find("trelk-io: COM5: "), std::string::npos) << r.Err;

  r = run({"--port", "1,2", "selftest", "--settle", "100"});
  EXPECT_EQ(r.Exit, 1) << r.Out << r.Err;  // COM2's input 3 is stuck
  EXPECT_NE(r.Out.find("COM1  PASS\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("COM2  3       3      00100000  00000000"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("COM2  FAIL\n"), std::string::npos) << r.Out;
  for (SimUnit* unit : {&first, &second}) {
    EXPECT_TRUE(trelk::test::WaitUntil([&] {
      const auto lines = unit->ReceivedLines();
      return !lines.empty() && lines.back() == trelk::test::kAllOffLine;
    })) << unit->Received();
  }
}

}  // namespace
