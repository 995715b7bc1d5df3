/*
 * Stores a nanosecond stamp for calls off the bench's thread before returning the milliseconds, so
 * LastStampNs is current when the caller goes on.
 */
#include "StampClock.h"

#include <chrono>

namespace trelk::bench {

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t StampClock::NowMs() const {
  if (std::this_thread::get_id() != Bench) LastNs.store(SteadyNowNs());
  return SteadyClock().NowMs();
}

}  // namespace trelk::bench
