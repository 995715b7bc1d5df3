/*
 * Lets directly connected slots update the items before the list opens.
 */
#include "ComboBox.h"

namespace trelk {

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {}

void TComboBox::showPopup() {
  emit DropDown();
  QComboBox::showPopup();
}

}  // namespace trelk
