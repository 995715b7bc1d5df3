// The display end to end: a simulated unit on a pseudo-terminal, the window's
// link reading it, and the panel, hint line and lamps that the refresh sets,
// through start-up, inputs, silence, port failures and port changes.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QEvent>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <map>
#include <vector>

#include "support/UnitWindow.h"

namespace trelk {
namespace {

using sim::SimUnit;
using test::Click;
using test::InputLamps;
using test::kAllGrey;
using test::kAllOffLine;
using test::kGenerousMs;
using test::LinkDownLook;
using test::NormalLook;
using test::OutputLamps;
using test::Pick;
using test::PortFailureLook;
using test::PumpUntil;
using test::ShownPanel;
using test::ShowAndWait;
using test::WaitUntil;

using Lines = std::vector<std::string>;

// The link's thread wins the race with construction's refresh often enough
// (always on the process's first window, which loads the fonts) that a build
// may take several attempts.
constexpr int kBuildAttempts = 20;

class RefreshTest : public test::UnitWindowTest {
 protected:
  bool ShowsLamps(const std::string& inputs, const std::string& outputs) const {
    return InputLamps(*Form) == inputs && OutputLamps(*Form) == outputs;
  }
  std::string LampsText() const { return InputLamps(*Form) + " / " + OutputLamps(*Form); }
};

// --- Start-up ---------------------------------------------------------------

struct StartUpCase {
  int model;
  const char* inputs;   // lamps at the first tick after the opening
  const char* outputs;
};

class StartUpTest : public RefreshTest, public ::testing::WithParamInterface<StartUpCase> {
 protected:
  // Builds the window, and gives it its model, before the link's thread has
  // opened the port: the port still closed after construction and the model
  // pick means construction's refresh saw it closed as well. Should the
  // thread have been quicker, the window is built again.
  bool BuildBeforeOpen(int model) {
    for (int attempt = 0; attempt < kBuildAttempts; ++attempt) {
      Form.reset();  // the port is free again before the next link opens it
      Form = std::make_unique<TFormMain>();
      // Down in the list, one model a step, as from the keyboard.
      for (int i = 0; i < model; ++i) QTest::keyClick(Form->ComboBoxType, Qt::Key_Down);
      if (!Form->Com->IsPortOpen()) return true;
    }
    return false;
  }
};

TEST_P(StartUpTest, PortFailureFirstThenNormalAtTheFirstTickAfterTheOpening) {
  const StartUpCase& c = GetParam();
  StartUnit(Unit, "00000000");
  ASSERT_TRUE(BuildBeforeOpen(c.model));
  ASSERT_EQ(Form->TypeNo, c.model);

  // Construction's refresh: the port is not open yet.
  EXPECT_EQ(ShownPanel(*Form), PortFailureLook());
  EXPECT_EQ(InputLamps(*Form), kAllGrey);
  EXPECT_EQ(OutputLamps(*Form), kAllGrey);
  EXPECT_TRUE(Form->TimerCom->isActive());

  // The link's thread opens the port; nothing shows it before a tick.
  ASSERT_TRUE(WaitUntil([&] { return Form->Com->IsPortOpen(); })) << "link state "
                                                                  << Form->Com->CurrentState();
  EXPECT_EQ(ShownPanel(*Form), PortFailureLook());

  ASSERT_TRUE(PumpTicks(1));
  EXPECT_EQ(ShownPanel(*Form), NormalLook());
  EXPECT_EQ(InputLamps(*Form), c.inputs);
  EXPECT_EQ(OutputLamps(*Form), c.outputs);
}

INSTANTIATE_TEST_SUITE_P(Models, StartUpTest,
                         ::testing::Values(StartUpCase{0, "GGGGGGGG", "--------"},
                                           StartUpCase{1, "--------", "SSSSSSSS"},
                                           StartUpCase{2, "GGGG----", "SSSS----"}),
                         [](const auto& info) { return "Model" + std::to_string(info.param.model); });

// --- Inputs -----------------------------------------------------------------

TEST_F(RefreshTest, InputsShowOnTheLampsInUseChannelOneFirst) {
  struct Row {
    int model;
    const char* unitInputs;  // channel 1 first
    const char* inputs;
    const char* outputs;
  };
  const Row rows[] = {
      {0, "10000000", "LGGGGGGG", "--------"},
      {0, "00000001", "GGGGGGGL", "--------"},
      {0, "01101001", "GLLGLGGL", "--------"},
      {0, "11111111", "LLLLLLLL", "--------"},
      {1, "11111111", "--------", "SSSSSSSS"},
      {2, "11111111", "LLLL----", "SSSS----"},
      {2, "10010110", "LGGL----", "SSSS----"},
      {2, "00001111", "GGGG----", "SSSS----"},
      {0, "00001111", "GGGGLLLL", "--------"},
  };
  StartUnit(Unit, "00000000");
  ShowNormal();
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "model " << row.model << ", unit " << row.unitInputs);
    Unit.SetInputs(row.unitInputs);
    Pick(Form->ComboBoxType, row.model);
    EXPECT_EQ(Form->TypeNo, row.model);
    EXPECT_EQ(Form->focusWidget(), Form->ButtonFocus);
    EXPECT_TRUE(PumpUntil([&] { return ShowsLamps(row.inputs, row.outputs); })) << LampsText();
    EXPECT_EQ(ShownPanel(*Form), NormalLook());
  }
}

