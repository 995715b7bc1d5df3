#pragma once
// The edges a unit has not handed to the broker yet: while the broker is away
// (or stops taking messages) they wait here, at most Capacity of them; the
// oldest go first when more come, and are counted. Pure; one thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace trelk::line {

// Some 17 minutes of a unit changing ten inputs a second; about 1 MB.
inline constexpr size_t kEdgeQueueCapacity = 10'000;

class EdgeQueue {
 public:
  explicit EdgeQueue(size_t capacity = kEdgeQueueCapacity) : Capacity(capacity ? capacity : 1) {}

  void Push(std::string payload) {
    if (Items.size() == Capacity) {
      Items.pop_front();
      ++DroppedCount;
    }
    Items.push_back(std::move(payload));
  }
  bool Empty() const { return Items.empty(); }
  size_t Size() const { return Items.size(); }
  const std::string& Front() const { return Items.front(); }
  void Pop() { Items.pop_front(); }
  // Edges dropped since the start.
  uint64_t Dropped() const { return DroppedCount; }

 private:
  size_t Capacity;
  std::deque<std::string> Items;
  uint64_t DroppedCount = 0;
};

}  // namespace trelk::line
