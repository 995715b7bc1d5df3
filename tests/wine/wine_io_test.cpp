// trelk-io.exe under Wine: the Linux tests' scenario table (tests/cli), each
// against the simulated unit on COM1 of the cross build's Wine prefix.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SimUnit.h"
#include "TempDir.h"
#include "Wait.h"
#include "WinePrefix.h"
#include "support/IoProcess.h"
#include "support/IoScenarios.h"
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
    ASSERT_TRUE(unit.Start(kDosDevices, kComOut, kPeriodMs));

    std::vector<std::string> args{kProgram};
    args.insert(args.end(), scenario.Args.begin(), scenario.Args.end());
    trelk::test::IoResult result = trelk::test::RunIo(kWineRun, args, {}, scratch.path(), kRunMs);
    // The program's last line may still be on its way through the pty when
    // Wine's process has ended: wait for what the table expects before the
    // unit goes.
    if (scenario.LinesAtUnit > 0) unit.WaitForLines(scenario.LinesAtUnit, trelk::test::kGenerousMs);
    if (!scenario.LastAtUnit.empty()) {
      trelk::test::WaitUntil([&] {
        const auto lines = unit.ReceivedLines();
        return !lines.empty() && lines.back() == scenario.LastAtUnit;
      });
    }
    unit.Stop();
    // A Windows console program ends its text lines with CR LF.
    result.Out = WithoutCr(result.Out);
    result.Err = WithoutCr(result.Err);
    const std::string context = "stdout:\n" + result.Out + "stderr:\n" + result.Err;
    ASSERT_TRUE(result.Exit.has_value()) << "did not end\n" << context;
    EXPECT_EQ(*result.Exit, scenario.Exit) << context;
    EXPECT_NE(result.Out.find(scenario.OutHas), std::string::npos) << context;
    EXPECT_NE(result.Err.find(scenario.ErrHas), std::string::npos) << context;
    const auto lines = unit.ReceivedLines();
    if (scenario.LinesAtUnit >= 0) {
      EXPECT_EQ(static_cast<int>(lines.size()), scenario.LinesAtUnit) << unit.Received();
      EXPECT_EQ(unit.Received().size(), lines.size() * 10) << "bytes beside whole lines";
    }
    if (!scenario.LastAtUnit.empty()) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), scenario.LastAtUnit);
    }
  }
}

}  // namespace