TEST_F(RefreshTest, ModelIndexOutsideTheItemsIsClampedToTheNearestModel) {
  StartUnit(Unit, "11111111");
  ShowNormal();
  ASSERT_TRUE(PumpUntil([&] { return ShowsLamps("LLLLLLLL", "--------"); })) << LampsText();

  // An extra item past the three models reads as the last of them.
  Form->ComboBoxType->addItem(QStringLiteral("extra"));
  Pick(Form->ComboBoxType, 3);
  EXPECT_EQ(Form->TypeNo, 2);
  EXPECT_TRUE(ShowsLamps("LLLL----", "SSSS----")) << LampsText();

  // Nothing selected reads as the first.
  Form->ComboBoxType->setCurrentIndex(-1);
  Form->ComboBoxTypeChange();
  EXPECT_EQ(Form->TypeNo, 0);
  EXPECT_TRUE(ShowsLamps("LLLLLLLL", "--------")) << LampsText();
}

// --- Silence ----------------------------------------------------------------

class SilenceTest : public RefreshTest, public ::testing::WithParamInterface<SimUnit::Mode> {};

TEST_P(SilenceTest, NoValidLineForASecondShowsLinkDownUntilTheNextValidLine) {
  StartUnit(Unit, "10000001");
  ShowNormal();
  Pick(Form->ComboBoxType, 0);
  ASSERT_TRUE(PumpUntil([&] { return ShowsLamps("LGGGGGGL", "--------"); })) << LampsText();

  const auto quiet = std::chrono::steady_clock::now();
  Unit.SetMode(GetParam());
  ASSERT_TRUE(PumpUntil([&] { return ShownPanel(*Form) == LinkDownLook(); }))
      << testing::PrintToString(ShownPanel(*Form));
  // Not on a line or two missed: only once the unit has been quiet for about
  // the limit (the margin covers its last line before it went quiet).
  EXPECT_GE(std::chrono::steady_clock::now() - quiet, std::chrono::milliseconds(700));

  // Every lamp grey, whatever the model.
  for (int model : {1, 2, 0}) {
    SCOPED_TRACE(model);
    Pick(Form->ComboBoxType, model);
    EXPECT_EQ(ShownPanel(*Form), LinkDownLook());
    EXPECT_EQ(InputLamps(*Form), kAllGrey);
    EXPECT_EQ(OutputLamps(*Form), kAllGrey);
  }

  // A press while the line is down still reaches the unit; the lamp stays grey.
  Pick(Form->ComboBoxType, 1);
  Unit.ClearReceived();
  Click(Form->ShapeDO2, Qt::LeftButton);
  ASSERT_TRUE(Unit.WaitForLines(1, kGenerousMs));
  EXPECT_EQ(Unit.ReceivedLines(), Lines{"01000000\r\n"});
  EXPECT_EQ(OutputLamps(*Form), kAllGrey);

  // The next valid line brings the line back.
  Unit.SetMode(SimUnit::Mode::Normal);
  EXPECT_TRUE(PumpUntil([&] { return ShownPanel(*Form) == NormalLook(); }))
      << testing::PrintToString(ShownPanel(*Form));
  EXPECT_TRUE(ShowsLamps("--------", "SFSSSSSS")) << LampsText();
}

