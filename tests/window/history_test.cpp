// The history window end to end: the simulated unit on a pseudo-terminal,
// the main window's link recording it, the history window opened from the
// main window (its menu on the form, its key) showing what the lamps did not,
// repainting only what changed, costing nothing while hidden, and its files
// read by readers that are not ours (python's csv module, sigrok-cli,
// ImageMagick's identify).

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Child.h"
#include "Files.h"
#include "HistoryChart.h"
#include "HistoryLayout.h"
#include "HistoryWindow.h"
#include "Label.h"
#include "TempDir.h"
#include "support/UnitWindow.h"

namespace trelk {
namespace {

using test::InputLamps;
using test::kGenerousMs;
using test::OutputLamp;
using test::OutputLamps;
using test::Pick;
using test::PumpUntil;

constexpr int kPulsePeriodMs = 10;  // a line about each line time on the wire
constexpr int kPulseLines = 5;      // a 50 ms pulse

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class HistoryTest : public test::UnitWindowTest {
 protected:
  void SetUp() override {
    UnitWindowTest::SetUp();
    StartUnit(Unit, "00000000");
    ShowNormal();
  }

  QWindow* Window() { return Form->windowHandle(); }

  // A point of the form where no control lies (no lamp, no selector).
  QPoint BareSpot() {
    for (int y = Form->height() - 1; y > 0; y -= 3) {
      for (int x = 1; x < Form->width(); x += 3) {
        if (Form->childAt(x, y) == nullptr) return {x, y};
      }
    }
    ADD_FAILURE() << "no bare spot on the form";
    return {};
  }

  bool HistoryShown() { return Form->History && Form->History->isVisible(); }

  // The unit's lines for `lines` more of its periods, the event loop running.
  bool UnitSends(uint64_t lines) {
    const uint64_t sent = Unit.LinesSent();
    return PumpUntil([&] { return Unit.LinesSent() >= sent + lines; });
  }

  // Runs `program` with `args`; its standard output, or "" when it failed.
  std::string Run(const std::vector<std::string>& argv) {
    const std::string out = Scratch.path() + "/reader.out";
    test::Child child;
    if (!child.Start(argv, {}, out)) return "";
    const auto exit = child.WaitExit(4 * kGenerousMs);
    EXPECT_EQ(exit, 0) << argv[0] << ": " << test::ReadFile(out);
    return exit == 0 ? test::ReadFile(out) : "";
  }

  test::TempDir Scratch{"trelk-history"};
};

TEST_F(HistoryTest, OpensFromTheFormsMenuWhileALampsRightPressStaysTheLamps) {
  // Output-only: a right press on an output lamp switches it, and opens no menu.
  Pick(Form->ComboBoxType, 1);
  QTest::mouseClick(Window(), Qt::RightButton, {},
                    OutputLamp(*Form, 2)->mapTo(Form.get(), OutputLamp(*Form, 2)->rect().center()));
  ASSERT_TRUE(PumpUntil([&] { return OutputLamps(*Form)[1] == 'F'; })) << OutputLamps(*Form);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_FALSE(Form->History);

  // A right press on the bare form: the menu, and its item opens the history.
  QTest::mouseClick(Window(), Qt::RightButton, {}, BareSpot());
  ASSERT_TRUE(PumpUntil([&] { return QApplication::activePopupWidget() != nullptr; }));
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  QAction* item = menu->findChild<QAction*>(QStringLiteral("ActionHistory"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), QString::fromUtf8("履歴を表示"));
  QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, menu->actionGeometry(item).center());
  ASSERT_TRUE(PumpUntil([&] { return HistoryShown(); }));
  EXPECT_EQ(Form->History->windowTitle(), QString::fromUtf8("履歴"));
  // The lamps, the selectors and the line-state panel are as they were.
  EXPECT_EQ(OutputLamps(*Form)[1], 'F');
  EXPECT_EQ(test::ShownPanel(*Form), test::NormalLook());

  // A right press on the line-state panel or a heading has the menu too;
  // one on a selector has not.
  Form->History->hide();
  for (QWidget* spot : {static_cast<QWidget*>(Form->PanelCom), static_cast<QWidget*>(Form->Label9)}) {
    QTest::mouseClick(Window(), Qt::RightButton, {}, spot->mapTo(Form.get(), spot->rect().center()));
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activePopupWidget() != nullptr; }))
        << spot->objectName().toStdString();
    QApplication::activePopupWidget()->close();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activePopupWidget() == nullptr; }));
  }
  QTest::mouseClick(Window(), Qt::RightButton, {},
                    Form->ComboBoxType->mapTo(Form.get(), Form->ComboBoxType->rect().center()));
  QCoreApplication::processEvents();
  EXPECT_EQ(qobject_cast<QMenu*>(QApplication::activePopupWidget()), nullptr);
  EXPECT_FALSE(Form->History->isVisible());
}

