// The link when the far end misbehaves: hang-up, a port someone else holds,
// an alias that is not a terminal.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "support/LinkFixture.h"

namespace trelk::test {
namespace {

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST_F(LinkTest, UnitHangingUpReadsAsLinkDownWithoutSpinningAndAPickBringsItBack) {
  auto unit = StartUnit(1);
  unit->SetInputs("10000001");
  Com = std::make_unique<TCom>(false, 1);  // the real clock: silence must really pass
  ASSERT_TRUE(WaitOpen());
  ASSERT_TRUE(WaitUntil([&] { return Inputs() == "10000001"; }));

  unit->HangUp();
  ASSERT_TRUE(WaitUntil([&] { return Com->IsLinkDown(); }, 3000));
  EXPECT_EQ(Com->CurrentState(), kStateOpen) << "a failed read leaves the link open";

  // Every read now fails; each must still take its time-out, not return at once.
  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = ProcessCpuSeconds();
  WaitUntil([] { return false; }, 500);  // just let half a second pass
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  EXPECT_LT((ProcessCpuSeconds() - cpuStart) / wall, 0.25) << "the link thread spins";

  ASSERT_TRUE(unit->Replug());
  unit->SetInputs("01000010");
  Com->ChangePort(1);
  EXPECT_TRUE(WaitUntil([&] { return Com->IsPortOpen() && !Com->IsLinkDown() &&
                                     Inputs() == "01000010"; }));
}

TEST_F(LinkTest, PortHeldByAnotherProcessFailsTheOpen) {
  auto unit = StartUnit(1);
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(release[1]);  // else the read below never sees the end
    CCRsCom holder;
    const char ok = holder.Open(1, kBaudRate, kDataBits, kParityOff, kStopBitsOne, kFlowNone,
                                kReadIntervalMs, kTimeoutMultiplierMs,
                                kTimeoutConstantMs) == kOpenOk;
    (void)!write(ready[1], &ok, 1);
    char c;
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_TRUE(ok);

  StartLink(1);
  EXPECT_TRUE(WaitUntil([&] { return Com->CurrentState() == kStateFailed; }));
  EXPECT_FALSE(Com->IsPortOpen());

  close(release[1]);  // the holder lets go; a new pick succeeds
  waitpid(child, nullptr, 0);
  Com->ChangePort(1);
  EXPECT_TRUE(WaitOpen());
  for (int fd : {ready[0], ready[1], release[0]}) close(fd);
}

TEST_F(LinkTest, AliasToSomethingThatIsNoTerminalFailsAndTheNextPickWorks) {
  const std::string file = Dir.path() + "/not-a-port";
  std::ofstream(file) << "x";
  ASSERT_EQ(symlink(file.c_str(), (Dir.path() + "/COM4").c_str()), 0);
  auto unit = StartUnit(5);

  StartLink(4);
  ASSERT_TRUE(WaitUntil([&] { return Com->CurrentState() == kStateFailed; }));
  Com->ChangePort(5);
  ASSERT_TRUE(WaitOpen());
  EXPECT_TRUE(unit->WaitForLines(1, kGenerousMs));
}

}  // namespace
}  // namespace trelk::test
