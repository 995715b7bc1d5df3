// The link thread's wake-up, on POSIX and (built into the Windows tests) on
// Windows alike.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Wake.h"

namespace {

using trelk::LinkWake;
using Clock = std::chrono::steady_clock;

constexpr int64_t kShortMs = 50;
constexpr int64_t kGenerousMs = 5000;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(LinkWake, SignalIsKeptUntilTakenOnce) {
  LinkWake wake;
  ASSERT_TRUE(wake.Valid());
  wake.Signal();
  wake.Signal();  // two signals before the wait are one wake-up
  EXPECT_TRUE(wake.Wait(kGenerousMs));
  EXPECT_FALSE(wake.Wait(0));
}

TEST(LinkWake, ClearDropsAPendingSignal) {
  LinkWake wake;
  wake.Signal();
  wake.Clear();
  EXPECT_FALSE(wake.Wait(0));
  wake.Clear();  // clearing an unsignalled wake is harmless
  EXPECT_FALSE(wake.Wait(0));
}

TEST(LinkWake, TimeOutNeverEndsEarly) {
  LinkWake wake;
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(wake.Wait(kShortMs));
  EXPECT_GE(MsSince(start), kShortMs);
}

TEST(LinkWake, SignalFromAnotherThreadEndsAnEndlessWait) {
  LinkWake wake;
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kShortMs));
    wake.Signal();
  });
  EXPECT_TRUE(wake.Wait(-1));
  other.join();
}

}  // namespace
