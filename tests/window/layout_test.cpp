// The window as laid out: every control by its objectName, then the window.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

#include "support/DeviceDir.h"
#include "support/TestApp.h"
#include "Fonts.h"
#include "ThreadCom.h"
#include "UnitMain.h"

namespace trelk {
namespace {

using test::PumpUntil;
using test::ShowAndWait;
using test::TestApp;

// The colours by their RGB values.
const QColor kYellow(255, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kGray(128, 128, 128);
const QColor kBlack(0, 0, 0);

// Families are compared as exact strings, so the full-width letters in these names are part of
// what the tests expect.
const QString kPGothic = QStringLiteral("ＭＳ Ｐゴシック");
const QString kGothic = QStringLiteral("ＭＳ ゴシック");

// Picks the cast and the set of checks a row gets in EveryControlAsLaidOut. A lamp is the one kind
// whose font is not checked.
enum class Kind { Label, Panel, Lamp, Selector, Button };

// What one control must look like. The last four fields have defaults, so a row can end after its
// color when the control has no shape, has the plain arrow cursor and keeps its left edge.
struct Row {
  QString name;
  QString parent;
  Kind kind;
  QRect bounds;  // as designed; a label's size follows its text
  // Compared with the caption of a label or panel, the current item of a selector and the text of
  // a button; not compared for lamps.
  QString text;
  QString family;
  int px;
  QColor fontColor;  // labels and panels
  QColor color;      // panel background, lamp brush
  // Must be set in each lamp row, since the check dereferences it without asking whether it holds
  // a value.
  std::optional<TShape::ShapeType> shape = std::nullopt;
  Qt::CursorShape cursor = Qt::ArrowCursor;
  int tag = 0;
  // The right edge is then the one that stays put when the text comes out wider or narrower than
  // designed.
  bool rightJustified = false;
};

// The expected window as 45 rows: 13 written out, then four for each of the eight channels. The 45
// agree with the counts in NoControlBeyondTheLayout: 16 lamps, 23 labels, 3 panels, 2 selectors
// and 1 button. A control added to the window needs a change in both places.
std::vector<Row> LayoutRows() {
  // The palette is read at the call, after SetUp has run, and not in a namespace constant, which
  // would be initialised before the application is set up.
  const QColor text = QApplication::palette().color(QPalette::WindowText);
  const QColor face = QApplication::palette().color(QPalette::Button);
  const QString form = QStringLiteral("FormMain");
  std::vector<Row> rows = {
      {"Label9", form, Kind::Label, {16, 131, 75, 19}, "DI（入力）", kPGothic, 19, kBlue, {}},
      {"Label18", form, Kind::Label, {16, 263, 83, 19}, "DO（出力）", kPGothic, 19, kBlue, {}},
      {"Label19", form, Kind::Label, {159, 16, 48, 19}, "型式：", kPGothic, 19, text, {}},
      {"Label20", form, Kind::Label, {16, 16, 58, 19}, "ポート：", kPGothic, 19, text, {}},
      {"Label21", form, Kind::Label, {16, 48, 76, 19}, "回線状態", kPGothic, 19, kBlue, {}},
      // Construction ends with a refresh; with no port to open, the hint line
      // and the line-state panel show the port failure.
      {"LabelInfo", form, Kind::Label, {8, 107, 40, 12},
       "■ユニットが割り当てられているポート番号を確認して下さい。", kPGothic, 12, kRed, {}},
      {"LabelVers", form, Kind::Label, {355, 394, 44, 12}, "Ver. 1.03", kPGothic, 12, kBlue, {},
       std::nullopt, Qt::ArrowCursor, 0, true},
      {"PanelDi", form, Kind::Panel, {16, 156, 369, 93}, "", kPGothic, 12, text, face},
      {"PanelDo", form, Kind::Panel, {16, 288, 369, 97}, "", kPGothic, 12, text, face},
      {"ComboBoxType", form, Kind::Selector, {208, 16, 177, 20}, "Trelk-IN8 / Trelk-IN8R",
       kGothic, 12, {}, {}},
      {"ComboBoxPort", form, Kind::Selector, {80, 16, 68, 20}, "COM1", kGothic, 12, {}, {}},
      {"PanelCom", form, Kind::Panel, {16, 73, 369, 28}, "ポートオープン異常", kPGothic, 16, kRed,
       kYellow},
      {"ButtonFocus", form, Kind::Button, {16, 417, 11, 19}, "", kPGothic, 12, {}, {}},
  };
  // Channel 1 at the right; a wider step between lamps 4 and 5.
  const int lampLeft[8] = {310, 270, 230, 190, 140, 100, 60, 20};
  // Left edges of the two-digit numbers under the lamps. Each starts 12 pixels right of its lamp's
  // left edge (channel 1: 310 and 322), except channel 8, which starts 13 to the right (20 and
  // 33).
  const int numberLeft[8] = {322, 282, 242, 202, 152, 112, 72, 33};
  for (int ch = 1; ch <= 8; ++ch) {
    // Positions count from the parent panel, as geometry() reports them. Lamp 1 at (310, 32) in
    // PanelDi, itself at (16, 156), therefore stands at (326, 188) in the window. The same
    // rectangles serve both panels.
    const QRect lamp(lampLeft[ch - 1], 32, 37, 29);
    const QRect number(numberLeft[ch - 1], 67, 12, 12);
    const QString digits = QStringLiteral("0%1").arg(ch);
    rows.push_back({QStringLiteral("ShapeDI%1").arg(ch), "PanelDi", Kind::Lamp, lamp, "", {}, 0,
                    {}, kGray, TShape::ShapeType::Circle, Qt::ArrowCursor, 0});
    // Output lamps differ from input lamps in shape, in the hand cursor and in the tag, which is
    // the channel counted from zero: ShapeDO1 has 0, ShapeDO8 has 7. Input lamps keep tag 0.
    rows.push_back({QStringLiteral("ShapeDO%1").arg(ch), "PanelDo", Kind::Lamp, lamp, "", {}, 0,
                    {}, kGray, TShape::ShapeType::RoundSquare, Qt::PointingHandCursor, ch - 1});
    rows.push_back({QStringLiteral("Label%1").arg(ch), "PanelDi", Kind::Label, number, digits,
                    kPGothic, 12, text, {}});
    // The names skip Label9, which is the heading of the inputs: the input numbers are Label1 to
    // Label8, the output numbers Label10 to Label17, and Label18 is the heading of the outputs.
    rows.push_back({QStringLiteral("Label%1").arg(ch + 9), "PanelDo", Kind::Label, number, digits,
                    kPGothic, 12, text, {}});
  }
  return rows;
}

// Builds a fresh window for each test, so a test may break its connections, move it or resize it
// without touching the next one.
class LayoutTest : public ::testing::Test {
 protected:
  // Widgets can't be made before the application object, so TestApp() comes first. Devices, being
  // a member, is already in place when the form's constructor looks for a port.
  void SetUp() override {
    TestApp();
    Form = std::make_unique<TFormMain>();
  }
  test::PrivateDeviceDir Devices;  // empty: the link finds no port
  // Declared after Devices, so it is destroyed first and the device directory outlasts the window.
  std::unique_ptr<TFormMain> Form;
};

TEST_F(LayoutTest, EveryControlAsLaidOut) {
  for (const Row& row : LayoutRows()) {
    SCOPED_TRACE(row.name.toStdString());
    // The search goes down through the panels as well, so lamps and numbers are found from the
    // form. The parent check below then tells that each sits in the right panel.
    auto* w = Form->findChild<QWidget*>(row.name);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), row.parent);
    EXPECT_EQ(w->cursor().shape(), row.cursor);
    if (row.kind != Kind::Lamp) {
      EXPECT_EQ(w->font().family(), row.family);
      EXPECT_EQ(w->font().pixelSize(), row.px);
    }

    switch (row.kind) {
      case Kind::Label: {
        // The cast gives null when the control has another type than its row says; the assertion
        // then stops before the pointer is used.
        auto* label = qobject_cast<TLabel*>(w);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->Caption(), row.text);
        EXPECT_EQ(label->FontColor(), row.fontColor);
        // Sized to its text in the font it got; the designed edge stays.
        const QFontMetrics metrics(label->font());
        // The designed width and height are not compared for labels, since both depend on the font
        // the machine supplies.
        EXPECT_EQ(label->size(), QSize(metrics.horizontalAdvance(row.text), metrics.height()));
        EXPECT_EQ(label->y(), row.bounds.y());
        if (row.rightJustified) {
          // LabelVers is designed at x 355 with width 44, so its right edge must be at 399 however
          // wide the text is. The sum is used because QRect::right() would give 398, one less.
          EXPECT_EQ(label->x() + label->width(), row.bounds.x() + row.bounds.width());
        } else {
          EXPECT_EQ(label->x(), row.bounds.x());
        }
        break;
      }
      case Kind::Panel: {
        auto* panel = qobject_cast<TPanel*>(w);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->geometry(), row.bounds);
        EXPECT_EQ(panel->Caption(), row.text);
        EXPECT_EQ(panel->Color(), row.color);
        EXPECT_EQ(panel->FontColor(), row.fontColor);
        EXPECT_EQ(panel->BevelWidth(), 1);
        EXPECT_EQ(panel->focusPolicy(), Qt::NoFocus);
        break;
      }
      case Kind::Lamp: {
        auto* lamp = qobject_cast<TShape*>(w);
        ASSERT_NE(lamp, nullptr);
        EXPECT_EQ(lamp->geometry(), row.bounds);
        EXPECT_EQ(lamp->Shape(), *row.shape);
        EXPECT_EQ(lamp->BrushColor(), row.color);
        EXPECT_EQ(lamp->PenColor(), kBlack);
        EXPECT_EQ(lamp->PenWidth(), 1);
        EXPECT_EQ(lamp->Tag(), row.tag);
        break;
      }
      case Kind::Selector: {
        auto* box = qobject_cast<QComboBox*>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->geometry(), row.bounds);
        EXPECT_EQ(box->currentIndex(), 0);
        EXPECT_EQ(box->currentText(), row.text);
        EXPECT_FALSE(box->isEditable());
        break;
      }
      case Kind::Button: {
        auto* button = qobject_cast<QPushButton*>(w);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->geometry(), row.bounds);
        EXPECT_EQ(button->text(), row.text);
        break;
      }
    }
  }
}

