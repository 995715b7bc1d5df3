/*
 * Reduces each pattern to one cycle of timed lines, which PlanLine unrolls by arithmetic, so even
 * an endless blink stores just two entries. PulsePlan, BlinkPlan and ParsePatternFile fill the
 * plan; PlanLine and PlanEndMs only read it. Each line carries all the outputs, so a step is
 * complete without the one before it.
 */
#include "Pattern.h"

#include <sstream>

namespace trelk::cli {

namespace {
constexpr char kOn = '1';
constexpr char kOff = '0';
constexpr char kKeep = 'x';
// The file's size is bounded so a wrong file (a log, a binary) is refused
// rather than planned.
constexpr size_t kMaxPatternSteps = 100'000;

// Takes the line by value, so the caller's base keeps its own state for the channel.
BitLine With(BitLine bits, int channel, bool on) {
  bits[channel] = on ? kOn : kOff;
  return bits;
}

// The nine-digit cap rules out overflow before the range check; signs and fractions fail as
// non-digits.
bool WholeMs(const std::string& text, int64_t& ms) {
  if (text.empty() || text.size() > 9) return false;
  ms = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    ms = ms * 10 + (c - '0');
  }
  return ms >= 1 && ms <= kMaxPatternMs;
}
}  // namespace

bool PlanLine(const PatternPlan& plan, int64_t n, TimedLine& line) {
  if (plan.Cycle.empty() || n < 0) return false;
  const int64_t perCycle = static_cast<int64_t>(plan.Cycle.size());
  const int64_t cycle = n / perCycle;
  if (plan.Cycles != 0 && cycle >= plan.Cycles) return false;
  line = plan.Cycle[static_cast<size_t>(n % perCycle)];
  // With a 500 ms blink, n = 3 is cycle 1, entry 1: 250 + 500 = 750 ms.
  line.AtMs += cycle * plan.CycleMs;
  return true;
}

int64_t PlanEndMs(const PatternPlan& plan) {
  if (plan.Cycles == 0) return -1;
  return (plan.Cycles - 1) * plan.CycleMs + plan.EndMs;
}

PatternPlan PulsePlan(const BitLine& base, int channel, int64_t ms) {
  PatternPlan plan;
  plan.Cycle = {{0, With(base, channel, true)}, {ms, With(base, channel, false)}};
  plan.CycleMs = ms;
  plan.EndMs = ms;
  return plan;
}

PatternPlan BlinkPlan(const BitLine& base, int channel, int64_t periodMs, int64_t count) {
  PatternPlan plan;
  // An odd period gives the off half the spare millisecond: 5 is on for 2, off for 3.
  plan.Cycle = {{0, With(base, channel, true)}, {periodMs / 2, With(base, channel, false)}};
  plan.CycleMs = periodMs;
  plan.Cycles = count;
  // The last cycle ends with its off half.
  plan.EndMs = periodMs;
  return plan;
}

bool ParsePatternFile(const std::string& text, const BitLine& base, PatternPlan& plan,
                      std::string& message) {
  // Cycles stays 1, so a file plays once; on failure the plan may hold the steps read so far.
  plan = PatternPlan{};
  std::istringstream in(text);
  BitLine bits = base;
  int64_t at = 0;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    std::string mask, ms, extra;
    fields >> mask;
    if (mask.empty() || mask[0] == '#') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    fields >> ms >> extra;
    if (mask.size() != static_cast<size_t>(kBitCount) ||
        mask.find_first_not_of("01x") != std::string::npos) {
      message = where + "bad BITS \"" + mask + "\": eight of 0, 1 or x, output 1 first";
      return false;
    }
    int64_t hold = 0;
    if (!WholeMs(ms, hold)) {
      message = where + "bad time \"" + ms + "\": milliseconds, 1.." +
                std::to_string(kMaxPatternMs);
      return false;
    }
    if (!extra.empty()) {
      message = where + "unexpected \"" + extra + "\" after the time";
      return false;
    }
    if (plan.Cycle.size() >= kMaxPatternSteps) {
      message = where + "more than " + std::to_string(kMaxPatternSteps) + " steps";
      return false;
    }
    // bits carries over between steps: from 00000000, "1xxxxxxx" then "x1xxxxxx" gives 11000000.
    for (int i = 0; i < kBitCount; ++i) {
      if (mask[i] != kKeep) bits[i] = mask[i];
    }
    // A step starts where the earlier holds end: holds of 100 and 50 start at 0 and 100, and the
    // plan ends at 150.
    plan.Cycle.push_back({at, bits});
    at += hold;
    if (at > kMaxPatternMs) {
      message = where + "the pattern would last more than a day";
      return false;
    }
  }
  if (plan.Cycle.empty()) {
    message = "no steps: each line is BITS and a time in ms, e.g. \"1xxxxxxx 100\"";
    return false;
  }
  plan.CycleMs = at;
  plan.EndMs = at;
  return true;
}

}  // namespace trelk::cli
