#pragma once
// The link alone on a pseudo-terminal whose far end the benchmark plays:
// how soon a click's line is at the unit, and how soon a unit's line shows.
// Each comes with a floor: the same trip without the link (plain writes, a
// plain reader thread), which is what the kernel and the machine give.

#include <string>
#include <vector>

#include "Rows.h"

namespace trelk::bench {

struct LatencyRun {
  std::vector<double> Micros;  // one sample per press or line
  std::string Error;           // empty when the run went through
};

// SetDo until the last byte of its output line is readable at the unit.
// floor: two plain writes of the same line instead of SetDo.
// network: the link reaches the pty through ser2net on 127.0.0.1 (RFC 2217).
LatencyRun MeasureSetDo(int presses, unsigned seed, bool floor, bool network = false);
// The unit writes a whole input line in one go until GetDi shows all of it.
// floor: a plain thread reading the port instead of the link.
LatencyRun MeasureGetDi(int lines, unsigned seed, bool floor, bool network = false);
// The link and the floor side by side, on a pty each, a line to each in
// turn: both see the same load of the machine, moment by moment.
struct GetDiPair {
  LatencyRun Link;
  LatencyRun Floor;
};
GetDiPair MeasureGetDiSideBySide(int lines, unsigned seed);
// The unit writes a line that changes inputs until the link's record holds
// its edges: from the write to the time stamp of the line's first edge.
LatencyRun MeasureEdgeToRecord(int lines, unsigned seed);

// The rows of one trip: the link's median and p99 per run, and the floor's
// p99 (the same trip without the link) beside them.
enum class Trip { SetDo, GetDi };
Rows LatencyRows(Trip trip, const Plan& plan);
// The same trip with the link on a COM n on ser2net (loopback, RFC 2217):
// the same target, no floor of its own (the local rows' floor is the pty's).
Rows NetworkLatencyRows(Trip trip, const Plan& plan);

}  // namespace trelk::bench
