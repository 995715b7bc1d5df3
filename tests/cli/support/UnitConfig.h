#pragma once
// A scenario's unit set-up (IoScenarios.h) applied to a simulated unit: for
// every runner of the table, on Linux and under Wine.

#include <string>

#include "IoScenarios.h"
#include "Loopback.h"
#include "SimUnit.h"

namespace trelk::test {

// False when the table has a typo.
inline bool Configure(sim::SimUnit& unit, const UnitSetup& setup) {
  unit.SetInputs(setup.Inputs);
  sim::SimUnit::Mode mode;
  if (!sim::ParseMode(setup.Mode, mode)) return false;
  unit.SetMode(mode);
  sim::LoopbackWiring wiring;
  if (!setup.Loop.empty()) {
    if (!sim::ParseLoopPairs(setup.Loop, wiring.Pairs)) return false;
    wiring.Enabled = true;
  }
  if (!setup.Stuck.empty()) {
    const int channel = setup.Stuck[0] - '0';
    if (setup.Stuck.size() != 3 || channel < 1 || channel > 8) return false;
    wiring.Stuck[channel - 1] = setup.Stuck[2];
  }
  if (!setup.Cross.empty()) {
    if (setup.Cross.size() != 3) return false;
    wiring.CrossA = setup.Cross[0] - '0';
    wiring.CrossB = setup.Cross[2] - '0';
  }
  unit.SetLoopback(wiring);
  return true;
}

// Starts a configured unit on COM comNo in dir, at the setup's own period
// when it has one.
inline bool StartUnit(sim::SimUnit& unit, const UnitSetup& setup, const std::string& dir,
                      int comNo, int periodMs) {
  if (!unit.Start(dir, comNo, periodMs)) return false;
  if (setup.PeriodUs > 0) unit.SetPeriodUs(setup.PeriodUs);
  return true;
}

}  // namespace trelk::test