INSTANTIATE_TEST_SUITE_P(QuietUnits, SilenceTest,
                         ::testing::Values(SimUnit::Mode::Silent, SimUnit::Mode::Garbage),
                         [](const auto& info) { return std::string(sim::ModeName(info.param)); });

// --- Port failure and port change -------------------------------------------

TEST_F(RefreshTest, PortWithoutDeviceShowsPortFailureUntilItIsThereThenOpensByItself) {
  Form = std::make_unique<TFormMain>();
  ASSERT_TRUE(ShowAndWait(*Form));
  ASSERT_TRUE(PumpUntil([&] { return Form->Com->CurrentState() == kStateFailed; }));
  // Past the silence limit as well, with no line ever: the port comes first.
  ASSERT_TRUE(PumpUntil([&] { return Form->Com->IsLinkDown(); }));
  ASSERT_TRUE(PumpTicks(1));

  // The same picture under every model.
  for (int model : {1, 2, 0}) {
    SCOPED_TRACE(model);
    Pick(Form->ComboBoxType, model);
    EXPECT_EQ(ShownPanel(*Form), PortFailureLook());
    EXPECT_EQ(InputLamps(*Form), kAllGrey);
    EXPECT_EQ(OutputLamps(*Form), kAllGrey);
  }

  // A press with no port open is stored, shows nothing and goes nowhere.
  Pick(Form->ComboBoxType, 1);
  Click(Form->ShapeDO1, Qt::LeftButton);
  EXPECT_TRUE(Form->Com->GetDo(0));
  EXPECT_EQ(OutputLamps(*Form), kAllGrey);

  // Picking the shown port again retries; without a device it fails again.
  Pick(Form->ComboBoxPort, 0);
  EXPECT_EQ(Form->focusWidget(), Form->ButtonFocus);
  EXPECT_EQ(Form->Com->CurrentPort(), 1);
  ASSERT_TRUE(PumpUntil([&] { return Form->Com->CurrentState() == kStateFailed; }));
  ASSERT_TRUE(PumpTicks(1));
  EXPECT_EQ(ShownPanel(*Form), PortFailureLook());

  // The device appears: the link opens it by itself, no pick needed.
  StartUnit(Unit, "01000000");
  EXPECT_TRUE(PumpUntil([&] { return ShownPanel(*Form) == NormalLook(); }))
      << testing::PrintToString(ShownPanel(*Form));
  // The opening replaced the stored press with all off, and said so.
  EXPECT_EQ(OutputLamps(*Form), "SSSSSSSS");
  EXPECT_FALSE(Form->Com->GetDo(0));
  ASSERT_TRUE(Unit.WaitForLines(1, kGenerousMs));
  EXPECT_EQ(Unit.ReceivedLines(), Lines{kAllOffLine});

  // A pick of the same port still reopens it, all off again.
  Pick(Form->ComboBoxPort, 0);
  ASSERT_TRUE(Unit.WaitForLines(2, kGenerousMs));
  EXPECT_EQ(Unit.ReceivedLines(), (Lines{kAllOffLine, kAllOffLine}));
  EXPECT_TRUE(PumpUntil([&] { return ShownPanel(*Form) == NormalLook(); }));
}

