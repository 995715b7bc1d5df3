/*
 * Turns the window's controls into values a test can compare, and test steps into Qt mouse and key
 * events. Reading goes from a lamp's object name to its brush colour to one letter, and eight
 * letters make a row. Pressing goes from a spot on the lamp to window coordinates and on to the
 * top-level window, so no lamp handler is called directly. Nothing is remembered between calls.
 */
#include "Operator.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>
#include <QWindow>
#include <array>

#include "UnitMain.h"

namespace trelk::test {

namespace {

const QColor kYellow(255, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kSkyBlue(166, 202, 240);
const QColor kBlue(0, 0, 255);

constexpr int kChannels = 8;

struct Letter {
  QColor color;
  char code;
};
// Colours match by exact equality, so a near shade such as (0, 129, 0) reads as '?' and not as
// 'G'.
const std::array<Letter, 5> kLetters = {{
    {QColor(0, 255, 0), 'L'},
    {QColor(0, 128, 0), 'G'},
    {QColor(166, 202, 240), 'S'},
    {QColor(255, 0, 255), 'F'},
    {QColor(128, 128, 128), '-'},
}};

char LetterOf(const QColor& color) {
  for (const Letter& l : kLetters) {
    if (l.color == color) return l.code;
  }
  return '?';
}

// Finds a lamp by object name: row "DI" and channel 3 give "ShapeDI3". The result is null when no
// such child exists, which Row turns into '?'.
TShape* Lamp(const TFormMain& form, const char* row, int channel) {
  return form.findChild<TShape*>(QStringLiteral("Shape%1%2").arg(QLatin1String(row)).arg(channel));
}

std::string Row(const TFormMain& form, const char* row) {
  std::string letters;
  for (int ch = 1; ch <= kChannels; ++ch) {
    const TShape* lamp = Lamp(form, row, ch);
    letters += lamp ? LetterOf(lamp->BrushColor()) : '?';
  }
  return letters;
}

}  // namespace

void PrintTo(const PanelLook& look, std::ostream* os) {
  *os << "{panel " << look.panel.name().toStdString() << ", font "
      << look.font.name().toStdString() << ", \"" << look.caption.toStdString() << "\", \""
      << look.hint.toStdString() << "\"}";
}

PanelLook PortFailureLook() {
  return {kYellow, kRed, QStringLiteral("ポートオープン異常"),
          QStringLiteral("■ユニットが割り当てられているポート番号を確認して下さい。")};
}

PanelLook LinkDownLook() {
  return {kYellow, kRed, QStringLiteral("接続断"), QStringLiteral("■ユニットとの接続を確認して下さい。")};
}

PanelLook NormalLook() { return {kSkyBlue, kBlue, QStringLiteral("正常"), QString()}; }

PanelLook ShownPanel(const TFormMain& form) {
  return {form.PanelCom->Color(), form.PanelCom->FontColor(), form.PanelCom->Caption(),
          form.LabelInfo->Caption()};
}

std::string InputLamps(const TFormMain& form) { return Row(form, "DI"); }

std::string OutputLamps(const TFormMain& form) { return Row(form, "DO"); }

TShape* InputLamp(const TFormMain& form, int channel) { return Lamp(form, "DI", channel); }

TShape* OutputLamp(const TFormMain& form, int channel) { return Lamp(form, "DO", channel); }

void Pick(QComboBox* box, int index) {
  // Clicking the selector open gives it the focus first.
  box->setFocus(Qt::MouseFocusReason);
  box->showPopup();
  QAbstractItemView* list = box->view();
  // This only moves the list's highlight; the Return key below makes the choice.
  list->setCurrentIndex(box->model()->index(index, box->modelColumn(), box->rootModelIndex()));
  QTest::keyClick(list, Qt::Key_Return);
}

// On a 37 x 29 lamp the centre is (18, 14) and the bottom right corner (36, 28), the last pixel
// still inside.
QPoint SpotOn(const TShape* lamp, Spot spot) {
  switch (spot) {
    case Spot::TopLeftCorner: return QPoint(0, 0);
    case Spot::BottomRightCorner: return QPoint(lamp->width() - 1, lamp->height() - 1);
    case Spot::Centre: break;
  }
  return lamp->rect().center();
}

namespace {

// The press goes to the top-level window at the lamp's place, so the window
// system's routing decides which control gets it.
QWindow* WindowOf(const TShape* lamp) { return lamp->window()->windowHandle(); }

// A lamp at (310, 32) in a panel at (16, 156) has its centre at (344, 202) in the window.
QPoint InWindow(const TShape* lamp, Spot spot) {
  return lamp->mapTo(lamp->window(), SpotOn(lamp, spot));
}

}  // namespace

void Click(TShape* lamp, Qt::MouseButton button, Qt::KeyboardModifiers keys, Spot spot) {
  QTest::mouseClick(WindowOf(lamp), button, keys, InWindow(lamp, spot));
}

void DoubleClick(TShape* lamp, Qt::MouseButton button) {
  QTest::mouseDClick(WindowOf(lamp), button, {}, InWindow(lamp, Spot::Centre));
}

}  // namespace trelk::test