TEST_F(HistoryTest, OpensWithCtrlHWhereverTheFocusIsAndComesBackToTheFront) {
  ASSERT_TRUE(Form->ComboBoxPort->hasFocus());
  QTest::keyClick(Window(), Qt::Key_H, Qt::ControlModifier);
  ASSERT_TRUE(PumpUntil([&] { return HistoryShown(); }));
  // The selector kept its item: the key went to no control of the form.
  EXPECT_EQ(Form->ComboBoxPort->currentIndex(), 0);
  Form->History->hide();
  // The operator is back at the main window, on another control.
  Form->activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return Form->isActiveWindow(); }));
  Form->ButtonFocus->setFocus();
  QTest::keyClick(Window(), Qt::Key_H, Qt::ControlModifier);
  EXPECT_TRUE(PumpUntil([&] { return HistoryShown(); }));
}

TEST_F(HistoryTest, ZoomsAndScrollsByKeysButtonsAndWheelAndFollowsThePresentAgain) {
  QTest::keyClick(Window(), Qt::Key_H, Qt::ControlModifier);
  ASSERT_TRUE(PumpUntil([&] { return HistoryShown(); }));
  HistoryWindow& history = *Form->History;
  QWindow* window = history.windowHandle();
  const auto button = [&](history::Button which) {
    QPushButton* b = history.Buttons[static_cast<size_t>(which)];
    QTest::mouseClick(window, Qt::LeftButton, {}, b->geometry().center());
  };
  const auto wheel = [&](int notches, Qt::KeyboardModifiers keys) {
    const QPoint at = history.ChartArea->geometry().center();
    QWheelEvent e(QPointF(history.ChartArea->rect().center()), QPointF(window->mapToGlobal(at)),
                  QPoint(), QPoint(0, 120 * notches), Qt::NoButton, keys, Qt::NoScrollPhase, false);
    QApplication::sendEvent(history.ChartArea, &e);
  };
  const auto width = [&] { return history.View().WidthUs(); };
  const auto following = [&] { return history.View().IsFollowing(); };
  ASSERT_EQ(width(), 10'000'000);
  ASSERT_TRUE(following());
  EXPECT_EQ(history.SpanLabel->Caption(), QString::fromUtf8("表示幅 10 s　現在を表示中"));

  QTest::keyClick(window, Qt::Key_Plus);
  EXPECT_EQ(width(), 5'000'000);
  button(history::Button::ZoomOut);
  button(history::Button::ZoomOut);
  EXPECT_EQ(width(), 20'000'000);
  wheel(1, Qt::ControlModifier);
  EXPECT_EQ(width(), 10'000'000);
  QTest::keyClick(window, Qt::Key_Left);
  EXPECT_FALSE(following());
  EXPECT_EQ(history.SpanLabel->Caption(),
            QString::fromUtf8("表示幅 10 s　過去を表示中（End で現在へ）"));
  QTest::keyClick(window, Qt::Key_End);
  EXPECT_TRUE(following());
  wheel(2, {});  // up: into the past
  EXPECT_FALSE(following());
  const int64_t back = history.ChartArea->Shown().Shown.ToUs;
  button(history::Button::Back);
  EXPECT_LT(history.ChartArea->Shown().Shown.ToUs, back);
  button(history::Button::Present);
  EXPECT_TRUE(following());
  // The main window's refresh went on meanwhile.
  EXPECT_EQ(test::ShownPanel(*Form), test::NormalLook());
}

