#pragma once
// What the history window shows at one moment, decided without a toolkit,
// and what differs from what it showed: the window repaints only those
// parts (a row's plot, a row's counters, the band, the axis). A steady
// unit under a still span repaints nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "Chart.h"
#include "Stamp.h"  // IsoTimeFn
#include "Store.h"

namespace trelk::history {

struct Row {
  Trace Of;
  std::string Label;
  std::vector<LevelRun> Runs;
  ChannelStats Stats;
  bool operator==(const Row&) const = default;
};

struct Tick {
  int X = 0;  // plot column
  std::string Text;
  bool operator==(const Tick&) const = default;
};

struct Frame {
  Span Shown;
  std::string SpanText;  // "表示幅 10 s　現在を表示中"
  std::vector<Row> Rows;
  std::vector<BandRun> Band;
  std::vector<Tick> Ticks;
};

// The frame of the model's traces over the view's span at `nowUs`, the axis
// in local times of day.
Frame MakeFrame(const Store& store, int32_t typeNo, const ChartView& view, int64_t nowUs,
                IsoTimeFn isoTime);

// The axis's tick step for a width: 1-2-5, about five ticks on the plot.
int64_t TickStepUs(int64_t widthUs);

struct Dirty {
  bool All = false;  // the rows themselves differ (another model): everything
  bool SpanText = false;
  // Columns every plot and the band moved left by, unchanged otherwise: the
  // window shifts their pixels and paints only the new columns at the right.
  int Shift = 0;
  std::vector<bool> Plots;  // per row: painted again whole
  std::vector<bool> Stats;  // per row
  bool Band = false;  // painted again whole
  bool Axis = false;
  bool Any() const;
};
Dirty Compare(const Frame& shown, const Frame& next);

}  // namespace trelk::history
