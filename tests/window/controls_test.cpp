// The window's own controls: the lamp's figure and press signal, the panel's
// bevel and caption, the labels' self-sizing, and setters that repaint only
// on a real change.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Label.h"
#include "Panel.h"
#include "Shape.h"
#include "support/TestApp.h"

namespace trelk {
namespace {

using test::PumpUntil;
using test::ShowAndWait;
using test::TestApp;

// Fully saturated primaries, so a pixel read back can be compared exactly, and no two parts of a
// picture share a colour.
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
const QColor kLime(0, 255, 0);
const QColor kYellow(255, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);

// A plain white window to put one control on.
std::unique_ptr<QWidget> Host(const QSize& size) {
  // The caller owns the host. Controls created with it as parent are deleted along with it, which
  // is why the tests never delete what they create with new.
  auto host = std::make_unique<QWidget>();
  QPalette pal = host->palette();
  pal.setColor(QPalette::Window, kWhite);
  host->setPalette(pal);
  host->setAutoFillBackground(true);
  host->resize(size);
  return host;
}

class ControlsTest : public ::testing::Test {
 protected:
  // Qt needs its application object before the first widget is constructed, so this runs ahead of
  // every test body.
  void SetUp() override { TestApp(); }
};

TEST_F(ControlsTest, FigureIsTheLargestSquareThatFitsCentred) {
  struct Case {
    QSize box;
    QRect figure;
  };
  // The side is the smaller of width and height, and the offset is half the remainder, rounded
  // down. For 38 x 29 the side is 29 and the remainder 9, so 4 pixels go on the left and 5 on the
  // right.
  const Case cases[] = {
      {{37, 29}, {4, 0, 29, 29}},  // a lamp: wider than high
      {{29, 37}, {0, 4, 29, 29}},  // higher than wide
      {{38, 29}, {4, 0, 29, 29}},  // an odd margin: the spare pixel on the right
      {{30, 30}, {0, 0, 30, 30}},
  };
  for (const Case& c : cases) {
    // The shape has no parent and is never shown. A resize still changes its size at once, so the
    // figure can be asked for without an event loop.
    TShape shape;
    shape.resize(c.box);
    EXPECT_EQ(shape.FigureRect(), c.figure) << c.box.width() << "x" << c.box.height();
  }
}

TEST_F(ControlsTest, LampsDrawTheirFigureWithABlackOutline) {
  enum class Part { Fill, Outline, Outside };
  struct Probe {
    TShape::ShapeType shape;
    QPoint at;
    Part part;
  };
  // A 37 x 29 lamp: its figure spans x 4..32 and y 0..28, centre 18, 14.
  const Probe probes[] = {
      {TShape::ShapeType::Circle, {18, 14}, Part::Fill},
      {TShape::ShapeType::Circle, {4, 14}, Part::Outline},
      {TShape::ShapeType::Circle, {32, 14}, Part::Outline},
      {TShape::ShapeType::Circle, {18, 0}, Part::Outline},
      {TShape::ShapeType::Circle, {18, 28}, Part::Outline},
      {TShape::ShapeType::Circle, {3, 14}, Part::Outside},
      {TShape::ShapeType::Circle, {33, 14}, Part::Outside},
      {TShape::ShapeType::Circle, {6, 3}, Part::Outside},  // a circle leaves the corners
      {TShape::ShapeType::RoundSquare, {18, 14}, Part::Fill},
      {TShape::ShapeType::RoundSquare, {7, 3}, Part::Fill},  // a square reaches into them
      {TShape::ShapeType::RoundSquare, {4, 14}, Part::Outline},
      {TShape::ShapeType::RoundSquare, {32, 14}, Part::Outline},
      {TShape::ShapeType::RoundSquare, {18, 0}, Part::Outline},
      {TShape::ShapeType::RoundSquare, {18, 28}, Part::Outline},
      {TShape::ShapeType::RoundSquare, {4, 0}, Part::Outside},  // rounded corners
      {TShape::ShapeType::RoundSquare, {32, 28}, Part::Outside},
      {TShape::ShapeType::RoundSquare, {3, 14}, Part::Outside},
      {TShape::ShapeType::RoundSquare, {33, 14}, Part::Outside},
  };
  std::map<TShape::ShapeType, QImage> pictures;
  for (const auto kind : {TShape::ShapeType::Circle, TShape::ShapeType::RoundSquare}) {
    auto host = Host({37, 29});
    auto* shape = new TShape(host.get());
    shape->setGeometry(0, 0, 37, 29);
    shape->SetShape(kind);
    shape->SetBrushColor(kLime);
    // Grabbing renders the host and its child without showing them, and the image outlives both.
    // Probe points are used as image pixels, which match widget coordinates only at a device pixel
    // ratio of 1.
    pictures[kind] = host->grab().toImage();
  }
  for (const Probe& p : probes) {
    SCOPED_TRACE(testing::Message() << (p.shape == TShape::ShapeType::Circle ? "circle " : "square ")
                                    << p.at.x() << "," << p.at.y());
    const QColor got = pictures[p.shape].pixelColor(p.at);
    // The comparison is exact, so a probe on a pixel blended by antialiasing would fail. Move a
    // probe only to a spot that is wholly one part.
    switch (p.part) {
      case Part::Fill: EXPECT_EQ(got, kLime); break;
      case Part::Outline: EXPECT_EQ(got, kBlack); break;
      case Part::Outside: EXPECT_EQ(got, kWhite); break;
    }
  }
}

TEST_F(ControlsTest, EveryPressIsReportedWithButtonKeysAndPlace) {
  struct Case {
    Qt::MouseButton button;
    Qt::KeyboardModifiers keys;
    QPoint at;
  };
  // The second and third places lie on the widget but outside its figure, which spans x 4 to 32: a
  // press counts anywhere on the control, up to its last pixel 36,28.
  const Case cases[] = {
      {Qt::LeftButton, Qt::NoModifier, {18, 14}},
      {Qt::RightButton, Qt::ShiftModifier, {1, 2}},
      {Qt::MiddleButton, Qt::ControlModifier | Qt::AltModifier, {36, 28}},
  };
  auto host = Host({37, 29});
  auto* shape = new TShape(host.get());
  shape->setGeometry(0, 0, 37, 29);
  // The double click below goes through windowHandle(), which is null until the host has a native
  // window.
  ASSERT_TRUE(ShowAndWait(*host));
  QSignalSpy spy(shape, &TShape::MouseDown);
  for (const Case& c : cases) {
    spy.clear();
    QTest::mousePress(shape, c.button, c.keys, c.at);
    QTest::mouseRelease(shape, c.button, c.keys, c.at);
    // Exactly one signal for a press and its release: a release that also reported would fail
    // here. The assertion also guards takeFirst, which needs a non-empty list.
    ASSERT_EQ(spy.size(), 1);
    const QList<QVariant> args = spy.takeFirst();
    EXPECT_EQ(args[0].value<TShape*>(), shape);
    EXPECT_EQ(args[1].value<Qt::MouseButton>(), c.button);
    EXPECT_EQ(args[2].value<Qt::KeyboardModifiers>(), c.keys);
    EXPECT_EQ(args[3].toInt(), c.at.x());
    EXPECT_EQ(args[4].toInt(), c.at.y());
  }
  // A double click through the window, as the platform delivers it (press,
  // release, double click, release), is two presses.
  spy.clear();
  // The shape fills the host from 0,0, so this window position is the same point on the shape.
  QTest::mouseDClick(host->windowHandle(), Qt::LeftButton, Qt::NoModifier, {10, 10});
  ASSERT_EQ(spy.size(), 2);
  EXPECT_EQ(spy[0][1].value<Qt::MouseButton>(), Qt::LeftButton);
  EXPECT_EQ(spy[1][1].value<Qt::MouseButton>(), Qt::LeftButton);
}

TEST_F(ControlsTest, PanelDrawsALoweredBevelAndACentredCaption) {
  auto host = Host({200, 40});
  auto* panel = new TPanel(host.get());
  panel->setGeometry(0, 0, 200, 40);
  // The font is built in a lambda called on the spot, because setPixelSize returns nothing to
  // chain on. Where the font is not installed Qt substitutes another, so the checks below look at
  // ink and not at glyph shapes.
  panel->setFont([] {
    QFont f(QStringLiteral("ＭＳ Ｐゴシック"));
    f.setPixelSize(16);
    return f;
  }());
  panel->SetColor(kYellow);
  panel->SetFontColor(kBlue);
  panel->SetCaption(QStringLiteral("正常"));
  const QImage image = host->grab().toImage();
  // Compared as 8-bit pixels: the palette computes these two more finely.
  const QRgb shadow = panel->palette().color(QPalette::Dark).rgb();
  const QRgb light = panel->palette().color(QPalette::Light).rgb();
  // With equal shades the edge checks could not tell a lowered bevel from a raised one.
  ASSERT_NE(shadow, light);
  // Lowered means dark along the top and left and light along the bottom and right. The corners
  // where the two shades meet, 199,0 and 0,39, are left unchecked.
  EXPECT_EQ(image.pixel(0, 0), shadow);
  EXPECT_EQ(image.pixel(0, 20), shadow);
  EXPECT_EQ(image.pixel(100, 0), shadow);
  EXPECT_EQ(image.pixel(199, 39), light);
  EXPECT_EQ(image.pixel(199, 20), light);
  EXPECT_EQ(image.pixel(100, 39), light);
  EXPECT_EQ(image.pixelColor(5, 5), kYellow);

  // The caption: its ink is blue and its middle sits in the panel's middle.
  QRect ink;
  bool blue = false;
  // The scan leaves out the outermost pixel on each side. The bevel there is not yellow either,
  // and would stretch the ink rectangle over the whole panel.
  for (int y = 1; y < 39; ++y) {
    for (int x = 1; x < 199; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c == kYellow) continue;
      // Uniting with a null rectangle gives the other one, so the first ink pixel starts the
      // bounds and each later one widens them.
      ink |= QRect(x, y, 1, 1);
      // Antialiased glyph edges mix blue with the yellow behind them; an even mix is grey and
      // fails these limits. One nearly pure pixel is enough to prove the colour.
      blue = blue || (c.blue() > 200 && c.red() < 80 && c.green() < 80);
    }
  }
  ASSERT_FALSE(ink.isEmpty());
  EXPECT_TRUE(blue);
  // The slack is for the glyphs: their ink is seldom centred exactly within the line box that the
  // text is laid out in.
  EXPECT_LE(std::abs(ink.center().x() - 100), 2);
  EXPECT_LE(std::abs(ink.center().y() - 20), 3);
}

TEST_F(ControlsTest, LabelsSizeToTheirTextAndKeepTheirEdge) {
  struct Case {
    TLabel::Justify side;
    QRect designed;
    QString first;
    QString then;
  };
  // The right-hand cases must keep the edge at 355 + 44 = 399 while the text grows and shrinks.
  // The empty text must give width 0 but still a full line's height.
  const Case cases[] = {
      {TLabel::Justify::Left, {8, 107, 40, 12}, QString(10, ' '), "■ユニットとの接続を確認して下さい。"},
      {TLabel::Justify::Left, {8, 107, 40, 12}, "長い説明の文字列です", ""},
      {TLabel::Justify::Right, {355, 394, 44, 12}, "Ver. 1.03", "Ver. 10.300"},
      {TLabel::Justify::Right, {355, 394, 44, 12}, "Ver. 1.03", "V"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then.toStdString());
    auto host = Host({402, 409});
    auto* label = new TLabel(host.get());
    label->setFont([] {
      QFont f(QStringLiteral("ＭＳ Ｐゴシック"));
      f.setPixelSize(12);
      return f;
    }());
    label->SetAlignment(c.side);
    label->SetCaption(c.first);
    label->SetBounds(c.designed);
    const int left = c.designed.left();
    // Not QRect::right(), which gives the last pixel inside, 398 for the right-hand cases.
    const int right = c.designed.x() + c.designed.width();
    const QFontMetrics metrics(label->font());
    for (const QString& text : {c.first, c.then}) {
      // The first round repeats the caption already set, so it checks that the designed width of
      // 40 or 44 did not stick.
      label->SetCaption(text);
      EXPECT_EQ(label->size(), QSize(metrics.horizontalAdvance(text), metrics.height()));
      EXPECT_EQ(label->y(), c.designed.y());
      if (c.side == TLabel::Justify::Left) {
        EXPECT_EQ(label->x(), left);
      } else {
        EXPECT_EQ(label->x() + label->width(), right);
      }
    }
    // A new font sizes it again, from the same edge.
    label->setFont([] {
      QFont f(QStringLiteral("ＭＳ Ｐゴシック"));
      f.setPixelSize(19);
      return f;
    }());
    // Metrics keep the font they were built with, so the new font needs its own. No events are
    // pumped between setFont and the checks: the label must resize within that call.
    const QFontMetrics bigger(label->font());
    EXPECT_EQ(label->size(), QSize(bigger.horizontalAdvance(c.then), bigger.height()));
    EXPECT_EQ(c.side == TLabel::Justify::Left ? label->x() : label->x() + label->width(),
              c.side == TLabel::Justify::Left ? left : right);
  }
}

// Counts the paint events that reach the watched widgets.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Indexing creates a missing entry at 0, so a widget that was never painted reads as 0, also
    // after the map is cleared.
    if (event->type() == QEvent::Paint) ++Counts[watched];
    // False lets the event go on to the widget; true would swallow the paint.
    return false;
  }
  std::map<QObject*, int> Counts;
};

