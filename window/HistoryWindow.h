#pragma once
// The history window: a timing chart of the unit's channels from the link's
// event record, with zoom, scroll, following the present, each channel's
// counters and the shown span saved as CSV, VCD or PNG. A second top-level
// window of the main one; what it shows is decided in view/history.
//
// It reads the record only through the ring's bounded, locked copy, on the
// window's thread, and only while shown: hidden or minimised, its timer
// stops and it copies nothing; shown again, it catches up in one pull.

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "Chart.h"
#include "HistoryLayout.h"
#include "RecordWriter.h"
#include "Store.h"

class QPushButton;
class QTimer;

namespace trelk {

class EventRing;
class HistoryChart;
class TLabel;

class HistoryWindow : public QWidget {
  Q_OBJECT

 public:
  // ring: the link's record, which outlives the window. model: the model
  // the main window shows now. port: the port's label ("COM1") for files.
  HistoryWindow(const EventRing& ring, std::function<int32_t()> model,
                std::function<std::string()> port, QWidget* parent = nullptr);
  ~HistoryWindow() override;

  // The shown span as CSV or VCD; false with a reason when it cannot be written.
  bool SaveSpan(RecordFormat format, const QString& path, QString& error);
  // The chart as shown, as a PNG image.
  bool SavePng(const QString& path, QString& error);

  // One refresh: takes what is new in the record and repaints what changed.
  // The timer calls it while the window is shown.
  void Refresh();

  history::ChartView& View() { return Chart; }
  const history::Store& Held() const { return Events; }

  QTimer* Timer = nullptr;
  HistoryChart* ChartArea = nullptr;
  TLabel* SpanLabel = nullptr;
  std::array<QPushButton*, history::kButtons.size()> Buttons{};

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Pressed(history::Button which);
  void SaveAs(history::Button which);
  void Scroll(int quarters);
  void Zoom(int steps);
  void StartOrStop();

  const EventRing& Ring;
  std::function<int32_t()> Model;
  std::function<std::string()> Port;
  history::Store Events;
  history::ChartView Chart;
};

}  // namespace trelk
