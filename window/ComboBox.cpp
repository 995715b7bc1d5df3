#include "ComboBox.h"

#include <QEvent>

namespace trelk {

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {}

// Qt makes a box's list (its window, view, two scroll bars and two
// scrollers) at the box's first font change, to give it the font: that paged
// in 0.6 MB of the toolkit for lists the operator may never open. The box
// takes its font as before; its list is made and given the font, by Qt's
// own handling of the change, when it first opens.
void TComboBox::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange && !ListHasFont) {
    QWidget::changeEvent(event);  // repainted and its geometry updated
    return;
  }
  QComboBox::changeEvent(event);
}

void TComboBox::showPopup() {
  if (!ListHasFont) {
    ListHasFont = true;
    QEvent fontChange(QEvent::FontChange);
    QComboBox::changeEvent(&fontChange);
  }
  emit DropDown();
  QComboBox::showPopup();
}

}  // namespace trelk