// Looking up rows by name can't notice a control that has no row; these totals do. findChildren
// also counts the controls inside the panels.
TEST_F(LayoutTest, NoControlBeyondTheLayout) {
  // 16 lamps, 21 numbered labels and the hint and version lines, 3 panels.
  EXPECT_EQ(Form->findChildren<TShape*>().size(), 16);
  EXPECT_EQ(Form->findChildren<TLabel*>().size(), 23);
  EXPECT_EQ(Form->findChildren<TPanel*>().size(), 3);
  EXPECT_EQ(Form->findChildren<QComboBox*>().size(), 2);
  EXPECT_EQ(Form->findChildren<QPushButton*>().size(), 1);
  // A layout manager would move and size the controls itself, against the fixed positions in the
  // rows.
  EXPECT_EQ(Form->layout(), nullptr);
  // The members are the named controls.
  EXPECT_EQ(Form->ShapeDO3, Form->findChild<TShape*>("ShapeDO3"));
  EXPECT_EQ(Form->Label17, Form->findChild<TLabel*>("Label17"));
  EXPECT_EQ(Form->TimerCom, Form->findChild<QTimer*>("TimerCom"));
}

TEST_F(LayoutTest, SelectorsOfferTheirItems) {
  const QStringList types = {"Trelk-IN8 / Trelk-IN8R", "Trelk-OUT8 / Trelk-OUT8R",
                             "Trelk-IO44 / Trelk-IO44R"};
  // Asserted before the loop, so that a short list fails here once and not at each missing item.
  ASSERT_EQ(Form->ComboBoxType->count(), types.size());
  for (int i = 0; i < types.size(); ++i) EXPECT_EQ(Form->ComboBoxType->itemText(i), types[i]);
  ASSERT_EQ(Form->ComboBoxPort->count(), 20);
  // Item i is port i + 1: index 0 is COM1 and index 19 is COM20.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Form->ComboBoxPort->itemText(i), QStringLiteral("COM%1").arg(i + 1));
  }
}

