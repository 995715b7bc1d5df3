#pragma once
// RefreshView on a shown window whose display does not change: what a call
// costs, and whether it paints anything.

#include <string>
#include <vector>

#include "Rows.h"

namespace trelk::bench {

struct RefreshRun {
  double WorstMicrosPerCall = 0;     // the dearest of the three models
  std::vector<double> PerModel;      // µs per call for model 0, 1, 2
  double FailedMicrosPerCall = 0;    // the port-failure display, for comparison
  int SteadyPaints = 0;              // paint events from 100 steady refreshes
  int ControlPaints = 0;             // from one refresh that changes the lamps
};

struct RefreshResult {
  std::vector<RefreshRun> Runs;
  std::string Error;  // set when the display never came up "正常"
};

RefreshResult MeasureRefresh(int runs);

Rows RefreshRows(const Plan& plan);

}  // namespace trelk::bench
