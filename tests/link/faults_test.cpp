// The link when the far end misbehaves: hang-up, a port someone else holds,
// an alias that is not a terminal.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "CpuTime.h"
#include "PortHolder.h"
#include "support/LinkFixture.h"

namespace trelk::test {
namespace {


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
  // A sampling window for the CPU figure, not a wait for an event.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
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
  PortHolder holder;
  ASSERT_TRUE(holder.Hold(1));

  StartLink(1);
  EXPECT_TRUE(WaitUntil([&] { return Com->CurrentState() == kStateFailed; }));
  EXPECT_FALSE(Com->IsPortOpen());

  holder.Release();  // a new pick succeeds
  Com->ChangePort(1);
  EXPECT_TRUE(WaitOpen());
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
