#pragma once
// A drop-down list that announces when its list is about to open, so what
// its items' tooltips say can be worked out then and not on every tick.

#include <QComboBox>

namespace trelk {

class TComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TComboBox(QWidget* parent = nullptr);

  // Emits DropDown, then opens the list.
  void showPopup() override;

 signals:
  void DropDown();
};

}  // namespace trelk
