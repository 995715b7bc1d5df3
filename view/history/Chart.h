#pragma once
// What the history window's chart is, free of any toolkit: its traces under
// the model, the span of time it shows (zoom, scroll, following the
// present), and each trace as runs of pixel columns. An operator reads a
// 50 ms blink here that the lamps, refreshed every 100 ms, may never show:
// a pulse narrower than a column still marks its column.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Event.h"         // LineState
#include "Levels.h"
#include "RecordWriter.h"  // RecordTraces

namespace trelk::history {

enum class TraceKind : uint8_t { Input, Output };

struct Trace {
  TraceKind Kind = TraceKind::Input;
  int Channel = 0;  // 0-based
  bool operator==(const Trace&) const = default;
};

// The inputs in use under the model, then its outputs, channel 1 first.
std::vector<Trace> TracesOf(int32_t typeNo);
// "入力1", "出力3": the row's label.
std::string TraceLabel(const Trace& trace);
// The same channels as the record's files trace them.
RecordTraces MasksOf(const std::vector<Trace>& traces);

// [FromUs, ToUs] on the steady clock, µs.
struct Span {
  int64_t FromUs = 0;
  int64_t ToUs = 0;
  int64_t Width() const { return ToUs - FromUs; }
  bool operator==(const Span&) const = default;
};

// The widths the chart zooms through, 1-2-5 from 20 ms to 10 minutes.
inline constexpr int64_t kZoomWidthsUs[] = {
    20'000,     50'000,     100'000,    200'000,     500'000,     1'000'000,   2'000'000,
    5'000'000,  10'000'000, 20'000'000, 50'000'000,  100'000'000, 200'000'000, 600'000'000};
inline constexpr int kZoomSteps = static_cast<int>(std::size(kZoomWidthsUs));
inline constexpr int kDefaultZoom = 8;  // 10 s: a few seconds of bench work at a glance

// Zoom, scroll and following the present, as the operator left them.
class ChartView {
 public:
  // The span shown at `nowUs` on a plot `plotPx` columns wide. While
  // following, it ends at the present; its ends move in whole columns, so
  // the picture changes only when it moves by one.
  Span Shown(int64_t nowUs, int plotPx) const;
  // Narrower or wider, around the span's centre (around the present while
  // following). False at the end of the ladder.
  bool ZoomIn(int64_t nowUs);
  bool ZoomOut(int64_t nowUs);
  // By `quarters` quarters of the width: negative into the past. Following
  // stops; a span that reaches the present follows it again.
  void Scroll(int64_t nowUs, int quarters);
  void Follow() { Following = true; }
  bool IsFollowing() const { return Following; }
  // The width on the ladder; the span shown is the whole columns within it.
  int64_t WidthUs() const { return kZoomWidthsUs[Zoom]; }
  // The time one column holds on a plot `plotPx` wide.
  int64_t ColumnUs(int plotPx) const;
  int ZoomStep() const { return Zoom; }

 private:
  int64_t EndAt(int64_t nowUs) const { return Following ? nowUs : EndUs; }
  int Zoom = kDefaultZoom;
  bool Following = true;
  int64_t EndUs = 0;  // while not following
};

// A column's level: none known, low, high, or both (an edge in the column).
enum class Level : uint8_t { Unknown = 0, Low = 1, High = 2, Both = 3 };

// Columns [X0, X1) of the plot at one level.
struct LevelRun {
  int X0 = 0;
  int X1 = 0;
  Level Value = Level::Unknown;
  bool operator==(const LevelRun&) const = default;
};

// A trace over the span, on `plotPx` columns: every column the trace was
// high in (however briefly) is high, every column it was low in is low,
// both is an edge. Before its first change a trace is unknown.
// For test messages.
void PrintTo(const LevelRun& run, std::ostream* os);
std::vector<LevelRun> RunsOf(const std::vector<LevelChange>& changes, const Span& span, int plotPx);

// The line state from a time on.
struct StateChange {
  int64_t AtUs = 0;
  LineState State = LineState::Normal;
  bool operator==(const StateChange&) const = default;
};

// The line state band: each column shows the worst state it saw (failed
// over down over normal), so a short drop is never hidden.
enum class Band : uint8_t { Unknown = 0, Normal = 1, Down = 2, Failed = 3 };
struct BandRun {
  int X0 = 0;
  int X1 = 0;
  Band Value = Band::Unknown;
  bool operator==(const BandRun&) const = default;
};
void PrintTo(const BandRun& run, std::ostream* os);
std::vector<BandRun> BandOf(const std::vector<StateChange>& changes, const Span& span, int plotPx);

// A trace's counters over the span: its level at the span's start from the
// last change before it (low when none), then StatsOf.
ChannelStats StatsInSpan(const std::vector<LevelChange>& changes, const Span& span);

// "12.3 ms", "1.250 s", "—" for no pulse: the stats columns' texts.
std::string DurationText(int64_t us);

}  // namespace trelk::history
