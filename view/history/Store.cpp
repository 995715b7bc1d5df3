#include "Store.h"

#include <algorithm>

namespace trelk::history {

namespace {

// Appends a change of level (or state); a repeat of the present one is none.
// Events from two threads (a click on the window's, the lines on the
// link's) may carry times a few µs out of order: a change never goes back.
template <typename Change, typename Value>
void Append(std::vector<Change>& changes, int64_t atUs, Value value, Value Change::*field) {
  if (!changes.empty()) {
    if (changes.back().*field == value) return;
    atUs = std::max(atUs, changes.back().AtUs);
  }
  Change c;
  c.AtUs = atUs;
  c.*field = value;
  changes.push_back(c);
}

// Drops the changes before `oldestUs` but the last of them, which holds the
// level at that time. Only when they are at least half of the list, so the
// cost is spread over the appends.
template <typename Change>
void DropBefore(std::vector<Change>& changes, int64_t oldestUs) {
  const auto firstKept =
      std::upper_bound(changes.begin(), changes.end(), oldestUs,
                       [](int64_t t, const Change& c) { return t < c.AtUs; });
  if (firstKept == changes.begin()) return;
  const auto drop = std::prev(firstKept) - changes.begin();
  if (static_cast<size_t>(drop) * 2 < changes.size()) return;
  changes.erase(changes.begin(), changes.begin() + drop);
}

}  // namespace

Store::Store(size_t capacity, int64_t wallOffsetUs)
    : Capacity(std::max<size_t>(capacity, 1)), WallOffset(wallOffsetUs) {}

bool Store::Pull(const EventRing& ring) {
  // What the ring held when asked: a unit that floods cannot keep this going.
  const uint64_t until = ring.Added();
  if (until == Next) return false;
  std::vector<Event> batch;
  while (Next < until) {
    batch.clear();
    uint64_t missed = 0;
    Next = ring.CopySince(Next, batch, static_cast<size_t>(until - Next), missed);
    MissedCount += missed;
    for (const Event& e : batch) Add(e);
  }
  Trim();
  return true;
}

void Store::Add(const Event& e) {
  Held.push_back(e);
  WallOffset = e.Time.WallUs - e.Time.MonoUs;
  const int64_t at = e.Time.MonoUs;
  switch (e.Kind) {
    case EventKind::Edge:
      if (e.Channel < kBitCount) Append(InputChanges[e.Channel], at, e.Level, &LevelChange::Level);
      break;
    case EventKind::Output:
      for (int c = 0; c < kBitCount; ++c) {
        Append(OutputChanges[c], at, e.Bits[c] == kBitOn, &LevelChange::Level);
      }
      break;
    case EventKind::Line:
      Append(LineStates, at, e.State, &StateChange::State);
      // A normal line brings the inputs as they are now; what they did while
      // nothing came is not known.
      if (e.State == LineState::Normal) {
        for (int c = 0; c < kBitCount; ++c) {
          Append(InputChanges[c], at, e.Bits[c] == kBitOn, &LevelChange::Level);
        }
      }
      break;
  }
}

void Store::Trim() {
  if (Held.size() <= Capacity) return;
  const size_t drop = Held.size() - Capacity;
  Held.erase(Held.begin(), Held.begin() + static_cast<std::ptrdiff_t>(drop));
  MissedCount += drop;
  const int64_t oldest = Held.front().Time.MonoUs;
  for (auto& changes : InputChanges) DropBefore(changes, oldest);
  for (auto& changes : OutputChanges) DropBefore(changes, oldest);
  DropBefore(LineStates, oldest);
}

const std::vector<LevelChange>& Store::Changes(const Trace& trace) const {
  const int c = std::clamp(trace.Channel, 0, kBitCount - 1);
  return trace.Kind == TraceKind::Input ? InputChanges[c] : OutputChanges[c];
}

size_t Store::MemoryBytes() const {
  size_t bytes = Held.size() * sizeof(Event) + LineStates.capacity() * sizeof(StateChange);
  for (const auto& changes : InputChanges) bytes += changes.capacity() * sizeof(LevelChange);
  for (const auto& changes : OutputChanges) bytes += changes.capacity() * sizeof(LevelChange);
  return bytes;
}

}  // namespace trelk::history
