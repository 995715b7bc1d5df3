// The window under faults and bad input from the unit: a unit that hangs up,
// a port someone else holds, an alias that is no terminal, a unit that sends
// rubbish or never pauses.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QSignalSpy>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <set>
#include <string>

#include "CpuTime.h"
#include "PortHolder.h"
#include "support/UnitWindow.h"

namespace trelk {
namespace {

using test::PortHolder;
using test::ProcessCpuSeconds;

using sim::SimUnit;
using test::InputLamps;
using test::kAllGrey;
using test::kGenerousMs;
using test::LinkDownLook;
using test::NormalLook;
using test::OutputLamps;
using test::Pick;
using test::PortFailureLook;
using test::PumpUntil;
using test::ShownPanel;
using test::ShowAndWait;


// Lamps letters for a bit line under the input-only model: 'L' on, 'G' off.
std::string LampsFor(const std::string& bits) {
  std::string lamps;
  for (char b : bits) lamps += b == '1' ? 'L' : 'G';
  return lamps;
}

class FaultsTest : public test::UnitWindowTest {
 protected:
  void ShowWindow() {
    Form = std::make_unique<TFormMain>();
    ASSERT_TRUE(ShowAndWait(*Form));
  }
};

TEST_F(FaultsTest, UnitHangingUpShowsLinkDownWithoutSpinningAndAPickBringsItBack) {
  StartUnit(Unit, "10000000");
  ShowNormal();
  ASSERT_TRUE(PumpUntil([&] { return InputLamps(*Form) == "LGGGGGGG"; }));

  Unit.HangUp();
  const auto hungUp = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] { return ShownPanel(*Form) == LinkDownLook(); }))
      << testing::PrintToString(ShownPanel(*Form));
  EXPECT_GE(std::chrono::steady_clock::now() - hungUp, std::chrono::milliseconds(900))
      << "link down is judged on the silence limit, not on the hang-up itself";
  EXPECT_EQ(InputLamps(*Form), kAllGrey);
  EXPECT_EQ(OutputLamps(*Form), kAllGrey);

  // Every read fails now; the whole process must stay nearly idle meanwhile.
  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = ProcessCpuSeconds();
  ASSERT_TRUE(PumpTicks(5));
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  EXPECT_LT((ProcessCpuSeconds() - cpuStart) / wall, 0.25) << "something spins";
  EXPECT_EQ(ShownPanel(*Form), LinkDownLook());

  ASSERT_TRUE(Unit.Replug());
  Pick(Form->ComboBoxPort, 0);
  EXPECT_TRUE(PumpUntil([&] { return ShownPanel(*Form) == NormalLook(); }))
      << testing::PrintToString(ShownPanel(*Form));
  EXPECT_TRUE(PumpUntil([&] { return InputLamps(*Form) == "LGGGGGGG"; }));
}

TEST_F(FaultsTest, PortHeldByAnotherProcessShowsPortFailureUntilPickedAgainAfterRelease) {
  StartUnit(Unit, "00000001");
  PortHolder holder;
  ASSERT_TRUE(holder.Hold(1));

  ShowWindow();
  ASSERT_TRUE(PumpUntil([&] { return Form->Com->CurrentState() == kStateFailed; }));
  ASSERT_TRUE(PumpTicks(1));
  EXPECT_EQ(ShownPanel(*Form), PortFailureLook());

  holder.Release();
  Pick(Form->ComboBoxPort, 0);
  EXPECT_TRUE(PumpUntil([&] { return ShownPanel(*Form) == NormalLook(); }));
  EXPECT_TRUE(PumpUntil([&] { return InputLamps(*Form) == "GGGGGGGL"; }));
}

TEST_F(FaultsTest, AliasToSomethingThatIsNoTerminalShowsPortFailureAndTheNextPickWorks) {
  const std::string file = Devices.path() + "/plain-file";
  std::ofstream(file) << "not a port";
  ASSERT_EQ(symlink(file.c_str(), (Devices.path() + "/COM1").c_str()), 0);
  StartUnit(Unit, "00000011", 2);

  ShowWindow();
  ASSERT_TRUE(PumpUntil([&] { return Form->Com->CurrentState() == kStateFailed; }));
  ASSERT_TRUE(PumpTicks(1));
  EXPECT_EQ(ShownPanel(*Form), PortFailureLook());

  Pick(Form->ComboBoxPort, 1);
  EXPECT_TRUE(PumpUntil([&] { return ShownPanel(*Form) == NormalLook(); }));
  EXPECT_TRUE(PumpUntil([&] { return InputLamps(*Form) == "GGGGGGLL"; }));
}

