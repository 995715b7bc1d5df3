#pragma once
// A channel's level over time as the history window keeps it, and what the
// channel did over a span (edges, the shortest whole pulses, the time it was
// on): the counters under each trace. Pure, tested as tables.

#include <cstdint>
#include <vector>

namespace trelk::history {

// One channel's level from a time on.
struct LevelChange {
  int64_t AtUs = 0;
  bool Level = false;
  bool operator==(const LevelChange&) const = default;
};

constexpr int64_t kNoPulse = -1;

struct ChannelStats {
  uint64_t Edges = 0;                 // changes of level inside the span
  int64_t ShortestHighUs = kNoPulse;  // shortest high between a rise and a fall
  int64_t ShortestLowUs = kNoPulse;   // shortest low between a fall and a rise
  int64_t OnUs = 0;                   // time high inside the span
  bool operator==(const ChannelStats&) const = default;
};

// What a channel did over [fromUs, toUs]: its level at fromUs is startLevel,
// then each change in `changes` (sorted by time; those outside the span and
// those that repeat the level are no edges). A pulse counts only when both
// of its edges are inside the span.
ChannelStats StatsOf(bool startLevel, const std::vector<LevelChange>& changes, int64_t fromUs,
                     int64_t toUs);

}  // namespace trelk::history
