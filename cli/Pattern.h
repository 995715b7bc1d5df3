#pragma once
// Output patterns as timed lines: a pulse, a blink, or the steps of a file.
// Pure: the plan says which whole output line goes out at which offset from
// the start; the command keeps the times and the safe end.

#include <cstdint>
#include <string>
#include <vector>

#include "LineGatherer.h"  // BitLine

namespace trelk::cli {

struct TimedLine {
  int64_t AtMs = 0;  // from the pattern's start
  BitLine Bits{};
  bool operator==(const TimedLine&) const = default;
};

// The lines of one cycle, repeated Cycles times (0: until stopped) every
// CycleMs. After the last cycle the pattern ends at EndMs of that cycle.
struct PatternPlan {
  std::vector<TimedLine> Cycle;
  int64_t CycleMs = 0;
  int64_t Cycles = 1;
  int64_t EndMs = 0;  // in the last cycle; every output then goes off
};

// The n-th line of the plan (cycles unrolled) and whether there is one.
bool PlanLine(const PatternPlan& plan, int64_t n, TimedLine& line);
// When the plan ends, from its start; -1 for one that runs until stopped.
int64_t PlanEndMs(const PatternPlan& plan);

// Output `channel` (0-based) on for `ms`, the others as in `base`.
PatternPlan PulsePlan(const BitLine& base, int channel, int64_t ms);
// Output `channel` on for half of `periodMs`, off for the rest, `count`
// times (0: until stopped).
PatternPlan BlinkPlan(const BitLine& base, int channel, int64_t periodMs, int64_t count);

// A pattern file: one step per line, "BITS MS": eight of 0, 1 or x (x keeps
// that output as the step before left it), output 1 first, then how long
// the step holds, in ms. Blank lines and lines starting with '#' are skipped.
// False with "line N: what is wrong" in message.
bool ParsePatternFile(const std::string& text, const BitLine& base, PatternPlan& plan,
                      std::string& message);

// The longest step or pattern taken, a day: anything longer is a typo.
constexpr int64_t kMaxPatternMs = 86'400'000;

}  // namespace trelk::cli