TEST_F(RefreshTest, PortChangeOpensTheNewPortWithAllOutputsOff) {
  SimUnit second;
  StartUnit(Unit, "10000000");
  StartUnit(second, "00010000", 2);
  ShowNormal();
  Pick(Form->ComboBoxType, 2);
  Click(Form->ShapeDO1, Qt::LeftButton);
  Click(Form->ShapeDO3, Qt::LeftButton);
  EXPECT_TRUE(PumpUntil([&] { return ShowsLamps("LGGG----", "FSFS----"); })) << LampsText();
  ASSERT_TRUE(Unit.WaitForLines(3, kGenerousMs));

  Pick(Form->ComboBoxPort, 1);
  EXPECT_EQ(Form->focusWidget(), Form->ButtonFocus);
  EXPECT_EQ(Form->Com->CurrentPort(), 2);
  EXPECT_TRUE(PumpUntil([&] {
    return ShownPanel(*Form) == NormalLook() && ShowsLamps("GGGL----", "SSSS----");
  })) << LampsText();
  ASSERT_TRUE(second.WaitForLines(1, kGenerousMs));
  EXPECT_EQ(second.ReceivedLines(), Lines{kAllOffLine});
  for (int n = 0; n < 8; ++n) EXPECT_FALSE(Form->Com->GetDo(n)) << n;

  // The port already open, picked again: closed, opened, all off once more.
  Click(Form->ShapeDO2, Qt::LeftButton);
  EXPECT_EQ(OutputLamps(*Form), "SFSS----");
  Pick(Form->ComboBoxPort, 1);
  EXPECT_TRUE(PumpUntil([&] {
    return second.ReceivedLines().size() >= 3 && ShownPanel(*Form) == NormalLook() &&
           OutputLamps(*Form) == "SSSS----";
  })) << LampsText();
  EXPECT_EQ(second.ReceivedLines(), (Lines{kAllOffLine, "01000000\r\n", kAllOffLine}));
  // The first unit heard nothing after the change.
  EXPECT_EQ(Unit.ReceivedLines(), (Lines{kAllOffLine, "10000000\r\n", "10100000\r\n"}));
}

// --- Pixels -------------------------------------------------------------------

TEST_F(RefreshTest, GrabbedPixelsShowTheColours) {
  // From the layout: the panels' places, lamp centres at 18, 14 in lamps at
  // left 310 (channel 1) and 20 (channel 8), top 32.
  const QPoint di1(16 + 310 + 18, 156 + 32 + 14);
  const QPoint di8(16 + 20 + 18, 156 + 32 + 14);
  const QPoint do1(16 + 310 + 18, 288 + 32 + 14);
  const QPoint do8(16 + 20 + 18, 288 + 32 + 14);
  const QPoint panelInside(16 + 6, 73 + 14);  // left of the centred caption
  const QColor lime(0, 255, 0), green(0, 128, 0), skyBlue(166, 202, 240),
      fuchsia(255, 0, 255), gray(128, 128, 128);

  StartUnit(Unit, "10000000");
  ShowNormal();
  ASSERT_TRUE(PumpUntil([&] { return ShowsLamps("LGGGGGGG", "--------"); })) << LampsText();
  QImage picture = Form->grab().toImage();
  ASSERT_EQ(picture.size(), QSize(402, 409));
  EXPECT_EQ(picture.pixelColor(di1), lime);  // channel 1, at the right
  EXPECT_EQ(picture.pixelColor(di8), green);
  EXPECT_EQ(picture.pixelColor(do1), gray);
  EXPECT_EQ(picture.pixelColor(panelInside), skyBlue);

  Pick(Form->ComboBoxType, 1);
  Click(Form->ShapeDO1, Qt::LeftButton);
  picture = Form->grab().toImage();
  EXPECT_EQ(picture.pixelColor(do1), fuchsia);
  EXPECT_EQ(picture.pixelColor(do8), skyBlue);
  EXPECT_EQ(picture.pixelColor(di1), gray);
}

// --- Busy -----------------------------------------------------------------------

// Calls the timer's handler from inside a refresh, at the moment the hint
// line resizes to its new caption: after the panel is set, before the lamps.
// Notes the first input lamp's colour right after that inner call.
class TickInsideRefresh : public QObject {
 public:
  explicit TickInsideRefresh(TFormMain& form) : Form(form) {}
  bool Armed = false;
  int Ticks = 0;
  QColor LampAfterTick;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (Armed && event->type() == QEvent::Resize) {
      Armed = false;
      ++Ticks;
      Form.TimerComTimer();
      LampAfterTick = Form.ShapeDI1->BrushColor();
    }
    return false;
  }

 private:
  TFormMain& Form;
};

