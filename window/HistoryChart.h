#pragma once
// The history window's chart: row labels, one plot row per trace, the line
// state band, the time axis and each row's counters, painted from a frame
// that view/history decided. Takes a new frame and repaints only the parts
// that differ from the one shown.

#include <QWidget>
#include <cstdint>

#include "Frame.h"
#include "HistoryLayout.h"

namespace trelk {

class HistoryChart : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryChart(QWidget* parent = nullptr);

  // Shows `next`: asks for a repaint of what differs from the frame shown.
  void Show(history::Frame next);
  const history::Frame& Shown() const { return Current; }
  // Parts painted since the start: rows' plots, rows' counters, the band,
  // the axis and the headings each count one (the tests and the bench read it).
  uint64_t PartsPainted() const { return Painted; }

 signals:
  // The wheel over the chart: scrolls (towards the past for a turn up), with
  // Ctrl held zooms (in for a turn up). In steps of one notch.
  void Wheel(int notches, bool zoom);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void PaintHeadings(QPainter& p);
  void PaintLabel(QPainter& p, int row, const QString& text);
  void PaintPlot(QPainter& p, int row);
  void PaintBand(QPainter& p, int row);
  void PaintStats(QPainter& p, int row);
  void PaintAxis(QPainter& p, const history::Box& area);

  history::Frame Current;
  uint64_t Painted = 0;
  int WheelRest = 0;  // an unfinished notch of a fine-grained wheel
};

}  // namespace trelk
