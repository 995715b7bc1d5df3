#pragma once
// Runs a step that must not hang; if it has not returned within the bound,
// the test process ends at once with a message instead of waiting for the
// test runner's time-out.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Wait.h"

namespace trelk::test {

template <typename Fn>
void MustReturnWithin(int timeoutMs, const char* what, Fn step) {
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    if (!WaitUntil([&] { return done.load(); }, timeoutMs)) {
      std::fprintf(stderr, "hung: %s did not return within %d ms\n", what, timeoutMs);
      std::abort();
    }
  });
  step();
  done = true;
  watchdog.join();
}

}  // namespace trelk::test
