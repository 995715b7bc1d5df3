/*
 * Serves steady_clock in whole milliseconds through one shared, stateless instance, built on the
 * first call; C++ makes that initialization thread-safe.
 */
#include "Clock.h"

#include <chrono>

namespace trelk {

namespace {
class SteadyMsClock final : public MonotonicClock {
 public:
  int64_t NowMs() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
};
}  // namespace

const MonotonicClock& SteadyClock() {
  static const SteadyMsClock clock;
  return clock;
}

}  // namespace trelk
