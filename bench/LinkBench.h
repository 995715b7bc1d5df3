#pragma once
// The link alone on a pseudo-terminal whose far end the benchmark plays:
// how soon a click's line is at the unit, and how soon a unit's line shows.

#include <string>
#include <vector>

namespace trelk::bench {

struct LatencyRun {
  std::vector<double> Micros;  // one sample per press or line
  std::string Error;           // empty when the run went through
};

// SetDo until the last byte of its output line is readable at the unit.
LatencyRun MeasureSetDo(int presses, unsigned seed);
// The unit writes a whole input line in one go until GetDi shows all of it.
LatencyRun MeasureGetDi(int lines, unsigned seed);

}  // namespace trelk::bench
