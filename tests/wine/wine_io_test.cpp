// trelk-io.exe under Wine: the Linux tests' scenario table (tests/cli), each
// against the simulated unit on COM1 of the cross build's Wine prefix.

#include <gtest/gtest.h>

#include <filesystem>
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

std::string WithoutCr(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  }
  return out;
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

    std::vector<std::string> args{kProgram};
    args.insert(args.end(), scenario.Args.begin(), scenario.Args.end());
    trelk::test::IoResult result = trelk::test::RunIo(kWineRun, args, {}, scratch.path(), kRunMs);
    trelk::test::AwaitExpectedLines(scenario, unit);
    unit.Stop();
    // A Windows console program ends its text lines with CR LF.
    result.Out = WithoutCr(result.Out);
    result.Err = WithoutCr(result.Err);
    trelk::test::ExpectOutcome(scenario, result, unit);
  }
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
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), kProgram);
    trelk::test::IoResult r = trelk::test::RunIo(kWineRun, args, {}, scratch.path(), kRunMs);
    r.Out = WithoutCr(r.Out);
    r.Err = WithoutCr(r.Err);
    return r;
  };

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

}  // namespace
