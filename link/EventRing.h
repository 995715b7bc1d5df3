#pragma once
// The record's bounded store: the last Capacity events, oldest dropped and
// counted. Its memory is reserved when it is made (Capacity * sizeof(Event))
// and never grows past that; the system gives it pages only as events fill
// them, so a steady unit's record costs next to nothing. Any thread may add (the link thread, and the window's
// thread for a click); readers copy out a bounded batch at a time, so the
// short lock is never held for long, and never across I/O.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Event.h"
#include "Wake.h"

namespace trelk {

// 100,000 events of 32 bytes: 3.2 MB, held from the start. A unit whose
// eight inputs all chatter on every line (a line each 10.4 ms) fills it in
// 2 minutes; a unit changing a few inputs a second, in hours.
constexpr size_t kEventRingCapacity = 100'000;
// Readers take at most this many events per lock: about 160 KB of copying.
constexpr size_t kEventReadBatch = 4096;

class EventRing {
 public:
  explicit EventRing(size_t capacity = kEventRingCapacity);
  EventRing(const EventRing&) = delete;
  EventRing& operator=(const EventRing&) = delete;

  void Add(const Event& event);

  // Events are numbered from 0 in the order added. Copies those numbered
  // from `from` on, at most `max` (and at most kEventReadBatch), appending
  // to `out`. Returns the number to ask for next; `missed` counts the events
  // from `from` on that were already dropped.
  uint64_t CopySince(uint64_t from, std::vector<Event>& out, size_t max, uint64_t& missed) const;
  // Everything held, oldest first, in batches.
  std::vector<Event> CopyAll() const;

  uint64_t Added() const { return Total.load(std::memory_order_acquire); }

  // For a reader on another thread that sleeps until something is added
  // (the line's publisher): after the first call, an Add signals the
  // returned handle, at most once until the reader calls TakeAddedSignal,
  // so a chattering unit costs the link thread one signal per reader wake,
  // not one per event. The handle lives as long as the ring.
  WakeHandle AddedSignal() const;
  // Clears the signal; call before copying, so an Add after the copy
  // signals again.
  void TakeAddedSignal() const;
  uint64_t Dropped() const;
  size_t Capacity() const { return Size; }
  size_t MemoryBytes() const { return Size * sizeof(Event); }

 private:
  struct Free {
    void operator()(Event* slots) const;
  };
  mutable std::mutex Lock;
  const size_t Size;
  // Zeroed memory, as calloc gives it: an all-zero Event is a valid one.
  std::unique_ptr<Event[], Free> Slots;  // guarded by Lock
  std::atomic<uint64_t> Total{0};  // written under Lock, read anywhere
  mutable std::unique_ptr<LinkWake> AddedWake;  // made once under Lock, then only read
  mutable std::atomic<bool> Watched{false};     // AddedWake exists
  mutable std::atomic<bool> SignalPending{false};
};

}  // namespace trelk
