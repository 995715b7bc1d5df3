#pragma once
// A drop-down list that announces when its list is about to open, so what
// its items' tooltips say can be worked out then and not on every tick, and
// whose list is made only then (ComboBox.cpp says why).

#include <QComboBox>

namespace trelk {

class TComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TComboBox(QWidget* parent = nullptr);

  // Emits DropDown, then opens the list.
  void showPopup() override;

 protected:
  void changeEvent(QEvent* event) override;

 signals:
  void DropDown();

 private:
  bool ListHasFont = false;  // the list's window made and given the box's font
};

}  // namespace trelk