TEST_F(HistoryTest, ShowsAFiftyMillisecondPulseTheLampsNeverShowed) {
  QTest::keyClick(Window(), Qt::Key_H, Qt::ControlModifier);
  ASSERT_TRUE(PumpUntil([&] { return HistoryShown(); }));
  HistoryWindow& history = *Form->History;
  // What input lamp 1 showed after each of the main window's refreshes.
  std::string shown;
  QObject::connect(Form->TimerCom, &QTimer::timeout, Form.get(),
                   [&] { shown += InputLamps(*Form)[0]; });
  Unit.SetPeriodUs(kPulsePeriodMs * 1000);
  // A 50 ms pulse falls between two 100 ms refreshes about every other
  // time; pulse until one did, so the lamp never showed it.
  int pulses = 0;
  bool unseen = false;
  for (; pulses < 12 && !unseen; ++pulses) {
    ASSERT_TRUE(UnitSends(2));
    shown.clear();
    Unit.SetInputs("10000000");
    ASSERT_TRUE(UnitSends(kPulseLines));
    Unit.SetInputs("00000000");
    ASSERT_TRUE(UnitSends(15));  // a refresh or more after the pulse
    unseen = shown.find('L') == std::string::npos && !shown.empty();
  }
  ASSERT_TRUE(unseen) << "every pulse reached a lamp: " << shown;

  // The chart, following the present, has every pulse on 入力1.
  const auto rowOne = [&]() -> const history::Row& { return history.ChartArea->Shown().Rows[0]; };
  ASSERT_TRUE(PumpUntil([&] { return rowOne().Stats.Edges >= 2u * pulses; }))
      << rowOne().Stats.Edges;
  EXPECT_EQ(rowOne().Label, "入力1");
  EXPECT_GE(rowOne().Stats.ShortestHighUs, (kPulseLines - 1) * kPulsePeriodMs * 1000);
  EXPECT_LT(rowOne().Stats.ShortestHighUs, 2 * kGenerousMs * 1000);
  // And in pixels: the high line of the row is lit in the pulse's columns.
  const QImage chart = history.ChartArea->grab().toImage();
  const int highY = history::PlotBox(0).Top + history::kTraceInset;
  int lit = 0;
  for (int x = history::kPlotLeft; x < history::kPlotLeft + history::kPlotWidth; ++x) {
    if (chart.pixelColor(x, highY) == QColor(0, 255, 0)) ++lit;
  }
  EXPECT_GE(lit, pulses) << "a column at least for each pulse";
  // Input 2 did nothing: its high line is dark.
  const int otherHighY = history::PlotBox(1).Top + history::kTraceInset;
  for (int x = history::kPlotLeft; x < history::kPlotLeft + history::kPlotWidth; ++x) {
    ASSERT_NE(chart.pixelColor(x, otherHighY), QColor(0, 255, 0)) << x;
  }

  // Following, the chart moved by shifting its pixels and painting the new
  // columns only: what is on the screen is what a whole paint gives.
  QSignalSpy ticks(history.Timer, &QTimer::timeout);
  ASSERT_TRUE(PumpUntil([&] { return ticks.count() >= 3; }));
  QCoreApplication::processEvents();
  const QImage whole = history.ChartArea->grab().toImage();
  const QImage onScreen = history.screen()
                              ->grabWindow(history.winId(), history.ChartArea->x(),
                                           history.ChartArea->y(), history.ChartArea->width(),
                                           history.ChartArea->height())
                              .toImage()
                              .convertToFormat(whole.format());
  ASSERT_EQ(onScreen.size(), whole.size());
  int differ = 0;
  for (int y = 0; y < whole.height(); ++y) {
    // The plots' first column may keep an edge the shift brought in.
    for (int x = 0; x < whole.width(); ++x) {
      if (x == history::kPlotLeft) continue;
      if (whole.pixel(x, y) != onScreen.pixel(x, y)) ++differ;
    }
  }
  EXPECT_EQ(differ, 0);

  // The shown span, saved: python's csv module reads the pulses' edges.
  const std::string csv = Scratch.path() + "/span.csv";
  const std::string vcd = Scratch.path() + "/span.vcd";
  const std::string png = Scratch.path() + "/span.png";
  QString error;
  // Keep the span still while the files are made and compared.
  history.View().Scroll(MonoNowUs(), 0);
  history.Refresh();
  ASSERT_TRUE(history.SaveSpan(RecordFormat::Csv, QString::fromStdString(csv), error))
      << error.toStdString();
  ASSERT_TRUE(history.SaveSpan(RecordFormat::Vcd, QString::fromStdString(vcd), error));
  ASSERT_TRUE(history.SavePng(QString::fromStdString(png), error));

  int rises = 0;
  int falls = 0;
  for (const std::string& line : Lines(Run({TRELK_PYTHON3, TRELK_READ_RECORD, "csv", csv}))) {
    if (line.rfind("edge 1 1 ", 0) == 0) ++rises;
    if (line.rfind("edge 1 0 ", 0) == 0) ++falls;
  }
  EXPECT_EQ(rises, pulses) << test::ReadFile(csv);
  EXPECT_EQ(falls, pulses);
  EXPECT_EQ(test::ReadFile(csv).rfind("time,port,event,channel,level,delta_us,state,reason,inputs\r\n", 0), 0u);

  // sigrok-cli reads the dump: input 1 rises and falls once per pulse.
  int vcdRises = 0;
  for (const std::string& line : Lines(Run({TRELK_PYTHON3, TRELK_READ_RECORD, "vcd", vcd}))) {
    if (line.rfind("in1 1 ", 0) == 0) ++vcdRises;
  }
  EXPECT_EQ(vcdRises, pulses) << test::ReadFile(vcd);

  // ImageMagick reads the picture, as large as the chart.
  EXPECT_EQ(Run({TRELK_IDENTIFY, "-format", "%m %w %h", png}),
            "PNG " + std::to_string(history.ChartArea->width()) + " " +
                std::to_string(history.ChartArea->height()));

  // The manual's picture of the window (scripts/history-shot.sh): the mixed
  // model, two outputs switched on by clicks between the pulses.
  if (const char* shot = std::getenv("TRELK_HISTORY_SHOT")) {
    Pick(Form->ComboBoxType, 2);
    history.View().Follow();
    test::Click(OutputLamp(*Form, 1), Qt::LeftButton);
    ASSERT_TRUE(UnitSends(30));
    test::Click(OutputLamp(*Form, 3), Qt::LeftButton);
    Unit.SetInputs("10000000");
    ASSERT_TRUE(UnitSends(kPulseLines));
    Unit.SetInputs("00100000");
    ASSERT_TRUE(UnitSends(40));
    Unit.SetInputs("00000000");
    ASSERT_TRUE(UnitSends(20));
    test::Click(OutputLamp(*Form, 1), Qt::LeftButton);
    ASSERT_TRUE(UnitSends(20));
    history.Refresh();
    ASSERT_TRUE(PumpUntil([&] { return history.ChartArea->Shown().Rows[4].Stats.Edges == 2u; }));
    ASSERT_TRUE(history.grab().save(QString::fromUtf8(shot), "PNG"));
    ASSERT_TRUE(history.SaveSpan(RecordFormat::Csv, QString::fromUtf8(shot) + ".csv", error));
  }
}

