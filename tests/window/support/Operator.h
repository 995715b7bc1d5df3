#pragma once
// What the operator sees of the main window, read from its controls, and
// what the operator does to it: picking from a selector, pressing a lamp.

#include <QColor>
#include <QPoint>
#include <QString>
#include <ostream>
#include <string>

class QComboBox;

namespace trelk {
class TFormMain;
class TShape;
}  // namespace trelk

namespace trelk::test {

// The line-state panel and the hint line as shown.
struct PanelLook {
  QColor panel;
  QColor font;
  QString caption;
  QString hint;
  bool operator==(const PanelLook&) const = default;
};
void PrintTo(const PanelLook& look, std::ostream* os);

// The three looks by their colours and texts.
PanelLook PortFailureLook();
PanelLook LinkDownLook();
PanelLook NormalLook();

PanelLook ShownPanel(const TFormMain& form);

// A lamp row as one letter per lamp, channel 1 first: 'L' lime, 'G' green,
// 'S' sky blue, 'F' fuchsia, '-' grey, '?' anything else.
std::string InputLamps(const TFormMain& form);
std::string OutputLamps(const TFormMain& form);
inline constexpr char kAllGrey[] = "--------";

TShape* InputLamp(const TFormMain& form, int channel);
TShape* OutputLamp(const TFormMain& form, int channel);

// Picks item `index` from the drop-down list as the operator does: focuses
// the selector, opens its list, moves to the item, presses Return. Counts as
// a choice also when the item is the one already shown. The window must be
// shown.
void Pick(QComboBox* box, int index);

// Where on a lamp a press lands.
enum class Spot { Centre, TopLeftCorner, BottomRightCorner };
QPoint SpotOn(const TShape* lamp, Spot spot);

// A press and release (or a double click) through the window system, at
// `spot` on the lamp. The window must be shown.
void Click(TShape* lamp, Qt::MouseButton button, Qt::KeyboardModifiers keys = {},
           Spot spot = Spot::Centre);
void DoubleClick(TShape* lamp, Qt::MouseButton button);

}  // namespace trelk::test
