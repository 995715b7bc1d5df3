#pragma once
// What the scenario table asks of one finished run, checked the same way by
// every runner of it, on Linux and under Wine.

#include <gtest/gtest.h>

#include <string>

#include "IoProcess.h"
#include "IoScenarios.h"
#include "SimUnit.h"
#include "Wait.h"

namespace trelk::test {

// Before the unit goes: a line the program wrote just before it ended may
// still be on its way through the pty.
inline void AwaitExpectedLines(const IoScenario& scenario, const sim::SimUnit& unit) {
  if (scenario.LinesAtUnit > 0) unit.WaitForLines(scenario.LinesAtUnit, kGenerousMs);
  if (!scenario.LastAtUnit.empty()) {
    WaitUntil([&] {
      const auto lines = unit.ReceivedLines();
      return !lines.empty() && lines.back() == scenario.LastAtUnit;
    });
  }
}

// The exit code, the outputs and the lines the (stopped) unit received.
inline void ExpectOutcome(const IoScenario& scenario, const IoResult& result,
                          const sim::SimUnit& unit) {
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

}  // namespace trelk::test