// Whatever the unit sends, the lamps only ever show a valid line it sent, and
// at the end the last one.
TEST_F(FaultsTest, RubbishFromTheUnitNeverShowsOnlyValidLinesDo) {
  Unit.SetMode(SimUnit::Mode::Silent);
  StartUnit(Unit, "00000000");
  ShowNormal();

  std::set<std::string> shown;
  QObject::connect(Form->TimerCom, &QTimer::timeout, Form.get(),
                   [&] { shown.insert(InputLamps(*Form)); });

  const std::string valid[] = {"10100101", "01011010", "11000011"};
  const std::string rubbish[] = {
      std::string("0110\0" "001\r\n", 10),           // NUL inside the bits
      "\xff\xff" "0110100\r\n",                     // 0xFF and only seven bits
      "\r\r\r01101001\r",                           // lone CRs, no LF
      std::string(5000, '1') + "\r\n",              // an endless line
      "11111111\n",                                 // no CR
  };
  for (int round = 0; round < 3; ++round) {
    for (const std::string& junk : rubbish) Unit.SendRaw(junk);
    // A valid line split across pauses still counts once it is complete.
    const std::string& line = valid[round];
    Unit.SendRaw("\n" + line.substr(0, 3));
    ASSERT_TRUE(PumpTicks(2));
    Unit.SendRaw(line.substr(3) + "\r");
    ASSERT_TRUE(PumpTicks(2));
    Unit.SendRaw("\n");
    ASSERT_TRUE(PumpUntil([&] { return InputLamps(*Form) == LampsFor(line); }))
        << InputLamps(*Form);
  }
  ASSERT_TRUE(PumpTicks(2));
  EXPECT_EQ(InputLamps(*Form), LampsFor(valid[2]));

  std::set<std::string> allowed{LampsFor("00000000")};
  for (const std::string& line : valid) allowed.insert(LampsFor(line));
  for (const std::string& lamps : shown) EXPECT_TRUE(allowed.count(lamps)) << lamps;
}

TEST_F(FaultsTest, UnitThatNeverPausesLeavesPortChangeAndClosingImmediate) {
  SimUnit quiet;
  Unit.SetMode(SimUnit::Mode::Flood);
  StartUnit(Unit, "11111111");
  StartUnit(quiet, "00000100", 2);
  Form = std::make_unique<TFormMain>();
  ASSERT_TRUE(ShowAndWait(*Form));
  ASSERT_TRUE(PumpUntil([&] { return InputLamps(*Form) == "LLLLLLLL"; }));

  Pick(Form->ComboBoxPort, 1);
  EXPECT_TRUE(PumpUntil([&] { return InputLamps(*Form) == "GGGGGLGG"; }));
  ASSERT_TRUE(quiet.WaitForLines(1, kGenerousMs));

  Pick(Form->ComboBoxPort, 0);  // back onto the flood, then close
  ASSERT_TRUE(PumpUntil([&] { return InputLamps(*Form) == "LLLLLLLL"; }));
  const size_t linesBefore = Unit.ReceivedLines().size();
  Form.reset();
  EXPECT_EQ(Unit.ReceivedLines().size(), linesBefore) << "nothing is sent at the end";
}

// A unit that hangs up leaves a port on which every write fails at once. The
// presses of an operator who keeps clicking must not wait on it: were each
// write to sit out its time-out on the window's thread, the storm below would
// last at least that long in all, and the timer's ticks would wait behind it.
TEST_F(FaultsTest, ClickStormOnAHungUpPortDoesNotStallTheWindow) {
  constexpr int kPresses = 200;
  constexpr auto kOneWriteTimeOut =
      std::chrono::milliseconds(kUnitLine.ConstantMs + kLineBytes * kUnitLine.MultiplierMs);

  StartUnit(Unit, "00000000");
  ShowNormal();
  Pick(Form->ComboBoxType, 1);  // output-only: every lamp switches its output
  Unit.HangUp();
  ASSERT_TRUE(PumpUntil([&] { return ShownPanel(*Form) == LinkDownLook(); }))
      << testing::PrintToString(ShownPanel(*Form));

  QSignalSpy ticks(Form->TimerCom, &QTimer::timeout);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kPresses; ++i) test::Click(test::OutputLamp(*Form, 1 + i % kBitCount), Qt::LeftButton);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, kPresses * kOneWriteTimeOut)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms for "
      << kPresses << " presses";

  // The timer runs on, and every press was taken: each lamp pressed an odd
  // number of times wants its output on.
  EXPECT_TRUE(PumpTicks(3));
  EXPECT_EQ(ShownPanel(*Form), LinkDownLook());
  for (int n = 0; n < kBitCount; ++n) EXPECT_TRUE(Form->Com->GetDo(n)) << "channel " << n + 1;
}

}  // namespace
}  // namespace trelk
