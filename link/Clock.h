#pragma once
// Monotonic millisecond clock, injectable so tests can move time by hand.

#include <cstdint>

namespace trelk {

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual int64_t NowMs() const = 0;
};

// std::chrono::steady_clock in milliseconds: immune to wall-clock changes.
const MonotonicClock& SteadyClock();

}  // namespace trelk
