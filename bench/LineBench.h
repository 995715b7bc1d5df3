#pragma once
// A line of benches on one broker on this machine: serve processes over
// simulated units whose inputs change ten times a second; edge → subscriber
// latency, serve's CPU per unit, a broker restart (edges lost, the time until
// every unit's state is back).

#include <string>

#include "Rows.h"

namespace trelk::bench {

struct LineScale {
  std::string Program;  // the trelk-io whose serve runs
  int Serves = 50;
  int UnitsPerServe = 4;
  int ChangesPerSecond = 10;
  int SteadySeconds = 10;
  // The broker away this long. Serve's retries after the loss fall on its
  // back-off's steps, so when the states are back depends on where among
  // them the broker returns: a return just after a retry is the worst.
  int OutageMs = 5000;
};

Rows LineRows(const Plan& plan, const LineScale& scale);

}  // namespace trelk::bench
