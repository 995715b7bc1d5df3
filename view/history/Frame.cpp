/*
 * Reduces the stored changes to what the history window shows at one moment, then finds what
 * differs between two such moments. MakeFrame turns the view's span into runs, counters and ticks
 * in plot columns; Compare sets two frames side by side and returns flags and a shift. Nothing is
 * kept between calls, so the caller holds the earlier frame.
 */
#include "Frame.h"

#include <algorithm>

#include "HistoryLayout.h"

namespace trelk::history {

namespace {

// Must stay in ascending order: TickStepUs takes the first step that is large enough.
constexpr int64_t kTickSteps[] = {
    1'000,     2'000,     5'000,      10'000,     20'000,     50'000,      100'000,
    200'000,   500'000,   1'000'000,  2'000'000,  5'000'000,  10'000'000,  20'000'000,
    30'000'000, 60'000'000, 120'000'000, 300'000'000};

std::string WidthText(int64_t us) {
  if (us < 1'000'000) return std::to_string(us / 1000) + " ms";
  if (us < 60'000'000) return std::to_string(us / 1'000'000) + " s";
  return std::to_string(us / 60'000'000) + " 分";
}

// "10:00:29" or, for steps under a second, "10:00:29.180".
std::string TickText(int64_t wallUs, int64_t stepUs, IsoTimeFn isoTime) {
  const std::string iso = isoTime(wallUs, false);  // "2026-12-15 10:00:29.180"
  if (iso.size() < 19) return iso;
  return stepUs >= 1'000'000 ? iso.substr(11, 8) : iso.substr(11);
}

// A row's value per column, from its runs.
template <typename RunT>
std::vector<uint8_t> Expand(const std::vector<RunT>& runs, int plotPx) {
  std::vector<uint8_t> columns(static_cast<size_t>(plotPx), 0xFF);
  for (const RunT& r : runs) {
    for (int x = std::max(r.X0, 0); x < std::min(r.X1, plotPx); ++x) {
      columns[x] = static_cast<uint8_t>(r.Value);
    }
  }
  return columns;
}

// Whether `next` is `shown` moved left by `shift` columns, but for the new
// columns at the right.
template <typename RunT>
bool Shifted(const std::vector<RunT>& shown, const std::vector<RunT>& next, int shift,
             int plotPx) {
  // Columns are compared, not runs, as a shift changes the runs' ends. With shift 3 of 480, next's
  // column 0 is held against shown's column 3.
  const std::vector<uint8_t> a = Expand(shown, plotPx);
  const std::vector<uint8_t> b = Expand(next, plotPx);
  return std::equal(b.begin(), b.end() - shift, a.begin() + shift);
}

}  // namespace

int64_t TickStepUs(int64_t widthUs) {
  for (int64_t step : kTickSteps) {
    // A width of 10 s gives 2 s, since 6 * 1 s falls short and 6 * 2 s is enough.
    if (step * 6 >= widthUs) return step;
  }
  return kTickSteps[std::size(kTickSteps) - 1];
}

Frame MakeFrame(const Store& store, int32_t typeNo, const ChartView& view, int64_t nowUs,
                IsoTimeFn isoTime) {
  Frame f;
  f.Shown = view.Shown(nowUs, kPlotWidth);
  f.SpanText = "表示幅 " + WidthText(view.WidthUs()) +
               (view.IsFollowing() ? "　現在を表示中" : "　過去を表示中（End で現在へ）");
  for (const Trace& t : TracesOf(typeNo)) {
    const auto& changes = store.Changes(t);
    f.Rows.push_back({t, TraceLabel(t), RunsOf(changes, f.Shown, kPlotWidth),
                      StatsInSpan(changes, f.Shown)});
  }
  f.Band = BandOf(store.States(), f.Shown, kPlotWidth);
  const int64_t step = TickStepUs(f.Shown.Width());
  // Ticks at whole multiples of the step on the wall clock, so the labels
  // read as round times of day.
  const int64_t offset = store.WallOffsetUs();
  const int64_t firstWall = f.Shown.FromUs + offset;
  // Rounds down to a multiple of the step; the second modulo keeps the remainder from going
  // negative. With a step of 2 s, 10.3 s gives 10 s, which the next line moves to 12 s.
  int64_t wall = firstWall - ((firstWall % step) + step) % step;
  if (wall < firstWall) wall += step;
  for (; wall - offset <= f.Shown.ToUs; wall += step) {
    // The end of the span comes out at 480 and is held at the last column, 479.
    const int64_t x = (wall - offset - f.Shown.FromUs) * kPlotWidth / f.Shown.Width();
    f.Ticks.push_back({static_cast<int>(std::min<int64_t>(x, kPlotWidth - 1)),
                       TickText(wall, step, isoTime)});
  }
  return f;
}

bool Dirty::Any() const {
  return All || SpanText || Shift > 0 || Band || Axis ||
         std::find(Plots.begin(), Plots.end(), true) != Plots.end() ||
         std::find(Stats.begin(), Stats.end(), true) != Stats.end();
}

Dirty Compare(const Frame& shown, const Frame& next) {
  Dirty d;
  const size_t rows = next.Rows.size();
  d.Plots.assign(rows, false);
  d.Stats.assign(rows, false);
  bool sameRows = shown.Rows.size() == rows;
  for (size_t i = 0; sameRows && i < rows; ++i) {
    sameRows = shown.Rows[i].Of == next.Rows[i].Of;
  }
  if (!sameRows) {
    // Plots and Stats stay false here, so a caller has to look at All first.
    d.All = true;
    return d;
  }
  d.SpanText = shown.SpanText != next.SpanText;
  // The span moved by whole columns, its width the same: the plots shift.
  const int64_t width = next.Shown.Width();
  const int64_t column = width / kPlotWidth;
  const int64_t moved = next.Shown.FromUs - shown.Shown.FromUs;
  // At a width of 9.6 s a column is 20 ms, so a move of 60 ms is a shift of 3. Moves back, by part
  // of a column, or by 480 columns and more leave Shift at 0.
  if (width == shown.Shown.Width() && column > 0 && width % kPlotWidth == 0 && moved > 0 &&
      moved % column == 0 && moved / column < kPlotWidth) {
    d.Shift = static_cast<int>(moved / column);
  }
  for (size_t i = 0; i < rows; ++i) {
    d.Plots[i] = d.Shift > 0 ? !Shifted(shown.Rows[i].Runs, next.Rows[i].Runs, d.Shift, kPlotWidth)
                             : shown.Rows[i].Runs != next.Rows[i].Runs;
    d.Stats[i] = !(shown.Rows[i].Stats == next.Rows[i].Stats);
  }
  d.Band = d.Shift > 0 ? !Shifted(shown.Band, next.Band, d.Shift, kPlotWidth)
                       : shown.Band != next.Band;
  d.Axis = shown.Ticks != next.Ticks;
  return d;
}

}  // namespace trelk::history
