/*
 * Turns lists of changes into runs of pixel columns and keeps the stretch of time the chart shows.
 * ChartView::Shown yields a span of whole columns; RunsOf and BandOf pass such a span to Columns,
 * which merges the values falling into each column, and ToRuns gives the result its type.
 * StatsInSpan reads level changes over a span for the counters. The change lists must be sorted by
 * AtUs, since they are searched by bisection.
 */
#include "Chart.h"

#include <algorithm>
#include <cstdio>

#include "Models.h"

namespace trelk::history {

namespace {

// The column of time t on the span; t inside [FromUs, ToUs).
int ColumnOf(int64_t t, const Span& span, int plotPx) {
  const int64_t x = (t - span.FromUs) * plotPx / span.Width();
  return static_cast<int>(std::clamp<int64_t>(x, 0, plotPx - 1));
}

// Each column's value from the values the changes hold over it, merged by
// `merge`; then runs of equal columns. Values before the first change are
// none (0).
template <typename Change, typename ValueOf, typename Merge>
std::vector<std::pair<int, uint8_t>> Columns(const std::vector<Change>& changes, const Span& span,
                                             int plotPx, ValueOf valueOf, Merge merge) {
  std::vector<uint8_t> columns(static_cast<size_t>(std::max(plotPx, 0)), 0);
  if (plotPx <= 0 || span.Width() <= 0) return {};
  // The change in force at the span's start, then every one inside it.
  auto it = std::upper_bound(changes.begin(), changes.end(), span.FromUs,
                             [](int64_t t, const Change& c) { return t < c.AtUs; });
  // The search finds the first change after the start, so the one before it holds there. Without
  // one, the leading columns stay 0.
  if (it != changes.begin()) --it;
  for (; it != changes.end() && it->AtUs < span.ToUs; ++it) {
    const int64_t from = std::max(it->AtUs, span.FromUs);
    const int64_t to = std::next(it) == changes.end() ? span.ToUs
                                                      : std::min(std::next(it)->AtUs, span.ToUs);
    // Of two changes at the same time the earlier lasts no time and marks nothing.
    if (to <= from) continue;
    const uint8_t value = valueOf(*it);
    // The end is exclusive: at 10 µs a column, a level held from 10 to 20 fills column 1 only,
    // while 20 itself would mark column 2.
    const int last = ColumnOf(to - 1, span, plotPx);
    for (int x = ColumnOf(from, span, plotPx); x <= last; ++x) {
      // 0 must be neutral for the merge, as every column starts with it.
      columns[x] = merge(columns[x], value);
    }
  }
  std::vector<std::pair<int, uint8_t>> starts;  // (first column, value) of each run
  for (int x = 0; x < plotPx; ++x) {
    if (starts.empty() || starts.back().second != columns[x]) starts.emplace_back(x, columns[x]);
  }
  return starts;
}

template <typename RunT, typename ValueT>
std::vector<RunT> ToRuns(const std::vector<std::pair<int, uint8_t>>& starts, int plotPx) {
  std::vector<RunT> runs;
  for (size_t i = 0; i < starts.size(); ++i) {
    // A run ends where the next starts and the last at plotPx, so the runs cover the plot without
    // gaps.
    const int end = i + 1 < starts.size() ? starts[i + 1].first : plotPx;
    runs.push_back({starts[i].first, end, static_cast<ValueT>(starts[i].second)});
  }
  return runs;
}

}  // namespace

std::vector<Trace> TracesOf(int32_t typeNo) {
  const view::LampsInUse& lamps = view::LampsOf(typeNo);
  std::vector<Trace> traces;
  for (int c = 0; c < lamps.Inputs; ++c) traces.push_back({TraceKind::Input, c});
  for (int c = 0; c < lamps.Outputs; ++c) traces.push_back({TraceKind::Output, c});
  return traces;
}

std::string TraceLabel(const Trace& trace) {
  return (trace.Kind == TraceKind::Input ? "入力" : "出力") + std::to_string(trace.Channel + 1);
}

RecordTraces MasksOf(const std::vector<Trace>& traces) {
  RecordTraces masks{0, 0};
  for (const Trace& t : traces) {
    uint8_t& mask = t.Kind == TraceKind::Input ? masks.Inputs : masks.Outputs;
    // One bit per channel, channel 0 lowest: channels 0 and 2 give 5. Eight channels fit.
    mask = static_cast<uint8_t>(mask | 1u << t.Channel);
  }
  return masks;
}

Span ChartView::Shown(int64_t nowUs, int plotPx) const {
  const int64_t step = ColumnUs(plotPx);
  // Whole columns: the span is a whole number of them, and its end a
  // multiple of one, so a column holds the same time however far the span
  // moved, and a moved chart is the old one shifted.
  const int64_t width = step * std::max(plotPx, 1);
  int64_t end = EndAt(nowUs);
  // The double remainder rounds down for negative times too: end -5 with step 10 becomes -10, not
  // 0.
  end -= ((end % step) + step) % step;
  return {end - width, end};
}

int64_t ChartView::ColumnUs(int plotPx) const {
  // At least 1 µs, since Shown divides by it.
  return std::max<int64_t>(1, WidthUs() / std::max(plotPx, 1));
}

bool ChartView::ZoomIn(int64_t nowUs) {
  if (Zoom == 0) return false;
  // Half the difference keeps the centre: from 10 s to 5 s, an end at 20 s moves to 17.5 s and the
  // centre stays at 15 s. The old width is needed, so Zoom changes afterwards.
  if (!Following) EndUs -= (WidthUs() - kZoomWidthsUs[Zoom - 1]) / 2;
  --Zoom;
  (void)nowUs;
  return true;
}

bool ChartView::ZoomOut(int64_t nowUs) {
  if (Zoom + 1 >= kZoomSteps) return false;
  if (!Following) {
    EndUs += (kZoomWidthsUs[Zoom + 1] - WidthUs()) / 2;
    // A span widened up to the present follows it from here on; EndUs is then no longer read.
    if (EndUs >= nowUs) Following = true;
  }
  ++Zoom;
  return true;
}

void ChartView::Scroll(int64_t nowUs, int quarters) {
  // While following, the move starts from the present: -1 at 10 s ends the span 2.5 s ago.
  const int64_t end = EndAt(nowUs) + quarters * (WidthUs() / 4);
  Following = end >= nowUs;
  EndUs = Following ? 0 : end;
}

void PrintTo(const LevelRun& run, std::ostream* os) {
  *os << "[" << run.X0 << "," << run.X1 << ") " << static_cast<int>(run.Value);
}

void PrintTo(const BandRun& run, std::ostream* os) {
  *os << "[" << run.X0 << "," << run.X1 << ") " << static_cast<int>(run.Value);
}

std::vector<LevelRun> RunsOf(const std::vector<LevelChange>& changes, const Span& span, int plotPx) {
  const auto starts = Columns(
      changes, span, plotPx,
      [](const LevelChange& c) {
        return static_cast<uint8_t>(c.Level ? Level::High : Level::Low);
      },
      [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a | b); });
  return ToRuns<LevelRun, Level>(starts, plotPx);
}