// A missing repaint cannot be waited for, so each case asks for a sentinel repaint after the
// setter. Once the sentinel has been painted, a target dirtied by the setter would have been
// painted as well.
TEST_F(ControlsTest, SettersGivenTheShownValueRepaintNothing) {
  auto host = Host({300, 200});
  auto* shape = new TShape(host.get());
  shape->setGeometry(10, 10, 37, 29);
  shape->SetBrushColor(kLime);
  auto* panel = new TPanel(host.get());
  panel->setGeometry(10, 50, 200, 30);
  panel->SetColor(kYellow);
  panel->SetFontColor(kRed);
  panel->SetCaption(QStringLiteral("接続断"));
  auto* label = new TLabel(host.get());
  label->SetCaption(QStringLiteral("■ユニットとの接続を確認して下さい。"));
  label->SetFontColor(kRed);
  label->SetBounds({10, 100, 40, 12});
  // Repainted on demand: its paint shows that a repaint pass has run.
  auto* sentinel = new QWidget(host.get());
  // Set apart from the other controls: updating a widget that overlaps one of them could repaint
  // that one too and spoil its count.
  sentinel->setGeometry(250, 150, 10, 10);

  // Declared after the host, so it is destroyed first; Qt then drops the filter from the widgets
  // by itself.
  PaintCounter counter;
  for (QObject* w : {static_cast<QObject*>(shape), static_cast<QObject*>(panel),
                     static_cast<QObject*>(label), static_cast<QObject*>(sentinel)}) {
    w->installEventFilter(&counter);
  }
  ASSERT_TRUE(ShowAndWait(*host));

  struct Case {
    const char* what;
    QWidget* target;
    std::function<void()> same;
    std::function<void()> changed;
    std::function<bool()> applied;
  };
  // The cases share the widgets and run in order, so each changes only its own property. The panel
  // is already blue when its font colour is tested, but that font is still red, as its "same"
  // setter expects.
  const std::vector<Case> cases = {
      {"lamp brush", shape, [&] { shape->SetBrushColor(kLime); },
       [&] { shape->SetBrushColor(kBlue); }, [&] { return shape->BrushColor() == kBlue; }},
      {"panel colour", panel, [&] { panel->SetColor(kYellow); },
       [&] { panel->SetColor(kBlue); }, [&] { return panel->Color() == kBlue; }},
      {"panel font colour", panel, [&] { panel->SetFontColor(kRed); },
       [&] { panel->SetFontColor(kBlue); }, [&] { return panel->FontColor() == kBlue; }},
      {"panel caption", panel, [&] { panel->SetCaption(QStringLiteral("接続断")); },
       [&] { panel->SetCaption(QStringLiteral("正常")); },
       [&] { return panel->Caption() == QStringLiteral("正常"); }},
      {"label caption", label,
       [&] { label->SetCaption(QStringLiteral("■ユニットとの接続を確認して下さい。")); },
       [&] { label->SetCaption(QStringLiteral("■ユニットが割り当てられているポート番号を確認して下さい。")); },
       [&] { return label->Caption().startsWith(QStringLiteral("■ユニットが")); }},
      {"label font colour", label, [&] { label->SetFontColor(kRed); },
       [&] { label->SetFontColor(kBlue); }, [&] { return label->FontColor() == kBlue; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Settle, then give the value already shown.
    sentinel->update();
    ASSERT_TRUE(PumpUntil([&] { return counter.Counts[sentinel] > 0; }));
    // Drops the paints from showing the window and from the previous case's new value.
    counter.Counts.clear();
    c.same();
    sentinel->update();
    ASSERT_TRUE(PumpUntil([&] { return counter.Counts[sentinel] > 0; }));
    EXPECT_EQ(counter.Counts[c.target], 0);
    // A new value does repaint.
    c.changed();
    // The new value must read back at once, whereas its paint is only queued and needs the event
    // loop to run.
    EXPECT_TRUE(c.applied());
    EXPECT_TRUE(PumpUntil([&] { return counter.Counts[c.target] > 0; }));
  }
}

}  // namespace
}  // namespace trelk
