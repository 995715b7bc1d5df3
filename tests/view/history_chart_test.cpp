// What the history window is, without a window: its traces under each
// model, zoom, scroll and following the present, traces as pixel columns
// (a pulse shorter than a column still shows), the line state band, the
// counters over the span, the store's copy of the ring, what a new event
// makes dirty, and the shown span as CSV and a value change dump.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Chart.h"
#include "EventRecorder.h"
#include "EventRing.h"
#include "Export.h"
#include "Frame.h"
#include "HistoryLayout.h"
#include "Store.h"

namespace trelk::history {
namespace {

constexpr int64_t kWall = 1'765'800'000'000'000;  // 2025-12-15T12:00:00Z

BitLine Bits(const std::string& text) {
  BitLine bits;
  for (int i = 0; i < kBitCount; ++i) bits[i] = text[i];
  return bits;
}

EventTime At(int64_t us) { return {us, kWall + us}; }

// A fixed zone (UTC) so the expected text does not depend on the machine.
std::string UtcIso(int64_t wallUs, bool withOffset) {
  const int64_t s = (wallUs - kWall) / 1'000'000;
  char out[64];
  std::snprintf(out, sizeof out, withOffset ? "2025-12-15T12:%02d:%02d.%03d+00:00"
                                            : "2025-12-15 12:%02d:%02d.%03d",
                static_cast<int>(s / 60), static_cast<int>(s % 60),
                static_cast<int>(wallUs / 1000 % 1000));
  return out;
}

TEST(HistoryTraces, TheChannelsInUseUnderEachModel) {
  struct Case {
    int32_t Model;
    std::vector<std::string> Labels;
    uint8_t Inputs;
    uint8_t Outputs;
  };
  const Case cases[] = {
      {0, {"入力1", "入力2", "入力3", "入力4", "入力5", "入力6", "入力7", "入力8"}, 0xFF, 0},
      {1, {"出力1", "出力2", "出力3", "出力4", "出力5", "出力6", "出力7", "出力8"}, 0, 0xFF},
      {2, {"入力1", "入力2", "入力3", "入力4", "出力1", "出力2", "出力3", "出力4"}, 0x0F, 0x0F},
      {7, {"入力1", "入力2", "入力3", "入力4", "出力1", "出力2", "出力3", "出力4"}, 0x0F, 0x0F},
  };
  for (const Case& c : cases) {
    std::vector<std::string> labels;
    for (const Trace& t : TracesOf(c.Model)) labels.push_back(TraceLabel(t));
    EXPECT_EQ(labels, c.Labels) << c.Model;
    const RecordTraces masks = MasksOf(TracesOf(c.Model));
    EXPECT_EQ(masks.Inputs, c.Inputs) << c.Model;
    EXPECT_EQ(masks.Outputs, c.Outputs) << c.Model;
    EXPECT_LE(static_cast<int>(c.Labels.size()), kMaxTraces);
  }
}

TEST(HistoryView, FollowsThePresentZoomsAndScrollsInWholeColumns) {
  ChartView view;
  const int64_t now = 100'000'000;  // 100 s
  ASSERT_EQ(view.WidthUs(), 10'000'000);
  // 10 s on 480 columns: 20833 µs a column; the end snaps to one.
  const Span s = view.Shown(now, 480);
  EXPECT_EQ(s.Width(), 20'833 * 480);  // whole columns of the ladder's 10 s
  EXPECT_LE(s.ToUs, now);
  EXPECT_GT(s.ToUs, now - 20'833);
  EXPECT_EQ(s.ToUs % 20'833, 0);
  // Within one column the span stays; one column later it moves by one.
  EXPECT_EQ(view.Shown(s.ToUs + 20'832, 480), view.Shown(s.ToUs, 480));
  EXPECT_EQ(view.Shown(s.ToUs + 20'833, 480).ToUs, s.ToUs + 20'833);

  struct Step {
    const char* What;
    int Quarters;  // scroll by; 0: no scroll
    int Zoom;      // +1 in, -1 out, 0 none
    bool Follow;
    int64_t WantWidth;
    int64_t WantEnd;  // at `now`, before snapping; -1: the present
  };
  const Step steps[] = {
      {"back a quarter", -1, 0, false, 10'000'000, now - 2'500'000},
      {"back a whole width", -4, 0, false, 10'000'000, now - 12'500'000},
      {"zoom in keeps the centre", 0, +1, false, 5'000'000, now - 12'500'000 - 2'500'000},
      {"zoom out keeps the centre", 0, -1, false, 10'000'000, now - 12'500'000},
      {"forward a quarter", 1, 0, false, 10'000'000, now - 10'000'000},
      {"forward past the present follows", 8, 0, true, 10'000'000, -1},
      {"zoom in while following keeps the present", 0, +1, true, 5'000'000, -1},
  };
  for (const Step& st : steps) {
    if (st.Quarters != 0) view.Scroll(now, st.Quarters);
    if (st.Zoom > 0) view.ZoomIn(now);
    if (st.Zoom < 0) view.ZoomOut(now);
    EXPECT_EQ(view.IsFollowing(), st.Follow) << st.What;
    EXPECT_EQ(view.WidthUs(), st.WantWidth) << st.What;
    const int64_t end = st.WantEnd < 0 ? now : st.WantEnd;
    const int64_t column = st.WantWidth / 480;
    EXPECT_EQ(view.Shown(now, 480).ToUs, end - end % column) << st.What;
  }
  // The ladder has ends.
  while (view.ZoomIn(now)) {
  }
  EXPECT_EQ(view.WidthUs(), kZoomWidthsUs[0]);
  while (view.ZoomOut(now)) {
  }
  EXPECT_EQ(view.WidthUs(), kZoomWidthsUs[kZoomSteps - 1]);
  view.Scroll(now, -2);
  view.Follow();
  EXPECT_TRUE(view.IsFollowing());
}

TEST(HistoryRuns, EveryColumnATraceTouchedShowsItsLevel) {
  const Span tenSeconds{0, 10'000'000};  // 10 s on 480 columns: 20833 µs each
  const Span tenColumns{0, 100};         // 10 µs a column
  struct Case {
    const char* What;
    std::vector<LevelChange> Changes;
    Span On;
    int Px;
    std::vector<LevelRun> Want;
  };
  const Case cases[] = {
      {"no change: unknown", {}, tenColumns, 10, {{0, 10, Level::Unknown}}},
      {"unknown before the first change",
       {{35, false}},
       tenColumns,
       10,
       {{0, 3, Level::Unknown}, {3, 10, Level::Low}}},
      {"a level from before the span",
       {{-500, true}},
       tenColumns,
       10,
       {{0, 10, Level::High}}},
      {"an edge inside a column is both",
       {{0, false}, {45, true}},
       tenColumns,
       10,
       {{0, 4, Level::Low}, {4, 5, Level::Both}, {5, 10, Level::High}}},
      {"an edge on a column's border is none",
       {{0, false}, {40, true}},
       tenColumns,
       10,
       {{0, 4, Level::Low}, {4, 10, Level::High}}},
      {"a pulse shorter than a column still marks it",
       {{0, false}, {51, true}, {53, false}},
       tenColumns,
       10,
       {{0, 5, Level::Low}, {5, 6, Level::Both}, {6, 10, Level::Low}}},
      {"a 50 ms pulse in 10 s: high columns between two edges",
       {{0, false}, {5'000'000, true}, {5'050'000, false}},
       tenSeconds,
       480,
       {{0, 240, Level::Low}, {240, 242, Level::High}, {242, 243, Level::Both},
        {243, 480, Level::Low}}},
      {"changes after the span are not shown",
       {{0, true}, {200, false}},
       tenColumns,
       10,
       {{0, 10, Level::High}}},
  };
  for (const Case& c : cases) EXPECT_EQ(RunsOf(c.Changes, c.On, c.Px), c.Want) << c.What;
}

TEST(HistoryBand, EachColumnShowsTheWorstStateItSaw) {
  const Span span{0, 100};
  const std::vector<StateChange> changes = {
      {10, LineState::Normal}, {51, LineState::Down}, {52, LineState::Normal},
      {80, LineState::Failed}};
  // The drop to down for 1 µs holds a whole column.
  EXPECT_EQ(BandOf(changes, span, 10),
            (std::vector<BandRun>{{0, 1, Band::Unknown},
                                  {1, 5, Band::Normal},
                                  {5, 6, Band::Down},
                                  {6, 8, Band::Normal},
                                  {8, 10, Band::Failed}}));
}

struct StatsCase {
  const char* Name;
  bool Start;
  std::vector<LevelChange> Changes;
  int64_t From, To;
  ChannelStats Want;
};

// A channel's counters over a span, from the level it starts with.
TEST(HistoryStats, EdgesShortestPulsesAndTimeOn) {
  const StatsCase cases[] = {
      {"quiet low", false, {}, 0, 1000, {0, kNoPulse, kNoPulse, 0}},
      {"quiet high", true, {}, 0, 1000, {0, kNoPulse, kNoPulse, 1000}},
      {"one rise: no whole pulse", false, {{400, true}}, 0, 1000, {1, kNoPulse, kNoPulse, 600}},
      {"a 50 ms pulse", false, {{100'000, true}, {150'000, false}}, 0, 1'000'000,
       {2, 50'000, kNoPulse, 50'000}},
      {"shortest of several highs and the low between",
       false,
       {{100, true}, {400, false}, {500, true}, {520, false}, {900, true}},
       0,
       1000,
       {5, 20, 100, 300 + 20 + 100}},
      {"starts high: the first fall ends no whole pulse", true, {{300, false}, {310, true}}, 0,
       1000, {2, kNoPulse, 10, 300 + 690}},
      {"repeated level is no edge", false, {{100, true}, {200, true}, {300, false}}, 0, 1000,
       {2, 200, kNoPulse, 200}},
      {"changes before the span set the level", false, {{-50, true}, {200, false}}, 0, 1000,
       {1, kNoPulse, kNoPulse, 200}},
      {"changes after the span are left out", false, {{100, true}, {2000, false}}, 0, 1000,
       {1, kNoPulse, kNoPulse, 900}},
      {"empty span", true, {{5, false}}, 10, 10, {0, kNoPulse, kNoPulse, 0}},
      {"reversed span", true, {}, 10, 5, {0, kNoPulse, kNoPulse, 0}},
  };
  for (const StatsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(StatsOf(c.Start, c.Changes, c.From, c.To), c.Want);
  }
}

TEST(HistoryStats, CountersOverTheSpanTakeTheLevelFromBeforeIt) {
  const std::vector<LevelChange> changes = {
      {0, false}, {100, true}, {150, false}, {1'000, true}, {1'020, false}, {5'000, true}};
  struct Case {
    Span On;
    ChannelStats Want;
  };
  const Case cases[] = {
      {{0, 2'000}, {4, 20, 850, 70}},
      // Starts high (the rise at 100 is before it): the first fall ends no
      // whole pulse; on for 150 - 120.
      {{120, 2'000}, {3, 20, 850, 50}},
      {{2'000, 4'000}, {0, kNoPulse, kNoPulse, 0}},
      {{4'000, 6'000}, {1, kNoPulse, kNoPulse, 1'000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatsInSpan(changes, c.On), c.Want) << c.On.FromUs << ".." << c.On.ToUs;
  }
  EXPECT_EQ(DurationText(kNoPulse), "—");
  EXPECT_EQ(DurationText(50'250), "50.2 ms");
  EXPECT_EQ(DurationText(1'250'000), "1.250 s");
  EXPECT_EQ(DurationText(150'000'000), "150.0 s");
}

// A run of what the link saw, through the recorder, as the link makes it.
class HistoryRecord : public ::testing::Test {
 protected:
  EventRing Ring{1000};
  EventRecorder Recorder{Ring};
  Store Held{1000};

  void Play() {
    Recorder.Opened();
    Recorder.Sent(Bits("00000000"), OutputSource::Open, At(1'000));
    Recorder.Line(Bits("00000000"), At(10'000));
    Recorder.Line(Bits("10000000"), At(1'000'000));
    Recorder.Line(Bits("00000000"), At(1'050'000));  // a 50 ms pulse on input 1
    Recorder.Sent(Bits("01000000"), OutputSource::Click, At(2'000'000));
    Recorder.Silent(At(3'000'000));
    Recorder.Line(Bits("00100000"), At(3'500'000));
  }
};

TEST_F(HistoryRecord, TheStoreTakesOnlyWhatIsNewAndKeepsEachTracesChanges) {
  EXPECT_FALSE(Held.Pull(Ring));
  Play();
  EXPECT_TRUE(Held.Pull(Ring));
  EXPECT_FALSE(Held.Pull(Ring));  // nothing new: nothing to do
  EXPECT_EQ(Held.Events().size(), Ring.Added());
  EXPECT_EQ(Held.Changes({TraceKind::Input, 0}),
            (std::vector<LevelChange>{{10'000, false}, {1'000'000, true}, {1'050'000, false}}));
  // The input that changed while the line was down comes back with it.
  EXPECT_EQ(Held.Changes({TraceKind::Input, 2}),
            (std::vector<LevelChange>{{10'000, false}, {3'500'000, true}}));
  EXPECT_EQ(Held.Changes({TraceKind::Output, 1}),
            (std::vector<LevelChange>{{1'000, false}, {2'000'000, true}}));
  EXPECT_EQ(Held.States(), (std::vector<StateChange>{{10'000, LineState::Normal},
                                                     {3'000'000, LineState::Down},
                                                     {3'500'000, LineState::Normal}}));
  EXPECT_EQ(Held.WallOffsetUs(), kWall);
  EXPECT_EQ(Held.Missed(), 0u);
}

TEST(HistoryStore, BoundedAsTheRingIsMissedEventsCounted) {
  EventRing ring(50);
  Store held(50);
  for (int i = 0; i < 400; ++i) {
    Event e;
    e.Kind = EventKind::Edge;
    e.Channel = 0;
    e.Level = i % 2 == 0;
    e.Time = At(i * 100);
    ring.Add(e);
    if (i == 30) held.Pull(ring);  // the window was shown for a moment
  }
  held.Pull(ring);  // and again, long after: the ring dropped what it missed
  EXPECT_EQ(held.Events().size(), 50u);
  // Missed: those the ring dropped before the second look, and those the
  // store let go to stay within its bound; all but the last 50.
  EXPECT_EQ(held.Missed(), 400u - 50u);
  EXPECT_EQ(held.Events().front().Time.MonoUs, 350 * 100);
  // The level changes keep the one in force at the oldest event and after.
  const auto& changes = held.Changes({TraceKind::Input, 0});
  EXPECT_LE(changes.size(), 2 * 50u + 1);
  EXPECT_EQ(changes.back().AtUs, 399 * 100);
}

TEST_F(HistoryRecord, FrameShowsThePulseAndOnlyWhatChangedIsDirty) {
  Play();
  Held.Pull(Ring);
  ChartView view;
  view.ZoomIn(0);  // 5 s
  const int64_t now = 4'000'000;
  const Frame first = MakeFrame(Held, 2, view, now, UtcIso);
  ASSERT_EQ(first.Rows.size(), 8u);
  EXPECT_EQ(first.Rows[0].Label, "入力1");
  EXPECT_EQ(first.Rows[0].Stats, (ChannelStats{2, 50'000, kNoPulse, 50'000}));
  bool high = false;
  for (const LevelRun& r : first.Rows[0].Runs) high = high || r.Value != Level::Low;
  EXPECT_TRUE(high) << "the 50 ms pulse is in the chart";
  EXPECT_EQ(first.Rows[5].Stats.Edges, 1u);  // 出力2, the click
  EXPECT_FALSE(first.Ticks.empty());
  EXPECT_EQ(first.Ticks.front().Text.size(), 8u) << first.Ticks.front().Text;  // "12:00:00"

  // Same moment, nothing new: nothing to paint.
  EXPECT_FALSE(Compare(first, MakeFrame(Held, 2, view, now, UtcIso)).Any());

  // A new edge on input 3 at a moment the span shows: that row only.
  const Frame still = MakeFrame(Held, 2, view, now, UtcIso);
  Recorder.Line(Bits("00000000"), At(3'600'000));
  Held.Pull(Ring);
  const Dirty d = Compare(still, MakeFrame(Held, 2, view, now, UtcIso));
  EXPECT_FALSE(d.All);
  EXPECT_EQ(d.Plots, (std::vector<bool>{false, false, true, false, false, false, false, false}));
  EXPECT_EQ(d.Stats, d.Plots);
  EXPECT_FALSE(d.Band);
  EXPECT_FALSE(d.Axis);

  // Following, the span moves with the present: plots and axis.
  view.Follow();
  const Dirty later = Compare(MakeFrame(Held, 2, view, now, UtcIso),
                              MakeFrame(Held, 2, view, now + 500'000, UtcIso));
  EXPECT_TRUE(later.Axis);
  // ... by 48 columns of 10416 µs; the traces' pixels only shift (the
  // unit's last levels go on at the right), none is painted whole again.
  EXPECT_EQ(later.Shift, 48);
  EXPECT_EQ(later.Plots, std::vector<bool>(8, false));
  EXPECT_FALSE(later.Band);
  // A change inside the span as well: that row is painted again whole.
  const Frame before = MakeFrame(Held, 2, view, now, UtcIso);
  Recorder.Line(Bits("01000000"), At(3'700'000));
  Held.Pull(Ring);
  const Dirty moved = Compare(before, MakeFrame(Held, 2, view, now + 500'000, UtcIso));
  EXPECT_EQ(moved.Shift, 48);
  EXPECT_EQ(moved.Plots, (std::vector<bool>{false, true, false, false, false, false, false, false}));
  // Another model: other rows, everything.
  EXPECT_TRUE(Compare(first, MakeFrame(Held, 0, view, now, UtcIso)).All);
}

TEST_F(HistoryRecord, TheShownSpanAsCsvAndAsADumpStartingFromTheStateThen) {
  Play();
  Held.Pull(Ring);
  const Span span{500'000, 2'500'000};
  EXPECT_EQ(SpanFile(RecordFormat::Csv, Held, 2, span, "COM1", "trelk-check 1.03", UtcIso),
            "time,port,event,channel,level,delta_us,state,reason,inputs,outputs\r\n"
            "2025-12-15T12:00:00.500+00:00,COM1,line,,,,normal,,00000000,\r\n"
            "2025-12-15T12:00:00.500+00:00,COM1,output,1,0,,,open,,00000000\r\n"
            "2025-12-15T12:00:00.500+00:00,COM1,output,2,0,,,open,,00000000\r\n"
            "2025-12-15T12:00:00.500+00:00,COM1,output,3,0,,,open,,00000000\r\n"
            "2025-12-15T12:00:00.500+00:00,COM1,output,4,0,,,open,,00000000\r\n"
            "2025-12-15T12:00:01.000+00:00,COM1,edge,1,1,,,,10000000,\r\n"
            "2025-12-15T12:00:01.050+00:00,COM1,edge,1,0,50000,,,00000000,\r\n"
            "2025-12-15T12:00:02.000+00:00,COM1,output,2,1,1500000,,click,,01000000\r\n");
  const std::string vcd =
      SpanFile(RecordFormat::Vcd, Held, 2, span, "COM1", "trelk-check 1.03", UtcIso);
  EXPECT_NE(vcd.find("$version\n  trelk-check 1.03\n$end"), std::string::npos);
  EXPECT_NE(vcd.find("$var wire 1 $ in4 $end\n$var wire 1 ) line $end\n"
                     "$var wire 1 * out1 $end"),
            std::string::npos)
      << vcd;
  EXPECT_EQ(vcd.find("in5"), std::string::npos);
  EXPECT_EQ(vcd.substr(vcd.find("$enddefinitions")),
            "$enddefinitions $end\n#0\n$dumpvars\nx!\nx\"\nx#\nx$\nx)\nx*\nx+\nx,\nx-\n$end\n"
            "0!\n0\"\n0#\n0$\n1)\n0*\n0+\n0,\n0-\n"
            "#500000\n1!\n#550000\n0!\n#1500000\n1+\n#2000000\n");
}

}  // namespace
}  // namespace trelk::history
