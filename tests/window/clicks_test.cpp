// Presses on the output lamps end to end: what reaches the simulated unit on
// the other end of the pseudo-terminal, byte for byte, and what the lamps
// show right after each press, under each model.

#include <gtest/gtest.h>

#include <QComboBox>
#include <string>
#include <vector>

#include "support/UnitWindow.h"

namespace trelk {
namespace {

using test::Click;
using test::DoubleClick;
using test::InputLamps;
using test::kAllOffLine;
using test::kGenerousMs;
using test::NormalLook;
using test::OutputLamp;
using test::OutputLamps;
using test::Pick;
using test::ShownPanel;
using test::Spot;
using test::WaitUntil;

using Lines = std::vector<std::string>;

class ClicksTest : public test::UnitWindowTest {
 protected:
  // The line up, then the timer stopped: whatever the lamps show after a
  // press is that press's own refresh.
  void SetUp() override {
    UnitWindowTest::SetUp();
    StartUnit(Unit, "00000000");
    ShowNormal();
    Form->TimerCom->stop();
    Unit.ClearReceived();
  }
};

TEST_F(ClicksTest, EachPressSendsItsLineAndShowsAtOnceUnderEachModel) {
  constexpr Qt::KeyboardModifiers kNone;
  struct Press {
    int model;  // picked before the press
    int channel;
    Qt::MouseButton button;
    Qt::KeyboardModifiers keys;
    Spot spot;
    const char* line;     // what the unit receives; nullptr: nothing
    const char* outputs;  // the output lamps right after, channel 1 first
  };
  const Press script[] = {
      // Output-only: every lamp switches its own output, with any button and
      // keys, anywhere on the lamp.
      {1, 1, Qt::LeftButton, kNone, Spot::Centre, "10000000\r\n", "FSSSSSSS"},
      {1, 8, Qt::LeftButton, kNone, Spot::Centre, "10000001\r\n", "FSSSSSSF"},
      {1, 3, Qt::RightButton, kNone, Spot::Centre, "10100001\r\n", "FSFSSSSF"},
      {1, 5, Qt::MiddleButton, Qt::ShiftModifier | Qt::ControlModifier, Spot::TopLeftCorner,
       "10101001\r\n", "FSFSFSSF"},
      {1, 1, Qt::LeftButton, Qt::AltModifier, Spot::BottomRightCorner, "00101001\r\n",
       "SSFSFSSF"},
      {1, 7, Qt::RightButton, Qt::ShiftModifier, Spot::TopLeftCorner, "00101011\r\n",
       "SSFSFSFF"},
      // Input-only: no lamp switches anything, and the lamps stay grey.
      {0, 1, Qt::LeftButton, kNone, Spot::Centre, nullptr, "--------"},
      {0, 4, Qt::RightButton, kNone, Spot::Centre, nullptr, "--------"},
      {0, 5, Qt::LeftButton, kNone, Spot::Centre, nullptr, "--------"},
      {0, 8, Qt::MiddleButton, kNone, Spot::Centre, nullptr, "--------"},
      // Mixed: only 1 to 4 switch; 5 to 8 keep their outputs, grey, and every
      // line sent still carries them.
      {2, 2, Qt::LeftButton, kNone, Spot::Centre, "01101011\r\n", "SFFS----"},
      {2, 5, Qt::LeftButton, kNone, Spot::Centre, nullptr, "SFFS----"},
      {2, 8, Qt::RightButton, kNone, Spot::Centre, nullptr, "SFFS----"},
      {2, 3, Qt::MiddleButton, kNone, Spot::Centre, "01001011\r\n", "SFSS----"},
      {2, 4, Qt::LeftButton, kNone, Spot::Centre, "01011011\r\n", "SFSF----"},
      // Output-only again: 5 to 8 show as they were kept.
      {1, 6, Qt::LeftButton, kNone, Spot::Centre, "01011111\r\n", "SFSFFFFF"},
  };

  Lines expected;
  for (const Press& p : script) {
    SCOPED_TRACE(testing::Message() << "model " << p.model << ", ShapeDO" << p.channel);
    if (Form->TypeNo != p.model) Pick(Form->ComboBoxType, p.model);
    Click(OutputLamp(*Form, p.channel), p.button, p.keys, p.spot);
    EXPECT_EQ(OutputLamps(*Form), p.outputs);
    if (p.line) {
      // Lines of presses that must send nothing would show up here first.
      expected.push_back(p.line);
      ASSERT_TRUE(Unit.WaitForLines(expected.size(), kGenerousMs));
      EXPECT_EQ(Unit.ReceivedLines(), expected);
    }
  }
  EXPECT_EQ(ShownPanel(*Form), NormalLook());
}

TEST_F(ClicksTest, ModelChangeSendsNothingAndKeepsTheOutputs) {
  Pick(Form->ComboBoxType, 1);
  Click(Form->ShapeDO5, Qt::LeftButton);
  Click(Form->ShapeDO2, Qt::LeftButton);
  EXPECT_EQ(OutputLamps(*Form), "SFSSFSSS");
  for (int model : {2, 0, 1}) {
    SCOPED_TRACE(model);
    Pick(Form->ComboBoxType, model);
    EXPECT_TRUE(Form->Com->GetDo(1));
    EXPECT_TRUE(Form->Com->GetDo(4));
  }
  EXPECT_EQ(OutputLamps(*Form), "SFSSFSSS");
  // The next press's line comes straight after the two above: the model
  // changes sent nothing in between.
  Click(Form->ShapeDO1, Qt::LeftButton);
  ASSERT_TRUE(Unit.WaitForLines(3, kGenerousMs));
  EXPECT_EQ(Unit.ReceivedLines(), (Lines{"00001000\r\n", "01001000\r\n", "11001000\r\n"}));
}

TEST_F(ClicksTest, DoubleClickIsTwoPresses) {
  Pick(Form->ComboBoxType, 2);
  DoubleClick(Form->ShapeDO4, Qt::LeftButton);
  ASSERT_TRUE(Unit.WaitForLines(2, kGenerousMs));
  EXPECT_EQ(Unit.ReceivedLines(), (Lines{"00010000\r\n", "00000000\r\n"}));
  // Toggled twice: as it was.
  EXPECT_EQ(OutputLamps(*Form), "SSSS----");
  EXPECT_FALSE(Form->Com->GetDo(3));

  // Where a press does nothing, two do nothing either.
  DoubleClick(Form->ShapeDO6, Qt::RightButton);
  Click(Form->ShapeDO1, Qt::LeftButton);
  ASSERT_TRUE(Unit.WaitForLines(3, kGenerousMs));
  EXPECT_EQ(Unit.ReceivedLines().back(), "10000000\r\n");
}

TEST_F(ClicksTest, EveryPressRefreshesAlsoWhenItSwitchesNothing) {
  struct Case {
    int model;
    int channel;  // a lamp that switches nothing under the model
    const char* unitInputs;
    const char* inputs;
  };
  const Case cases[] = {
      {0, 1, "11000000", "LLGGGGGG"},
      {0, 8, "00000011", "GGGGGGLL"},
      {2, 7, "01100000", "GLLG----"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << ", ShapeDO" << c.channel);
    Pick(Form->ComboBoxType, c.model);
    // New inputs reach the link; with the timer stopped nothing shows them.
    const std::string before = InputLamps(*Form);
    Unit.SetInputs(c.unitInputs);
    ASSERT_TRUE(WaitUntil([&] {
      for (int n = 0; n < 8; ++n) {
        if (Form->Com->GetDi(n) != (c.unitInputs[n] == '1')) return false;
      }
      return true;
    }));
    EXPECT_EQ(InputLamps(*Form), before);

    Click(OutputLamp(*Form, c.channel), Qt::LeftButton);
    EXPECT_EQ(InputLamps(*Form), c.inputs);
  }
  EXPECT_TRUE(Unit.ReceivedLines().empty());
}

}  // namespace
}  // namespace trelk