TEST_F(HistoryTest, HiddenItCopiesNothingAndRepaintsOnlyWhatChanged) {
  QTest::keyClick(Window(), Qt::Key_H, Qt::ControlModifier);
  ASSERT_TRUE(PumpUntil([&] { return HistoryShown(); }));
  HistoryWindow& history = *Form->History;
  ASSERT_TRUE(history.Timer->isActive());

  // Held still on the past, with a steady unit: nothing to paint.
  history.View().Scroll(MonoNowUs(), -1);
  history.Refresh();
  ASSERT_TRUE(PumpUntil([&] { return !history.ChartArea->visibleRegion().isEmpty(); }));
  QSignalSpy ticks(history.Timer, &QTimer::timeout);
  ASSERT_TRUE(PumpUntil([&] { return ticks.count() >= 2; }));
  const uint64_t painted = history.ChartArea->PartsPainted();
  ASSERT_TRUE(PumpUntil([&] { return ticks.count() >= 6; }));
  EXPECT_EQ(history.ChartArea->PartsPainted(), painted);

  // Hidden: its timer stops and the record's new events stay in the ring.
  history.hide();
  EXPECT_FALSE(history.Timer->isActive());
  const size_t held = history.Held().Events().size();
  Unit.SetInputs("01100000");
  ASSERT_TRUE(PumpUntil([&] { return InputLamps(*Form).substr(1, 2) == "LL"; }));
  ASSERT_TRUE(PumpTicks(3));
  EXPECT_EQ(history.Held().Events().size(), held);
  // Minimised counts as hidden too.
  history.show();
  ASSERT_TRUE(PumpUntil([&] { return history.Timer->isActive(); }));
  EXPECT_EQ(history.Held().Events().size(), held + 2) << "shown, it catches up at once";
  history.showMinimized();
  ASSERT_TRUE(PumpUntil([&] { return !history.Timer->isActive(); }));
  history.showNormal();
  EXPECT_TRUE(PumpUntil([&] { return history.Timer->isActive(); }));
}

}  // namespace
}  // namespace trelk