std::vector<BandRun> BandOf(const std::vector<StateChange>& changes, const Span& span,
                            int plotPx) {
  const auto starts = Columns(
      changes, span, plotPx,
      [](const StateChange& c) {
        switch (c.State) {
          case LineState::Normal: return static_cast<uint8_t>(Band::Normal);
          case LineState::Down: return static_cast<uint8_t>(Band::Down);
          case LineState::Failed: return static_cast<uint8_t>(Band::Failed);
        }
        return static_cast<uint8_t>(Band::Unknown);
      },
      [](uint8_t a, uint8_t b) { return std::max(a, b); });
  return ToRuns<BandRun, Band>(starts, plotPx);
}

ChannelStats StatsInSpan(const std::vector<LevelChange>& changes, const Span& span) {
  const auto byTime = [](int64_t t, const LevelChange& c) { return t < c.AtUs; };
  // A change exactly at FromUs sets the start level and is not passed on as an edge; one exactly
  // at ToUs is passed on.
  auto first = std::upper_bound(changes.begin(), changes.end(), span.FromUs, byTime);
  const bool startLevel = first != changes.begin() && std::prev(first)->Level;
  const auto last = std::upper_bound(first, changes.end(), span.ToUs, byTime);
  return StatsOf(startLevel, std::vector<LevelChange>(first, last), span.FromUs, span.ToUs);
}

std::string DurationText(int64_t us) {
  if (us < 0) return "—";
  char out[32];
  // 12,300 gives "12.3 ms", 1,250,000 "1.250 s" and 100,000,000 "100.0 s".
  if (us < 1'000'000) {
    std::snprintf(out, sizeof out, "%.1f ms", static_cast<double>(us) / 1000.0);
  } else if (us < 100'000'000) {
    std::snprintf(out, sizeof out, "%.3f s", static_cast<double>(us) / 1e6);
  } else {
    std::snprintf(out, sizeof out, "%.1f s", static_cast<double>(us) / 1e6);
  }
  return out;
}

}  // namespace trelk::history
