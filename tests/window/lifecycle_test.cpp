// The window's life with a simulated unit on COM1: building it starts the
// link, which opens the port and sends the all-off line; closing and
// destroying it sends nothing, does not hang while the unit floods the line,
// and frees the port.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SimUnit.h"
#include "ThreadCom.h"
#include "UnitMain.h"
#include "Wait.h"
#include "support/DeviceDir.h"
#include "support/TestApp.h"
#include "support/Watchdog.h"

namespace trelk {
namespace {

using sim::SimUnit;
using test::kGenerousMs;
using test::WaitUntil;

constexpr char kAllOff[] = "00000000\r\n";
constexpr int kUnitPeriodMs = 20;

class LifecycleTest : public ::testing::TestWithParam<SimUnit::Mode> {
 protected:
  void SetUp() override {
    test::TestApp();
    Unit.SetInputs("10000001");
    Unit.SetMode(GetParam());
    ASSERT_TRUE(Unit.Start(Devices.path(), 1, kUnitPeriodMs));
  }

  test::PrivateDeviceDir Devices;
  SimUnit Unit;
};

TEST_P(LifecycleTest, ClosingSendsNothingAndFreesThePort) {
  auto form = std::make_unique<TFormMain>();
  ASSERT_TRUE(test::ShowAndWait(*form));
  // The link opened COM1 on its own thread and sent the all-off line.
  ASSERT_TRUE(Unit.WaitForLines(1, kGenerousMs));
  EXPECT_EQ(Unit.ReceivedLines().front(), kAllOff);
  EXPECT_TRUE(WaitUntil([&] { return form->Com->IsPortOpen(); }));
  if (GetParam() != SimUnit::Mode::Silent) {
    // It is reading what the unit sends.
    EXPECT_TRUE(WaitUntil([&] { return form->Com->GetDi(0) && form->Com->GetDi(7); }));
  }

  Unit.ClearReceived();
  form->close();
  // Returns only once the link's thread has ended.
  test::MustReturnWithin(kGenerousMs, "destroying the window", [&] { form.reset(); });

  // A new link gets the port, so the old one let it go; its all-off line is
  // the first thing on the wire since the window closed.
  TCom next(false, 1);
  EXPECT_TRUE(WaitUntil([&] { return next.IsPortOpen(); }));
  ASSERT_TRUE(Unit.WaitForLines(1, kGenerousMs));
  EXPECT_EQ(Unit.Received(), kAllOff);
}

INSTANTIATE_TEST_SUITE_P(UnitModes, LifecycleTest,
                         ::testing::Values(SimUnit::Mode::Normal, SimUnit::Mode::Silent,
                                           SimUnit::Mode::Flood),
                         [](const auto& info) { return std::string(sim::ModeName(info.param)); });

}  // namespace
}  // namespace trelk
