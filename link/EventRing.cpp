#include "EventRing.h"

#include <algorithm>
#include <cstdlib>
#include <type_traits>

namespace trelk {

static_assert(std::is_trivially_copyable_v<Event> && std::is_aggregate_v<Event>,
              "the ring's slots are zeroed memory that events are copied into");

void EventRing::Free::operator()(Event* slots) const { std::free(slots); }

EventRing::EventRing(size_t capacity)
    : Size(std::max<size_t>(capacity, 1)),
      Slots(static_cast<Event*>(std::calloc(Size, sizeof(Event)))) {
  // As a failed new would end the program: 3.2 MB not to be had means the
  // machine is out of memory.
  if (!Slots) std::abort();
}

void EventRing::Add(const Event& event) {
  std::lock_guard lock(Lock);
  const uint64_t n = Total.load(std::memory_order_relaxed);
  Slots[n % Size] = event;
  Total.store(n + 1, std::memory_order_release);
  if (Watched.load(std::memory_order_acquire) && !SignalPending.exchange(true)) AddedWake->Signal();
}

WakeHandle EventRing::AddedSignal() const {
  std::lock_guard lock(Lock);
  if (!AddedWake) {
    AddedWake = std::make_unique<LinkWake>();
    Watched.store(true, std::memory_order_release);
  }
  return AddedWake->Native();
}

void EventRing::TakeAddedSignal() const {
  if (!Watched.load(std::memory_order_acquire)) return;
  // In this order: an Add between the two finds the signal pending and
  // adds no second one, and the copy that follows sees its event.
  AddedWake->Clear();
  SignalPending.store(false);
}

uint64_t EventRing::Dropped() const {
  const uint64_t total = Added();
  return total > Size ? total - Size : 0;
}

uint64_t EventRing::CopySince(uint64_t from, std::vector<Event>& out, size_t max,
                              uint64_t& missed) const {
  std::lock_guard lock(Lock);
  const uint64_t total = Total.load(std::memory_order_relaxed);
  const uint64_t oldest = total > Size ? total - Size : 0;
  missed = from < oldest ? oldest - from : 0;
  uint64_t n = std::max(from, oldest);
  const uint64_t end = std::min<uint64_t>(total, n + std::min(max, kEventReadBatch));
  out.reserve(out.size() + static_cast<size_t>(end - n));
  for (; n < end; ++n) out.push_back(Slots[n % Size]);
  return n;
}

std::vector<Event> EventRing::CopyAll() const {
  std::vector<Event> out;
  // What was there when asked: a unit that floods cannot keep this going.
  const uint64_t until = Added();
  uint64_t next = 0;
  while (next < until) {
    uint64_t missed = 0;
    next = CopySince(next, out, static_cast<size_t>(until - next), missed);
  }
  return out;
}

}  // namespace trelk
