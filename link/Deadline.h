#pragma once
// The point on the monotonic clock by which a wait of the port or of the
// link ends. Wall-clock changes never move it; a signal never stretches it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace trelk {

using Deadline = std::chrono::steady_clock::time_point;
// A wait with this deadline ends only by its event.
constexpr Deadline kNoDeadline = Deadline::max();

// Far beyond any time-out the link asks for, and still without overflow in
// the clock's nanoseconds.
constexpr uint64_t kLongestWaitMs = uint64_t{1} << 40;

inline Deadline Now() { return std::chrono::steady_clock::now(); }

inline Deadline AfterMs(Deadline from, uint64_t ms) {
  return from + std::chrono::milliseconds(std::min(ms, kLongestWaitMs));
}

// When a read or write of `count` bytes started at `start` times out:
// constantMs plus multiplierMs a byte, as the port's time-outs say.
inline Deadline IoDeadline(Deadline start, int32_t count, uint32_t multiplierMs,
                           uint32_t constantMs) {
  const uint64_t bytes = count > 0 ? static_cast<uint64_t>(count) : 0;
  return AfterMs(start, bytes * multiplierMs + constantMs);
}

// Sleeps until `until`, whatever signals come meanwhile.
inline void SleepUntil(Deadline until) { std::this_thread::sleep_until(until); }

}  // namespace trelk
