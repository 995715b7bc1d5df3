// When the simulated unit sends on its own: on the beat of its period, at
// once in a flood, never while silent, and without a burst after it fell
// behind (a test that stalls the unit must not get the missed lines at once).

#include <gtest/gtest.h>

#include <vector>

#include "SendTimer.h"

namespace trelk::sim {
namespace {

constexpr int64_t kPeriod = 200'000;
constexpr int64_t kBound = 100'000;

TEST(SendTimerTest, SendsOnTheBeatAndNeverInABurst) {
  struct Step {
    int64_t NowUs;
    bool Fires;
    int64_t WaitUs;  // after the step
  };
  // Started at 0: the first line at once, then every period.
  const std::vector<Step> steps = {
      {0, true, kBound},                  // the next one at 200 ms, the wait bounded
      {150'000, false, 50'000},           // not yet: sleep to the beat
      {200'000, true, kBound},
      {400'050, true, kBound},            // a little late: the beat stays at 600 ms
      {550'000, false, 50'000},
      // Stalled past three beats: one line now, the next a period later.
      {1'300'000, true, kBound},
      {1'300'001, false, kBound},
      {1'499'999, false, 1},
      {1'500'000, true, kBound},
  };
  SendTimer timer;
  timer.Start(0);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.NowUs);
    EXPECT_EQ(timer.Fire(s.NowUs, Mode::Normal, kPeriod), s.Fires);
    EXPECT_EQ(timer.WaitUs(s.NowUs, Mode::Normal, false, kBound), s.WaitUs);
  }
}

TEST(SendTimerTest, ModesAndPeriodChanges) {
  SendTimer timer;
  timer.Start(0);
  // Silent: nothing is due, the wait is the idle bound.
  EXPECT_FALSE(timer.Fire(0, Mode::Silent, kPeriod));
  EXPECT_EQ(timer.WaitUs(0, Mode::Silent, false, kBound), kBound);
  // Flood: every pass, and no sleep while the pty has taken the last batch.
  EXPECT_TRUE(timer.Fire(0, Mode::Flood, kPeriod));
  EXPECT_TRUE(timer.Fire(1, Mode::Flood, kPeriod));
  EXPECT_EQ(timer.WaitUs(1, Mode::Flood, false, kBound), 0);
  EXPECT_EQ(timer.WaitUs(1, Mode::Flood, true, kBound), kBound);

  // A new period counts from the last timed send, not from the old beat.
  timer.Start(0);
  EXPECT_TRUE(timer.Fire(10'000, Mode::Normal, kPeriod));
  timer.PeriodChanged(50'000);
  EXPECT_FALSE(timer.Fire(59'999, Mode::Normal, 50'000));
  EXPECT_TRUE(timer.Fire(60'000, Mode::Normal, 50'000));
  // Plugged in again: talks at once.
  timer.DueNow(70'000);
  EXPECT_TRUE(timer.Fire(70'000, Mode::Normal, 50'000));
}

}  // namespace
}  // namespace trelk::sim
