#pragma once
// A line of benches on one broker on this machine: serve processes over
// simulated units whose inputs change ten times a second; edge → subscriber
// latency, serve's CPU per unit, a broker restart (edges lost, the time until
// every unit's state is back).

#include "Rows.h"

namespace trelk::bench {

struct LineScale {
  int Serves = 50;
  int UnitsPerServe = 4;
  int ChangesPerSecond = 10;
  int SteadySeconds = 10;
  int OutageSeconds = 5;
};

Rows LineRows(const Plan& plan, const LineScale& scale);

}  // namespace trelk::bench
