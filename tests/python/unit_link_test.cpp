// The module's link without Python: the open after a failed attempt, waits
// that a signal's byte ends, and what the unit gets last. Under the leak
// check too, which the Python tests cannot have (the interpreter's frames
// are in every allocation there).

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PortNaming.h"
#include "SimUnit.h"
#include "TempDir.h"
#include "UnitLink.h"
#include "Wait.h"

namespace trelk::unit {
namespace {

constexpr int kCom = 4;
constexpr int64_t kGenerousUs = int64_t{test::kGenerousMs} * 1000;

class UnitLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Dir.path().empty());
    SetSerialDeviceDir(Dir.path().c_str());
    ASSERT_TRUE(Sim.Start(Dir.path(), kCom, 20));
  }
  void TearDown() override {
    Sim.Stop();
    SetSerialDeviceDir("/dev");
  }
  test::TempDir Dir;
  sim::SimUnit Sim;
};

// A unit plugged in after the link's first attempt failed: the failure is
// over once the port opens, so the open waits for the first line instead of
// telling the old failure (which has no reason left to tell). A silent one
// is told as silent.
TEST_F(UnitLinkTest, AnOpenAfterAFailedAttemptWaitsForTheFirstLine) {
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "sending");
    Sim.SetMode(silent ? sim::Mode::Silent : sim::Mode::Normal);
    ASSERT_TRUE(Sim.Unplug());
    UnitLink link(Target{kCom, ""});
    ASSERT_TRUE(test::WaitUntil([&] {
      const LineNow now = link.Now();
      return now.Stated && now.State == LineState::Failed;
    }));
    ASSERT_TRUE(Sim.Plug());
    EXPECT_EQ(link.WaitOpen(kGenerousUs, -1, nullptr), silent ? RunEnd::NoLine : RunEnd::Done);
    const LineState then = silent ? LineState::Down : LineState::Normal;
    EXPECT_TRUE(test::WaitUntil([&] {
      const LineNow now = link.Now();
      return now.Stated && now.State == then;
    }));
  }
}

// A byte on the signal descriptor ends a wait once the caller confirms;
// one it does not confirm (a handler that only looked) lets it wait on.
TEST_F(UnitLinkTest, ASignalsByteEndsTheWaitWhenConfirmed) {
  UnitLink link(Target{kCom, ""});
  ASSERT_EQ(link.WaitOpen(kGenerousUs, -1, nullptr), RunEnd::Done);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  std::atomic<int> asked{0};
  const Interrupted second = [&] { return asked.fetch_add(1) == 1; };
  std::thread signaller([&] {
    for (int k = 0; k < 2; ++k) {
      test::WaitUntil([&] { return asked.load() == k; });
      ASSERT_EQ(write(fds[1], "x", 1), 1);
      test::WaitUntil([&] { return asked.load() > k; });
    }
  });
  const Check never = [](const LineNow&) { return Verdict::No; };
  LineNow at;
  const int64_t start = MonoNowUs();
  EXPECT_EQ(link.Wait(never, start + 600 * kGenerousUs, FailOn::AnyDown, fds[0], second, at),
            WaitEnd::Signal);
  EXPECT_EQ(asked.load(), 2);
  signaller.join();
  close(fds[0]);
  close(fds[1]);
}

// The close leaves every output off, in a line the unit gets whole.
TEST_F(UnitLinkTest, TheCloseLeavesEveryOutputOff) {
  UnitLink link(Target{kCom, ""});
  ASSERT_EQ(link.WaitOpen(kGenerousUs, -1, nullptr), RunEnd::Done);
  BitLine on;
  on.fill(kBitOn);
  ASSERT_TRUE(link.SetOutputs(on));
  link.Close();
  EXPECT_FALSE(link.SetOutputs(on));
  ASSERT_TRUE(Sim.WaitForLines(3, test::kGenerousMs));
  const std::vector<std::string> got = Sim.ReceivedLines();
  EXPECT_EQ(got.back(), "00000000\r\n");
  EXPECT_EQ(got.size(), 3u);
}

}  // namespace
}  // namespace trelk::unit