TEST_F(RefreshTest, TickDuringATimerDrivenRefreshIsDropped) {
  const QColor green(0, 128, 0);
  StartUnit(Unit, "00000000");
  ShowNormal();
  // Ticks come only from the test from here on.
  Form->TimerCom->stop();
  TickInsideRefresh inner(*Form);
  Form->LabelInfo->installEventFilter(&inner);

  // Normal to link down in a timer-driven refresh: the inner tick does
  // nothing, so the lamps are still green, not yet grey, when it returns.
  Unit.SetMode(SimUnit::Mode::Silent);
  ASSERT_TRUE(WaitUntil([&] { return Form->Com->IsLinkDown(); }));
  inner.Armed = true;
  Form->TimerComTimer();
  ASSERT_EQ(inner.Ticks, 1);
  EXPECT_EQ(inner.LampAfterTick, green);
  EXPECT_EQ(ShownPanel(*Form), LinkDownLook());
  EXPECT_EQ(InputLamps(*Form), kAllGrey);

  // Link down to normal in the refresh of an operator action: that one is
  // not guarded, and the flag was cleared, so the inner tick refreshes in
  // full and the lamps are green, no longer grey, when it returns.
  Unit.SetMode(SimUnit::Mode::Normal);
  ASSERT_TRUE(WaitUntil([&] { return !Form->Com->IsLinkDown(); }));
  inner.Armed = true;
  Pick(Form->ComboBoxType, 0);
  ASSERT_EQ(inner.Ticks, 2);
  EXPECT_EQ(inner.LampAfterTick, green);
  EXPECT_EQ(ShownPanel(*Form), NormalLook());
  EXPECT_EQ(InputLamps(*Form), "GGGGGGGG");
}

// --- A steady display -------------------------------------------------------------

class PaintCounter : public QObject {
 public:
  std::map<QObject*, int> Counts;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Counts[watched];
    return false;
  }
};

TEST_F(RefreshTest, SteadyDisplayRepaintsNothing) {
  constexpr int kRefreshes = 100;
  constexpr int kTicks = 3;
  StartUnit(Unit, "10100101");
  ShowNormal();

  // Everything that the refresh sets, and the panels that hold the lamps.
  std::vector<QWidget*> watched = {Form->PanelCom, Form->LabelInfo, Form->PanelDi, Form->PanelDo};
  for (int ch = 1; ch <= 8; ++ch) {
    watched.push_back(test::InputLamp(*Form, ch));
    watched.push_back(test::OutputLamp(*Form, ch));
  }
  PaintCounter counter;
  for (QWidget* w : watched) w->installEventFilter(&counter);
  auto paints = [&] {
    int sum = 0;
    for (QWidget* w : watched) sum += counter.Counts[w];
    return sum;
  };
  // Painted when a repaint pass runs; the window's pending updates go with it.
  auto* sentinel = new QWidget(Form.get());
  sentinel->setGeometry(395, 2, 4, 4);
  sentinel->show();
  sentinel->installEventFilter(&counter);
  auto repaintPassRan = [&] {
    counter.Counts[sentinel] = 0;
    sentinel->update();
    return PumpUntil([&] { return counter.Counts[sentinel] > 0; });
  };

  const struct {
    int model;
    const char* inputs;
    const char* outputs;
  } steady[] = {{0, "LGLGGLGL", "--------"}, {1, "--------", "SSSSSSSS"}, {2, "LGLG----", "SSSS----"}};
  for (const auto& s : steady) {
    SCOPED_TRACE(s.model);
    Pick(Form->ComboBoxType, s.model);
    ASSERT_TRUE(PumpUntil([&] { return ShowsLamps(s.inputs, s.outputs); })) << LampsText();
    ASSERT_TRUE(repaintPassRan());
    counter.Counts.clear();

    for (int i = 0; i < kRefreshes; ++i) Form->RefreshView();
    ASSERT_TRUE(PumpTicks(kTicks));
    ASSERT_TRUE(repaintPassRan());
    EXPECT_EQ(paints(), 0);
    EXPECT_EQ(ShownPanel(*Form), NormalLook());
  }

  // A change is painted: the count sees real repaints.
  Unit.SetInputs("01100101");
  ASSERT_TRUE(PumpUntil([&] { return InputLamps(*Form) == "GLLG----"; })) << LampsText();
  ASSERT_TRUE(repaintPassRan());
  EXPECT_GT(counter.Counts[Form->ShapeDI1], 0);
  EXPECT_GT(counter.Counts[Form->ShapeDI2], 0);
  EXPECT_EQ(counter.Counts[Form->ShapeDI3], 0);
}

}  // namespace
}  // namespace trelk
