#pragma once
// TFormMain: the one window. Port and model selectors, the line-state panel
// with its hint line, a row of input lamps and a row of output lamps. Owns the
// link to the unit for the whole run.

#include <QWidget>
#include <cstdint>
#include <memory>

#include "Label.h"
#include "LineNews.h"
#include "net/AddressProbe.h"
#include "Panel.h"
#include "Shape.h"

class QComboBox;
class QPushButton;
class QShowEvent;
class QTimer;

namespace trelk {

class TCom;

class TFormMain : public QWidget {
  Q_OBJECT

 public:
  // Builds the layout, then the link for the selected port (its thread
  // starts at once and opens the port), then takes the selected model; last,
  // shows the first picture and starts the 100 ms refresh timer.
  explicit TFormMain(QWidget* parent = nullptr);
  // Stops the link's thread (within one read time-out) and closes its port;
  // nothing is sent to the unit.
  ~TFormMain() override;

  // Sets the line-state panel, the hint line and the lamps from the link
  // and the selected model.
  void RefreshView();

  // The controls, in the order the layout declares them.
  QTimer* TimerCom = nullptr;
  TPanel* PanelDi = nullptr;
  TShape* ShapeDI8 = nullptr;
  TShape* ShapeDI7 = nullptr;
  TShape* ShapeDI6 = nullptr;
  TShape* ShapeDI5 = nullptr;
  TShape* ShapeDI4 = nullptr;
  TShape* ShapeDI3 = nullptr;
  TShape* ShapeDI2 = nullptr;
  TShape* ShapeDI1 = nullptr;
  TLabel* Label1 = nullptr;
  TLabel* Label2 = nullptr;
  TLabel* Label3 = nullptr;
  TLabel* Label4 = nullptr;
  TLabel* Label5 = nullptr;
  TLabel* Label6 = nullptr;
  TLabel* Label7 = nullptr;
  TLabel* Label8 = nullptr;
  TLabel* Label9 = nullptr;
  TPanel* PanelDo = nullptr;
  TShape* ShapeDO8 = nullptr;
  TShape* ShapeDO7 = nullptr;
  TShape* ShapeDO6 = nullptr;
  TShape* ShapeDO5 = nullptr;
  TShape* ShapeDO4 = nullptr;
  TShape* ShapeDO3 = nullptr;
  TShape* ShapeDO2 = nullptr;
  TShape* ShapeDO1 = nullptr;
  TLabel* Label10 = nullptr;
  TLabel* Label11 = nullptr;
  TLabel* Label12 = nullptr;
  TLabel* Label13 = nullptr;
  TLabel* Label14 = nullptr;
  TLabel* Label15 = nullptr;
  TLabel* Label16 = nullptr;
  TLabel* Label17 = nullptr;
  TLabel* Label18 = nullptr;
  QComboBox* ComboBoxType = nullptr;
  TLabel* Label19 = nullptr;
  TLabel* Label20 = nullptr;
  QComboBox* ComboBoxPort = nullptr;
  TLabel* Label21 = nullptr;
  TPanel* PanelCom = nullptr;
  QPushButton* ButtonFocus = nullptr;
  TLabel* LabelInfo = nullptr;
  TLabel* LabelVers = nullptr;

  // The selected model: 0 input-only, 1 output-only, 2 mixed.
  int32_t TypeNo = 0;
  // The link; created with the window and kept for the whole run.
  std::unique_ptr<TCom> Com;
  // Whether the ports file's network servers answer, for the selector's
  // tooltips; only when the ports file maps a COM n.
  std::unique_ptr<net::AddressProbe> Probes;

 public slots:
  // Each tick of TimerCom: a refresh, unless a timer-driven one still runs.
  void TimerComTimer();
  // The operator picked a model (also the one shown): refresh, nothing sent.
  void ComboBoxTypeChange();
  // The operator picked a port (also the one shown): the link reopens.
  void ComboBoxPortChange();
  // The port list is about to open: each item's tooltip tells the device
  // that COM n resolves to now and whether it is there.
  void ComboBoxPortDropDown();
  // A press on an output lamp switches its output where the model has it.
  void ShapeDO1MouseDown(trelk::TShape* Sender, Qt::MouseButton Button,
                         Qt::KeyboardModifiers Shift, int X, int Y);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildLayout();
  void CentreOnScreen();

  bool PlacedOnScreen = false;
  // Tooltips of the panel and the hint line, and the journal line, when the
  // line state, the port or the reason differs from what was last told.
  view::LineReporter Reporter;
};

// The one main window while it exists; null before and after.
extern TFormMain* FormMain;

}  // namespace trelk
