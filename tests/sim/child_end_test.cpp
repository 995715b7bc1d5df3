// A child of the kit ends with the test that started it, however the test
// ends: a simulated unit or a link left running by a test that a time-out
// killed holds its pty and its alias, and a link among them takes the next
// pty given that number, which is another test's.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Child.h"
#include "TempDir.h"
#include "Wait.h"

namespace {

using trelk::test::kGenerousMs;
using trelk::test::WaitUntil;

// Set in the copy of this test that plays the test to be killed: the
// descriptor it reports its unit's pid on.
constexpr char kStarterFdVar[] = "TRELK_CHILD_END_FD";

// The copy: starts a unit, reports its pid once the unit's alias is there,
// then waits to be killed (for a bounded while, should nobody kill it).
void PlayTheKilledTest(int reportFd) {
  trelk::test::TempDir dir;
  trelk::test::Child sim;
  ASSERT_TRUE(sim.Start({TRELK_UNIT_SIM, "--dir", dir.path(), "--com", "1"}, {}));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dir.path() + "/COM1"); }));
  const pid_t pid = sim.Pid();
  ASSERT_EQ(write(reportFd, &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  (void)WaitUntil([] { return false; }, 10 * kGenerousMs);
}

TEST(ChildEndTest, AUnitStartedByATestThatIsKilledEndsWithIt) {
  if (const char* fd = std::getenv(kStarterFdVar)) return PlayTheKilledTest(std::atoi(fd));

  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  trelk::test::ChildStreams streams;
  streams.PassFd = report[1];
  trelk::test::Child starter;
  const bool started = starter.Start(
      {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=ChildEndTest.AUnitStartedByATestThatIsKilledEndsWithIt"},
      {{kStarterFdVar, "3"}}, streams);
  close(report[1]);
  ASSERT_TRUE(started);
  pollfd p{report[0], POLLIN, 0};
  pid_t unit = -1;
  const bool reported = poll(&p, 1, 2 * kGenerousMs) == 1 &&
                        read(report[0], &unit, sizeof unit) == static_cast<ssize_t>(sizeof unit);
  close(report[0]);
  ASSERT_TRUE(reported) << "the copy started no unit";
  // Readable once the unit has ended, whoever reaps it.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, unit, 0));
  ASSERT_GE(ended, 0) << "no unit " << unit;

  starter.Kill(SIGKILL);  // as ctest ends a test past its time-out
  pollfd e{ended, POLLIN, 0};
  const bool gone = poll(&e, 1, kGenerousMs) == 1;
  if (!gone) kill(unit, SIGKILL);
  close(ended);
  EXPECT_TRUE(gone) << "the unit outlived the test that started it";
}

}  // namespace
