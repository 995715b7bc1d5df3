#pragma once
// The link's clock, noting to the nanosecond when a thread other than the
// bench's last took the time: the link stamps an accepted line and copies its
// bits into DiBits right after, so that moment is when GetDi starts to show
// the line. Nobody has to spin on GetDi (and take a core from the link) to
// see it.

#include <atomic>
#include <cstdint>
#include <thread>

#include "Clock.h"

namespace trelk::bench {

int64_t SteadyNowNs();

class StampClock final : public MonotonicClock {
 public:
  explicit StampClock(std::thread::id bench) : Bench(bench) {}
  int64_t NowMs() const override;
  int64_t LastStampNs() const { return LastNs.load(); }

 private:
  std::thread::id Bench;
  mutable std::atomic<int64_t> LastNs{0};
};

}  // namespace trelk::bench
