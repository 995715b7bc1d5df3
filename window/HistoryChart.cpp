/*
 * Paints a frame that was decided elsewhere and keeps the work small by comparing each new frame
 * with the shown one. Show stores the new frame, moves pixels when the plots have shifted left and
 * asks Qt for updates of the parts that differ. Qt later calls paintEvent, which picks the parts
 * touching the dirty rectangle and hands each to its Paint method; all of them read Current. The
 * line band is laid out as one more row after the last trace, and the axis follows it. Wheel turns
 * change nothing here: they leave as a signal in whole notches.
 */
#include "HistoryChart.h"

#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "Colors.h"
#include "Fonts.h"
#include "HistoryLayout.h"

namespace trelk {

namespace {

using history::Box;

QRect ToRect(const Box& b) { return QRect(b.Left, b.Top, b.Width, b.Height); }

// Unknown leaves the switch and shares the last return, so a value outside the enum would also get
// the unknown colour.
QColor BandColour(history::Band band) {
  switch (band) {
    case history::Band::Normal: return PlainColour(history::kBandNormal);
    case history::Band::Down: return PlainColour(history::kBandDown);
    case history::Band::Failed: return PlainColour(history::kBandFailed);
    case history::Band::Unknown: break;
  }
  return PlainColour(history::kUnknownColour);
}

}  // namespace

HistoryChart::HistoryChart(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HistoryChart"));
  setFont(MakeFont(kFontPGothic, 12));
  // Everything is painted here; nothing behind it needs to be first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void HistoryChart::Show(history::Frame next) {
  // Compared before the move, since the differences are against the frame whose pixels are still
  // on screen.
  const history::Dirty d = history::Compare(Current, next);
  Current = std::move(next);
  const int rows = static_cast<int>(Current.Rows.size());
  if (d.All) {
    update();
    return;
  }
  // The moved rectangle is rows + 1 high to take the band along. The axis lies below it and is
  // repainted through d.Axis instead.
  if (d.Shift > 0) {
    // The plots and the band moved left: their pixels move, and only the
    // columns that came in at the right are painted (Qt asks for them).
    scroll(-d.Shift, 0,
           QRect(history::kPlotLeft, history::kRowsTop, history::kPlotWidth,
                 (rows + 1) * history::kRowHeight));
  }
  for (int r = 0; r < rows; ++r) {
    if (d.Plots[r]) update(ToRect(history::PlotBox(r)));
    // One strip from the first counter to the widget's right edge, so the four counters of a row
    // are refreshed together.
    if (d.Stats[r]) {
      const Box first = history::StatsBox(r, 0);
      update(QRect(first.Left, first.Top, width() - first.Left, first.Height));
    }
  }
  if (d.Band) update(ToRect(history::PlotBox(rows)));
  if (d.Axis) update(ToRect(history::AxisBox(rows + 1)));
}

void HistoryChart::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  // This is the bounding rectangle of what Qt wants painted. When rows 0 and 3 are dirty, rows 1
  // and 2 fall inside it and are painted and counted too.
  const QRect dirty = event->rect();
  const int rows = static_cast<int>(Current.Rows.size());
  p.setFont(font());
  if (dirty.intersects(QRect(0, 0, width(), history::kRowsTop))) {
    p.fillRect(QRect(0, 0, width(), history::kRowsTop), clBtnFace());
    PaintHeadings(p);
  }
  // Index rows, one past the last trace, is the band; Current.Rows must not be read with it.
  for (int r = 0; r <= rows; ++r) {
    const Box row = history::RowBox(r);
    if (!dirty.intersects(ToRect(row))) continue;
    const QRect label(0, row.Top, history::kPlotLeft, row.Height);
    if (dirty.intersects(label)) {
      p.fillRect(label, clBtnFace());
      PaintLabel(p, r, r < rows ? FromUtf8(Current.Rows[r].Label) : FromUtf8(history::kLineBandLabel));
    }
    if (dirty.intersects(ToRect(history::PlotBox(r)))) {
      if (r < rows) {
        PaintPlot(p, r);
      } else {
        PaintBand(p, r);
      }
    }
    // The band has no counters, yet its strip is filled as well: with WA_OpaquePaintEvent Qt
    // clears nothing beforehand.
    const QRect stats(history::kPlotLeft + history::kPlotWidth, row.Top,
                      width() - history::kPlotLeft - history::kPlotWidth, row.Height);
    if (dirty.intersects(stats)) {
      p.fillRect(stats, clBtnFace());
      if (r < rows) PaintStats(p, r);
    }
  }
  const Box axis = history::AxisBox(rows + 1);
  if (dirty.intersects(ToRect(axis))) PaintAxis(p, axis);
  const int below = axis.Bottom();
  if (below < height() && dirty.bottom() >= below) {
    p.fillRect(QRect(0, below, width(), height() - below), clBtnFace());
  }
}

void HistoryChart::PaintHeadings(QPainter& p) {
  ++Painted;
  p.setPen(clWindowText());
  for (size_t c = 0; c < history::kStatsHeadings.size(); ++c) {
    // Taken for its left edge and width, so headings line up with the counters; the height comes
    // from the heading area.
    const Box b = history::StatsBox(0, static_cast<int>(c));
    p.drawText(QRect(b.Left, history::kHeadingTop, b.Width, history::kRowsTop - history::kHeadingTop),
               Qt::AlignRight | Qt::AlignVCenter, FromUtf8(history::kStatsHeadings[c]));
  }
}

