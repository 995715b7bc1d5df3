// The link thread's wake-up, on POSIX and (built into the Windows tests) on
// Windows alike.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>
#endif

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

#ifdef __linux__
// A field of the calling thread's line in the scheduler's table
// (/proc/thread-self/sched), -1 where the kernel shows no such field.
long long SchedField(const std::string& name) {
  std::ifstream in("/proc/thread-self/sched");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, name.size(), name) != 0 || line.size() == name.size() ||
        line[name.size()] != ' ') {
      continue;
    }
    return std::stoll(line.substr(line.find(':') + 1));
  }
  return -1;
}

// A link thread asks for the kernel's shortest slice (100 µs) and keeps the
// nice value it was started with (an operator's `nice trelk-check`). A
// kernel without slices per thread (before 6.12) shows none: only the nice
// value is checked there.
TEST(PromptWakeUp, TheLinkThreadGetsTheShortestSliceAndKeepsItsNiceValue) {
  constexpr int kNice = 5;
  constexpr long long kShortestSliceNs = 100'000;
  long long before = 0, after = 0;
  bool asked = false;
  int nice = 0;
  std::thread link([&] {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNice);
    before = SchedField("se.slice");
    asked = trelk::AskPromptWakeUp();
    after = SchedField("se.slice");
    nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  });
  link.join();
  EXPECT_TRUE(asked);
  EXPECT_EQ(nice, kNice);
  if (before < 0) return;
  EXPECT_GT(before, kShortestSliceNs);
  EXPECT_EQ(after, kShortestSliceNs);
}
#endif

}  // namespace