// A selector's list (its window, view and scroll bars) is made when it
// first opens, not with the window (0.6 MB of the toolkit paged in for a
// list never opened), and it has the selector's font as Qt would give it.
TEST_F(LayoutTest, SelectorsListsAreMadeWhenTheyFirstOpenInTheirFont) {
  ASSERT_TRUE(ShowAndWait(*Form));
  for (QComboBox* box : {Form->ComboBoxType, Form->ComboBoxPort}) {
    SCOPED_TRACE(box->objectName().toStdString());
    // Looks with findChildren because QComboBox::view() makes the list if there is none yet. For
    // the same reason this stands before the first use of view().
    EXPECT_TRUE(box->findChildren<QAbstractItemView*>().isEmpty());
    EXPECT_EQ(box->font().family(), kFontGothic);  // given before the list is made
    box->showPopup();
    ASSERT_TRUE(PumpUntil([&] { return box->view()->isVisible(); }));
    EXPECT_EQ(box->view()->font(), box->font());
    // The view sits in a popup window of its own, which has a font of its own to check.
    EXPECT_EQ(box->view()->window()->font(), box->font());
    box->hidePopup();
  }
}

TEST_F(LayoutTest, HandlersAreBoundOnceEach) {
  // disconnect() tells whether that very connection existed; a second
  // disconnect finds none, so none was made twice.
  auto once = [](auto disconnectIt) { return disconnectIt() && !disconnectIt(); };
  TFormMain* f = Form.get();
  EXPECT_TRUE(once([f] {
    return QObject::disconnect(f->TimerCom, &QTimer::timeout, f, &TFormMain::TimerComTimer);
  }));
  // The signal must be activated, which a choice by the user sends; setting the index from code
  // does not send it.
  EXPECT_TRUE(once([f] {
    return QObject::disconnect(f->ComboBoxType, &QComboBox::activated, f,
                               &TFormMain::ComboBoxTypeChange);
  }));
  EXPECT_TRUE(once([f] {
    return QObject::disconnect(f->ComboBoxPort, &QComboBox::activated, f,
                               &TFormMain::ComboBoxPortChange);
  }));
  for (int ch = 1; ch <= 8; ++ch) {
    SCOPED_TRACE(ch);
    auto* out = f->findChild<TShape*>(QStringLiteral("ShapeDO%1").arg(ch));
    auto* in = f->findChild<TShape*>(QStringLiteral("ShapeDI%1").arg(ch));
    ASSERT_TRUE(out && in);
    // The eight output lamps share one slot, named after the first of them.
    EXPECT_TRUE(once([f, out] {
      return QObject::disconnect(out, &TShape::MouseDown, f, &TFormMain::ShapeDO1MouseDown);
    }));
    // Input lamps have no handler at all.
    EXPECT_FALSE(QObject::disconnect(in, &TShape::MouseDown, nullptr, nullptr));
  }
  // The button has no click handler.
  EXPECT_FALSE(QObject::disconnect(f->ButtonFocus, &QPushButton::clicked, nullptr, nullptr));
}

