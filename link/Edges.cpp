/*
 * Turns pairs of input lines into edges, stretches of the record into level changes, and level
 * changes into figures for one channel. InputChanges and OutputChanges keep the order of the
 * events, so events sorted by time give the sorted list that StatsOf walks in one pass.
 */
#include "Edges.h"

#include <algorithm>

namespace trelk {

namespace {

void AddChange(std::vector<LevelChange>& changes, int64_t atUs, bool level) {
  // The first change is kept whatever its level, as the level before it is not known here; StatsOf
  // skips it if it repeats the start level.
  if (!changes.empty() && changes.back().Level == level) return;
  changes.push_back({atUs, level});
}
}  // namespace

EdgeList ExtractEdges(const BitLine& before, const BitLine& after) {
  EdgeList list;
  for (int i = 0; i < kBitCount; ++i) {
    if (before[i] != after[i]) {
      list.Items[list.Count++] = {static_cast<uint8_t>(i), after[i] == kBitOn};
    }
  }
  return list;
}

// Example: start low, span 0 to 100, rise at 10, fall at 30, rise at 70 gives 3 edges, OnUs 20 +
// 30 = 50, ShortestHighUs 20 and ShortestLowUs 40. The stretches cut by the span's ends set no
// shortest pulse.
ChannelStats StatsOf(bool startLevel, const std::vector<LevelChange>& changes, int64_t fromUs,
                     int64_t toUs) {
  ChannelStats stats;
  if (toUs < fromUs) return stats;
  bool level = startLevel;
  int64_t since = fromUs;     // when the present level began, clipped to the span
  bool sinceIsEdge = false;   // the present level began with an edge in the span
  const auto keepShortest = [](int64_t& shortest, int64_t length) {
    // kNoPulse is -1, below any real length, so without its own test no pulse would ever replace
    // it.
    if (shortest == kNoPulse || length < shortest) shortest = length;
  };
  for (const LevelChange& change : changes) {
    if (change.AtUs < fromUs) {
      level = change.Level;
      continue;
    }
    if (change.AtUs > toUs) break;
    if (change.Level == level) continue;
    const int64_t length = change.AtUs - since;
    if (level) stats.OnUs += length;
    if (sinceIsEdge) keepShortest(level ? stats.ShortestHighUs : stats.ShortestLowUs, length);
    ++stats.Edges;
    level = change.Level;
    since = change.AtUs;
    sinceIsEdge = true;
  }
  if (level) stats.OnUs += toUs - since;
  return stats;
}

std::vector<LevelChange> InputChanges(const std::vector<Event>& events, int channel) {
  std::vector<LevelChange> changes;
  for (const Event& e : events) {
    if (e.Kind == EventKind::Edge && e.Channel == channel) {
      AddChange(changes, e.Time.MonoUs, e.Level);
    } else if (e.Kind == EventKind::Line && e.State == LineState::Normal) {
      AddChange(changes, e.Time.MonoUs, e.Bits[channel] == kBitOn);
    }
  }
  return changes;
}

std::vector<LevelChange> OutputChanges(const std::vector<Event>& events, int channel) {
  std::vector<LevelChange> changes;
  for (const Event& e : events) {
    if (e.Kind == EventKind::Output) AddChange(changes, e.Time.MonoUs, e.Bits[channel] == kBitOn);
  }
  return changes;
}

}  // namespace trelk
