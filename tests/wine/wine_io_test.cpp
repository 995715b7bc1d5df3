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

}  // namespace