// The tab order is a ring: ComboBoxPort, ComboBoxType, ButtonFocus and back to ComboBoxPort.
// ButtonFocus takes part although it lies below the visible part of the window.
TEST_F(LayoutTest, TabMovesBetweenTheSelectorsAndTheFocusButtonOnly) {
  ASSERT_TRUE(ShowAndWait(*Form));
  // QApplication::focusWidget() is null while no window of the application is active, and the key
  // clicks below are sent to that widget.
  QApplication::setActiveWindow(Form.get());
  ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == Form.get(); }));
  EXPECT_EQ(Form->focusWidget(), Form->ComboBoxPort);

  // Starts from ComboBoxPort, goes once round and takes one step more, so the backward walk starts
  // from ComboBoxType.
  const std::vector<QWidget*> forward = {Form->ComboBoxType, Form->ButtonFocus,
                                         Form->ComboBoxPort, Form->ComboBoxType};
  for (QWidget* next : forward) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
  }
  const std::vector<QWidget*> backward = {Form->ComboBoxPort, Form->ButtonFocus,
                                          Form->ComboBoxType};
  for (QWidget* next : backward) {
    // Shift+Tab reaches a Qt widget as Key_Backtab with the Shift modifier, so it is sent in that
    // form.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
  }
}

TEST_F(LayoutTest, TheWindowItself) {
  EXPECT_EQ(Form->objectName(), "FormMain");
  EXPECT_EQ(Form->windowTitle(), QStringLiteral("Trelk-xx / Trelk-xxR 動作確認ツール"));
  EXPECT_EQ(Form->size(), QSize(402, 409));
  EXPECT_EQ(Form->font().family(), kPGothic);
  EXPECT_EQ(Form->font().pixelSize(), 12);
  EXPECT_EQ(Form->palette().color(QPalette::Window),
            QApplication::palette().color(QPalette::Button));
  EXPECT_TRUE(Form->autoFillBackground());

  const Qt::WindowFlags flags = Form->windowFlags();
  EXPECT_TRUE(Form->isWindow());
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
  // A resizable frame: nothing pins the size.
  EXPECT_LT(Form->minimumWidth(), 402);
  EXPECT_LT(Form->minimumHeight(), 409);
  EXPECT_GT(Form->maximumWidth(), 402);
  EXPECT_GT(Form->maximumHeight(), 409);

  const QIcon icon = Form->windowIcon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
  // The picture of the installed icon, pixel for pixel (the window keeps
  // it as a table, IconPixels.h; make-icon.py makes both).
  const QImage png(QStringLiteral(TRELK_ICON_PNG), "png");
  // An image that failed to load has size 0 by 0, so a missing or unreadable file stops the test
  // here.
  ASSERT_EQ(png.size(), QSize(32, 32));
  const QImage shown = icon.pixmap(QSize(32, 32)).toImage();
  ASSERT_EQ(shown.size(), QSize(32, 32));
  // QImage's comparison depends on the format as well as the pixels, so both are brought to one
  // format. With premultiplied alpha, fully transparent pixels are equal whatever colour they
  // carried.
  EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
            png.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

TEST_F(LayoutTest, BuiltWithTheLinkForCom1AndTheFirstModel) {
  ASSERT_NE(Form->Com, nullptr);
  // Port numbers start at 1 while TypeNo and the selector indexes start at 0; both values here
  // stand for the first item.
  EXPECT_EQ(Form->Com->CurrentPort(), 1);
  EXPECT_EQ(Form->TypeNo, 0);
  // The display has started the timer as the last step of construction.
  EXPECT_EQ(Form->TimerCom->interval(), 100);
  EXPECT_FALSE(Form->TimerCom->isSingleShot());
  EXPECT_TRUE(Form->TimerCom->isActive());
}

TEST_F(LayoutTest, CentredOnTheScreenWhenFirstShown) {
  ASSERT_TRUE(ShowAndWait(*Form));
  const QPoint screenCentre = Form->screen()->geometry().center();
  const QPoint centre = Form->frameGeometry().center();
  // One pixel of play, because QRect::center() rounds: a rectangle 402 wide starting at 0 covers 0
  // to 401, and its centre is given as 200.
  EXPECT_LE(std::abs(centre.x() - screenCentre.x()), 1);
  EXPECT_LE(std::abs(centre.y() - screenCentre.y()), 1);

  // Shown again after the operator moved it: it stays where it was put.
  Form->hide();
  // Moved while hidden, so the next show is the one that could centre it again.
  Form->move(10, 20);
  ASSERT_TRUE(ShowAndWait(*Form));
  EXPECT_EQ(Form->pos(), QPoint(10, 20));
}

TEST_F(LayoutTest, ResizingMovesNothingAndCutsTheLayoutOff) {
  ASSERT_TRUE(ShowAndWait(*Form));
  std::vector<std::pair<QWidget*, QRect>> before;
  // Taken after the window is shown, so the comparison covers the effect of resizing alone.
  for (QWidget* w : Form->findChildren<QWidget*>()) before.emplace_back(w, w->geometry());

  // ButtonFocus lies below the designed client area, out of sight.
  EXPECT_TRUE(Form->ButtonFocus->visibleRegion().isEmpty());
  // The taller size must come last, because the check after the loop relies on it: ButtonFocus
  // spans 417 to 436, beyond the designed height of 409 but within 460.
  for (const QSize size : {QSize(200, 150), QSize(402, 460)}) {
    SCOPED_TRACE(size.height());
    Form->resize(size);
    ASSERT_TRUE(PumpUntil([&] { return Form->size() == size; }));
    for (const auto& [w, geometry] : before) EXPECT_EQ(w->geometry(), geometry);
  }
  // Taller by its frame: now it shows.
  EXPECT_FALSE(Form->ButtonFocus->visibleRegion().isEmpty());
}

}  // namespace
}  // namespace trelk
