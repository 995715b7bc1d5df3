#pragma once
// The event record and trelk-io's output patterns: what a full record holds
// in memory, and how far each line of a pattern lands from its asked time at
// the unit. (How soon an edge is in the record: LinkBench.h.)

#include <string>
#include <vector>

#include "Rows.h"


namespace trelk::bench {

struct RingMemory {
  double EmptyMb = -1;  // resident memory the empty record added
  double FullMb = -1;   // ... once every slot holds an event
  double StatedMb = -1; // capacity times the size of an event
  std::string Error;
};
RingMemory MeasureFullRing();
// The argument with which this program measures the ring in a process of
// its own and prints the figures (RunRingChild), for MeasureFullRing.
inline constexpr char kRingChildArgument[] = "--measure-ring-here";
int RunRingChild();

struct PatternTiming {
  std::vector<double> ErrorMs;  // |achieved - asked| offset from the first line, per line
  std::string Error;
};
// trelk-io pattern with `steps` steps of random lengths on a simulated unit.
PatternTiming MeasurePatternError(const std::string& program, int steps, unsigned seed);

// The link's record and trelk-io's patterns.
Rows RecordRows(const Plan& plan, const std::string& program);

}  // namespace trelk::bench
