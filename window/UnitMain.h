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
class QContextMenuEvent;
class QMenu;
class QPushButton;
class QShortcut;
class QShowEvent;
class QTimer;

namespace trelk {

class TCom;
class HistoryWindow;
namespace line {
class LinePublisher;
}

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

  // The controls, in the order the layout declares them, under the names the
  // layout table (view/Layout.cpp) gives them.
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
  TLabel* Label1 = nullptr;   // "01" under input lamp 1
  TLabel* Label2 = nullptr;   // "02" under input lamp 2
  TLabel* Label3 = nullptr;   // "03" under input lamp 3
  TLabel* Label4 = nullptr;   // "04" under input lamp 4
  TLabel* Label5 = nullptr;   // "05" under input lamp 5
  TLabel* Label6 = nullptr;   // "06" under input lamp 6
  TLabel* Label7 = nullptr;   // "07" under input lamp 7
  TLabel* Label8 = nullptr;   // "08" under input lamp 8
  TLabel* Label9 = nullptr;   // "DI（入力）", the inputs' heading
  TPanel* PanelDo = nullptr;
  TShape* ShapeDO8 = nullptr;
  TShape* ShapeDO7 = nullptr;
  TShape* ShapeDO6 = nullptr;
  TShape* ShapeDO5 = nullptr;
  TShape* ShapeDO4 = nullptr;
  TShape* ShapeDO3 = nullptr;
  TShape* ShapeDO2 = nullptr;
  TShape* ShapeDO1 = nullptr;
  TLabel* Label10 = nullptr;  // "01" under output lamp 1
  TLabel* Label11 = nullptr;  // "02" under output lamp 2
  TLabel* Label12 = nullptr;  // "03" under output lamp 3
  TLabel* Label13 = nullptr;  // "04" under output lamp 4
  TLabel* Label14 = nullptr;  // "05" under output lamp 5
  TLabel* Label15 = nullptr;  // "06" under output lamp 6
  TLabel* Label16 = nullptr;  // "07" under output lamp 7
  TLabel* Label17 = nullptr;  // "08" under output lamp 8
  TLabel* Label18 = nullptr;  // "DO（出力）", the outputs' heading
  QComboBox* ComboBoxType = nullptr;
  TLabel* Label19 = nullptr;  // "型式：" before the model selector
  TLabel* Label20 = nullptr;  // "ポート：" before the port selector
  QComboBox* ComboBoxPort = nullptr;
  TLabel* Label21 = nullptr;  // "回線状態" before the line-state panel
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
  // The unit on the line of benches, read only, when the administrator's
  // broker file names a broker; null otherwise. Its own threads: the window
  // only tells it the model.
  std::unique_ptr<line::LinePublisher> Line;
  // The history window, made when first opened; a window of its own (not a
  // child: the form's controls stay as the layout lists them).
  std::unique_ptr<HistoryWindow> History;
  // Its key (Ctrl+H) and, made on the first right-click on the form, the
  // form's menu with its one item.
  QShortcut* HistoryKey = nullptr;
  QMenu* FormMenu = nullptr;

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
  // Opens the history window (or brings it to the front).
  void ShowHistory();

 protected:
  void showEvent(QShowEvent* event) override;
  // The form's menu, on the form, its panels and labels: where a right
  // press has no other meaning. A press on a lamp is the lamp's (it
  // switches an output) and the selectors keep theirs.
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void BuildLayout();
  void CentreOnScreen();

  bool PlacedOnScreen = false;
  // While a timer-driven refresh runs: a tick arriving inside it (from a
  // nested event loop) starts no second one.
  bool TimerBusy = false;
  // Tooltips of the panel and the hint line, and the journal line, when the
  // line state, the port or the reason differs from what was last told.
  view::LineReporter Reporter;
};

// The one main window while it exists; null before and after.
extern TFormMain* FormMain;

}  // namespace trelk
