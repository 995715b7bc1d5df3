#pragma once
// The window end to end: a simulated unit on a pseudo-terminal published as
// COM1 in a private directory, and the main window whose link finds it there.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>
#include <memory>
#include <string>

#include "SimUnit.h"
#include "ThreadCom.h"
#include "UnitMain.h"
#include "Wait.h"
#include "support/DeviceDir.h"
#include "support/Operator.h"
#include "support/TestApp.h"

namespace trelk::test {

inline constexpr char kAllOffLine[] = "00000000\r\n";
// The unit sends its inputs well within the silence limit.
inline constexpr int kUnitPeriodMs = 20;

class UnitWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApp(); }

  // The unit on COM<comNo> with these inputs, sending every kUnitPeriodMs.
  void StartUnit(sim::SimUnit& unit, const std::string& inputs, int comNo = 1) {
    unit.SetInputs(inputs);
    ASSERT_TRUE(unit.Start(Devices.path(), comNo, kUnitPeriodMs));
  }

  // Builds and shows the window and waits for "正常" under the first model;
  // the unit has received the all-off line of the opening.
  void ShowNormal() {
    Form = std::make_unique<TFormMain>();
    ASSERT_TRUE(ShowAndWait(*Form));
    ASSERT_TRUE(PumpUntil([&] { return ShownPanel(*Form) == NormalLook(); }))
        << testing::PrintToString(ShownPanel(*Form));
    ASSERT_TRUE(Unit.WaitForLines(1, kGenerousMs));
    ASSERT_EQ(Unit.ReceivedLines().front(), kAllOffLine);
  }

  // Runs the event loop until the timer has ticked `ticks` more times; the
  // handler of the last of them has run by then.
  bool PumpTicks(int ticks) {
    QSignalSpy spy(Form->TimerCom, &QTimer::timeout);
    return PumpUntil([&] { return spy.count() >= ticks; });
  }

  // Declared in the order they are needed; the window goes first.
  PrivateDeviceDir Devices;
  sim::SimUnit Unit;
  std::unique_ptr<TFormMain> Form;
};

}  // namespace trelk::test
