#include "Levels.h"

namespace trelk::history {

ChannelStats StatsOf(bool startLevel, const std::vector<LevelChange>& changes, int64_t fromUs,
                     int64_t toUs) {
  ChannelStats stats;
  if (toUs < fromUs) return stats;
  bool level = startLevel;
  int64_t since = fromUs;     // when the present level began, clipped to the span
  bool sinceIsEdge = false;   // the present level began with an edge in the span
  const auto keepShortest = [](int64_t& shortest, int64_t length) {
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

}  // namespace trelk::history
