#pragma once
// The history window's copy of the record, on the window's thread: it takes
// what the link added to the ring through the ring's own bounded, locked
// read (never touching the link's state) and keeps each channel's level
// changes and the line state's, ready for the chart. Pulled only while the
// window is shown: a hidden window copies nothing and catches up when shown.

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "Chart.h"
#include "Event.h"
#include "EventRing.h"

namespace trelk::history {

class Store {
 public:
  // Holds at most `capacity` events, as many as the ring. wallOffsetUs: the
  // wall clock minus the steady clock now, for the axis until events come.
  explicit Store(size_t capacity = kEventRingCapacity, int64_t wallOffsetUs = 0);

  // Takes everything the ring added since the last pull. Returns whether
  // anything came.
  bool Pull(const EventRing& ring);

  const std::vector<LevelChange>& Changes(const Trace& trace) const;
  const std::vector<StateChange>& States() const { return LineStates; }
  // The events held, oldest first (for export).
  const std::deque<Event>& Events() const { return Held; }
  // Events that left the ring before this store took them, and those it
  // let go itself to stay within its capacity.
  uint64_t Missed() const { return MissedCount; }
  // µs on the wall clock minus µs on the steady clock, from the latest
  // event (before any, as made): the axis's times of day.
  int64_t WallOffsetUs() const { return WallOffset; }
  // The steady time of the newest event, or 0.
  int64_t LatestUs() const { return Held.empty() ? 0 : Held.back().Time.MonoUs; }
  size_t MemoryBytes() const;

 private:
  void Add(const Event& e);
  void Trim();

  size_t Capacity;
  uint64_t Next = 0;  // the ring's number of the next event to take
  uint64_t MissedCount = 0;
  int64_t WallOffset = 0;
  std::deque<Event> Held;
  std::array<std::vector<LevelChange>, kBitCount> InputChanges;
  std::array<std::vector<LevelChange>, kBitCount> OutputChanges;
  std::vector<StateChange> LineStates;
};

}  // namespace trelk::history