void HistoryChart::PaintLabel(QPainter& p, int row, const QString& text) {
  const Box b = history::RowBox(row);
  p.setPen(clWindowText());
  p.drawText(QRect(history::kLabelLeft, b.Top, history::kPlotLeft - history::kLabelLeft - 4, b.Height),
             Qt::AlignLeft | Qt::AlignVCenter, text);
}

// Draws the runs from left to right. A run covers columns X0 up to but not including X1: 10 to 14
// means columns 10 to 13, hence the - 1 for x1.
void HistoryChart::PaintPlot(QPainter& p, int row) {
  ++Painted;
  const Box b = history::PlotBox(row);
  p.fillRect(ToRect(b), PlainColour(history::kPlotColour));
  p.setPen(PlainColour(history::kGridColour));
  p.drawLine(b.Left, b.Bottom() - 1, b.Right() - 1, b.Bottom() - 1);
  const history::Row& r = Current.Rows[row];
  const QColor trace = PlainColour(r.Of.Kind == history::TraceKind::Input ? history::kInputColour
                                                                          : history::kOutputColour);
  const int high = b.Top + history::kTraceInset;
  const int low = b.Bottom() - 1 - history::kTraceInset;
  // The height of the previous run's line, or -1 when there is none to join. Unknown and Both
  // reset it: no edge is claimed beside an unknown stretch, and a full-height bar already reaches
  // both levels.
  int lastY = -1;
  for (const history::LevelRun& run : r.Runs) {
    const int x0 = b.Left + run.X0;
    const int x1 = b.Left + run.X1 - 1;
    switch (run.Value) {
      case history::Level::Unknown:
        p.setPen(PlainColour(history::kUnknownColour));
        p.drawLine(x0, (high + low) / 2, x1, (high + low) / 2);
        lastY = -1;
        continue;
      case history::Level::Both:
        // Edges inside these columns: a full-height bar, however short the pulse.
        p.setPen(trace);
        for (int x = x0; x <= x1; ++x) p.drawLine(x, high, x, low);
        lastY = -1;
        continue;
      case history::Level::Low:
      case history::Level::High:
        break;
    }
    const int y = run.Value == history::Level::High ? high : low;
    p.setPen(trace);
    if (lastY >= 0 && lastY != y) p.drawLine(x0, high, x0, low);  // an edge on a column's border
    p.drawLine(x0, y, x1, y);
    if (run.Value == history::Level::High) {
      // A high stretch filled faintly, so a short one reads at a glance.
      QColor fill = trace;
      fill.setAlpha(60);
      // Fills strictly between the two levels, leaving the trace line clear: with high 5 and low
      // 20 it covers rows 6 to 19, which is 14 high.
      p.fillRect(QRect(x0, high + 1, x1 - x0 + 1, low - high - 1), fill);
    }
    lastY = y;
  }
}

// Columns that no run covers keep the plot colour, as do the 4 px above and below the runs.
void HistoryChart::PaintBand(QPainter& p, int row) {
  ++Painted;
  const Box b = history::PlotBox(row);
  p.fillRect(ToRect(b), PlainColour(history::kPlotColour));
  for (const history::BandRun& run : Current.Band) {
    p.fillRect(QRect(b.Left + run.X0, b.Top + 4, run.X1 - run.X0, b.Height - 8), BandColour(run.Value));
  }
}

void HistoryChart::PaintStats(QPainter& p, int row) {
  ++Painted;
  const history::ChannelStats& s = Current.Rows[row].Stats;
  // The order must match kStatsHeadings, as both use column c of StatsBox. A shortest pulse may be
  // kNoPulse and is passed on unchanged.
  const QString texts[] = {QString::number(s.Edges), FromUtf8(history::DurationText(s.ShortestHighUs)),
                           FromUtf8(history::DurationText(s.ShortestLowUs)),
                           FromUtf8(history::DurationText(s.OnUs))};
  p.setPen(clWindowText());
  for (int c = 0; c < 4; ++c) {
    p.drawText(ToRect(history::StatsBox(row, c)), Qt::AlignRight | Qt::AlignVCenter, texts[c]);
  }
}

void HistoryChart::PaintAxis(QPainter& p, const history::Box& b) {
  ++Painted;
  const QRect area(0, b.Top, width(), b.Height);
  p.fillRect(area, clBtnFace());
  p.setPen(clWindowText());
  const QFontMetrics metrics(font());
  for (const history::Tick& t : Current.Ticks) {
    const int x = history::kPlotLeft + t.X;
    p.drawLine(x, b.Top, x, b.Top + 3);
    const QString text = FromUtf8(t.Text);
    const int w = metrics.horizontalAdvance(text);
    int left = x - w / 2;
    // Centres the text on its tick but lets it reach at most 20 px past either end of the plot. A
    // 50 px text at X 0 would start 25 px left of the plot and is moved to 20. std::clamp needs
    // its bounds in order, so the text may be at most kPlotWidth + 40 wide.
    left = std::clamp(left, history::kPlotLeft - 20, history::kPlotLeft + history::kPlotWidth + 20 - w);
    p.drawText(QRect(left, b.Top + 4, w, b.Height - 4), Qt::AlignLeft | Qt::AlignTop, text);
  }
}

void HistoryChart::wheelEvent(QWheelEvent* event) {
  // Qt reports 120 for one notch, and finer wheels send less. Three turns of 50 add up to 150: one
  // notch is emitted and 30 stays for the next event. Division and remainder both round towards
  // zero, so -150 likewise gives -1 and leaves -30.
  WheelRest += event->angleDelta().y();
  const int notches = WheelRest / 120;
  WheelRest %= 120;
  if (notches != 0) emit Wheel(notches, (event->modifiers() & Qt::ControlModifier) != 0);
  event->accept();
}

}  // namespace trelk
