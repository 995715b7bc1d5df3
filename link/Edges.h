#pragma once
// Pure functions over input lines and level changes: which channels changed
// between two lines, and what a channel did over a span (edges, the shortest
// whole pulses, the time it was on). No clock, no port: tested as tables.

#include <array>
#include <cstdint>
#include <vector>

#include "Event.h"

namespace trelk {

struct ChannelEdge {
  uint8_t Channel = 0;  // 0..kBitCount-1
  bool Level = false;   // after the edge
  bool operator==(const ChannelEdge&) const = default;
};

// At most one edge per channel between two lines, in channel order.
struct EdgeList {
  std::array<ChannelEdge, kBitCount> Items{};
  int Count = 0;
};

// The channels whose character differs between two valid lines.
EdgeList ExtractEdges(const BitLine& before, const BitLine& after);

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

// A channel's level changes in a stretch of the record: its edges, and the
// inputs that a normal line brings back (the level may have changed while
// the line was down). Input channels only; `channel` is 0-based.
std::vector<LevelChange> InputChanges(const std::vector<Event>& events, int channel);
// The same for an output channel, from the output lines sent.
std::vector<LevelChange> OutputChanges(const std::vector<Event>& events, int channel);

}  // namespace trelk
