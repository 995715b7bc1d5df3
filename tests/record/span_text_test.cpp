// A span's text: the state at its start from the events before it, written
// at the start, then the span's events up to its end bound. Exact CSV rows
// per case, so a lost state, a wrong stamp or an event on the wrong side of a
// bound shows.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SpanText.h"

namespace trelk {
namespace {

// A whole number of seconds, so UtcIso's division loses nothing and an offset of 0 prints as
// second 00.
constexpr int64_t kStartWallUs = 1'765'800'000'000'000;  // 2025-12-15T12:00:00Z
// Far from the wall value, so a time taken from the wrong clock gives a plainly wrong text or
// bound.
constexpr int64_t kStartMonoUs = 5'000'000;
constexpr int64_t kFromUs = 1'000'000;  // after the start, where the span begins

// UTC, to the millisecond: the expected text does not depend on the machine.
std::string UtcIso(int64_t wallUs, bool withOffset) {
  // The date, hour and minute are fixed in the format, so only times within the first minute after
  // kStartWallUs print correctly. At 1'500'000 µs this gives 1, and the milliseconds below give
  // 500.
  const int64_t s = wallUs / 1'000'000 - kStartWallUs / 1'000'000;
  char out[64];
  // Milliseconds are cut, not rounded: events 1 or 2 µs after kFromUs both read 01.000, so only
  // their row order and delta_us tell them apart.
  std::snprintf(out, sizeof out, withOffset ? "2025-12-15T12:00:%02d.%03d+00:00"
                                            : "2025-12-15 12:00:%02d.%03d",
                static_cast<int>(s), static_cast<int>(wallUs / 1000 % 1000));
  return out;
}

// Moves both clocks by the same amount, monotonic first as EventTime is filled by position.
// At(1'500'000) is 6'500'000 on the monotonic clock and 12:00:01.500 on the wall clock.
EventTime At(int64_t afterUs) { return {kStartMonoUs + afterUs, kStartWallUs + afterUs}; }

// The text must hold at least kBitCount characters, as no length is checked. Its leftmost
// character is index 0, which the rows call channel 1.
BitLine Bits(const char* text) {
  BitLine bits;
  for (int i = 0; i < kBitCount; ++i) bits[i] = text[i];
  return bits;
}

Event Line(int64_t at, LineState state, const char* bits) {
  Event e;
  e.Kind = EventKind::Line;
  e.State = state;
  e.Bits = Bits(bits);
  e.Time = At(at);
  return e;
}

// The channel counts from 0 here and from 1 in the rows. The bits are all inputs after the edge;
// nothing checks that they agree with channel and level, so each case must keep them in step.
Event Edge(int64_t at, int channel, bool level, const char* bits) {
  Event e;
  e.Kind = EventKind::Edge;
  e.Channel = static_cast<uint8_t>(channel);
  e.Level = level;
  e.Bits = Bits(bits);
  e.Time = At(at);
  return e;
}

// An output event names no channel. The writer finds the changed ones from the bits: "00000000"
// and then "10000000" gives a row for channel 1 at level 1.
Event Output(int64_t at, const char* bits) {
  Event e;
  e.Kind = EventKind::Output;
  e.Source = OutputSource::Click;
  e.Bits = Bits(bits);
  e.Time = At(at);
  return e;
}

// The same event with its wall clock moved by shiftUs, as after a clock step.
Event WallShifted(Event e, int64_t shiftUs) {
  // The monotonic time stays, so the event keeps its side of the span's bounds whatever the shift.
  e.Time.WallUs += shiftUs;
  return e;
}

// Ten columns, and a row keeps the commas of its empty ones: an edge row ends in a comma because
// outputs is empty.
constexpr const char* kHeader =
    "time,port,event,channel,level,delta_us,state,reason,inputs,outputs\r\n";

struct Case {
  const char* Name;
  std::vector<Event> Events;  // in the record's order
  // Negative for no end bound.
  int64_t ToUs;               // after the start; the span's last instant
  // Record stamps the start state with the span's own wall time. OwnEvent carries the event's wall
  // clock forward to the start: a line at 0.2 s shifted by 2 s reads 2.2 s, and the 0.8 s left to
  // the start make it 03.000.
  StartWall Wall;
  std::string Rows;  // what follows the header
};

// In the out-of-order case the last output's delta_us is 1, not 2: the earlier output, from
// kFromUs - 1, counts from the span's start, where its state was written.
std::vector<Case> Cases() {
  constexpr int64_t kOpen = -1;
  std::vector<Case> cases = {
      {"no events before the span: only the span's",
       {Edge(1'500'000, 0, true, "10000000")},
       kOpen,
       StartWall::Record,
       "2025-12-15T12:00:01.500+00:00,COM1,edge,1,1,,,,10000000,\r\n"},
      {"a line state before it, at the span's start",
       {Line(200'000, LineState::Normal, "01000000"), Edge(1'500'000, 0, true, "11000000")},
       kOpen,
       StartWall::Record,
       "2025-12-15T12:00:01.000+00:00,COM1,line,,,,normal,,01000000,\r\n"
       "2025-12-15T12:00:01.500+00:00,COM1,edge,1,1,,,,11000000,\r\n"},
      {"the last of several line states",
       {Line(100'000, LineState::Normal, "01000000"), Line(300'000, LineState::Down, "01000000")},
       kOpen,
       StartWall::Record,
       "2025-12-15T12:00:01.000+00:00,COM1,line,,,,down,silent,01000000,\r\n"},
      {"an edge after the last line state: the normal line with the edge's inputs",
       {Line(200'000, LineState::Normal, "01000000"), Edge(400'000, 0, true, "11000000")},
       kOpen,
       StartWall::Record,
       "2025-12-15T12:00:01.000+00:00,COM1,line,,,,normal,,11000000,\r\n"},
      {"a down line after the edges keeps its own inputs",
       {Line(200'000, LineState::Normal, "01000000"), Edge(400'000, 0, true, "11000000"),
        Line(600'000, LineState::Down, "01000000")},
       kOpen,
       StartWall::Record,
       "2025-12-15T12:00:01.000+00:00,COM1,line,,,,down,silent,01000000,\r\n"},
      {"an edge and no line state: no state line",
       {Edge(400'000, 0, true, "10000000")},
       kOpen,
       StartWall::Record,
       ""},
      {"the last outputs before it, at the span's start",
       {Output(100'000, "00000000"), Line(200'000, LineState::Normal, "00000000"),
        Output(300'000, "10000000")},
       kOpen,
       StartWall::Record,
       "2025-12-15T12:00:01.000+00:00,COM1,line,,,,normal,,00000000,\r\n"
       "2025-12-15T12:00:01.000+00:00,COM1,output,1,1,,,click,,10000000\r\n"},
      {"out of order by a few µs: each side of the start by its own time",
       {Line(100'000, LineState::Normal, "00000000"), Edge(kFromUs + 2, 0, true, "10000000"),
        Edge(kFromUs - 3, 1, true, "01000000"), Output(kFromUs + 1, "10000000"),
        Output(kFromUs - 1, "01000000")},
       kOpen,
       StartWall::Record,
       "2025-12-15T12:00:01.000+00:00,COM1,line,,,,normal,,01000000,\r\n"
       "2025-12-15T12:00:01.000+00:00,COM1,output,1,0,,,click,,01000000\r\n"
       "2025-12-15T12:00:01.000+00:00,COM1,edge,1,1,,,,10000000,\r\n"
       "2025-12-15T12:00:01.000+00:00,COM1,output,1,1,1,,click,,10000000\r\n"},
      {"the end bound: the start and the end instant in, a µs later out",
       {Edge(kFromUs, 0, true, "10000000"), Edge(2'000'000, 1, true, "11000000"),
        Edge(2'000'001, 2, true, "11100000")},
       2'000'000,
       StartWall::Record,
       "2025-12-15T12:00:01.000+00:00,COM1,edge,1,1,,,,10000000,\r\n"
       "2025-12-15T12:00:02.000+00:00,COM1,edge,2,1,,,,11000000,\r\n"},
      {"stamped on the record's wall clock",
       {WallShifted(Line(200'000, LineState::Normal, "00000000"), 2'000'000),
        WallShifted(Output(300'000, "10000000"), 3'000'000)},
       kOpen,
       StartWall::Record,
       "2025-12-15T12:00:01.000+00:00,COM1,line,,,,normal,,00000000,\r\n"
       "2025-12-15T12:00:01.000+00:00,COM1,output,1,1,,,click,,10000000\r\n"},
      {"stamped on each state event's own wall clock",
       {WallShifted(Line(200'000, LineState::Normal, "00000000"), 2'000'000),
        WallShifted(Output(300'000, "10000000"), 3'000'000)},
       kOpen,
       StartWall::OwnEvent,
       "2025-12-15T12:00:03.000+00:00,COM1,line,,,,normal,,00000000,\r\n"
       "2025-12-15T12:00:04.000+00:00,COM1,output,1,1,,,click,,10000000\r\n"},
  };
  return cases;
}

TEST(SpanTextTest, TheStateAtTheStartThenTheSpansEvents) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Name);
    SpanBounds span;
    span.From = At(kFromUs);
    // Case times count from the start, but the bound is an absolute monotonic time: 2'000'000
    // becomes 7'000'000. An open case leaves the default in place.
    if (c.ToUs >= 0) span.ToUs = At(c.ToUs).MonoUs;
    // Later than every event in the cases, and no CSV row comes from it.
    span.End = At(3'000'000);
    // Output channel 1 alone: one row per output line that changes it.
    RecordWriter writer(RecordFormat::Csv, TimeStyle::Iso, {"COM1"}, span.From, "trelk-io 1",
                        UtcIso, RecordTraces{0xFF, 0x01});
    // The writer is new for each case, so no earlier levels or deltas leak into the next one's
    // rows.
    EXPECT_EQ(SpanText(writer, c.Events, span, c.Wall),
              kHeader + c.Rows);
  }
}

// The dump's zero is the span's start, its state the first values there and
// its last time the record's end.
TEST(SpanTextTest, TheDumpStartsWithTheStateAndEndsAtTheRecordsEnd) {
  SpanBounds span;
  span.From = At(kFromUs);
  span.ToUs = At(2'000'000).MonoUs;
  span.End = At(2'000'000);
  RecordWriter writer(RecordFormat::Vcd, TimeStyle::Iso, {"COM1"}, span.From, "trelk-io 1",
                      UtcIso, RecordTraces{0x03, 0x01});
  // The edge at 1'250'000 is 250'000 after the span's start, hence #250000. The one at 2'500'000
  // lies past ToUs and must leave no trace.
  const std::vector<Event> events = {Line(200'000, LineState::Normal, "10000000"),
                                     Output(300'000, "10000000"),
                                     Edge(1'250'000, 1, true, "11000000"),
                                     Edge(2'500'000, 0, false, "01000000")};
  const std::string vcd = SpanText(writer, events, span, StartWall::Record);
  // The text before this marker is not compared; without the marker, substr throws and the test
  // fails. All signals are first x, then take their start values under the same #0.
  EXPECT_EQ(vcd.substr(vcd.find("$enddefinitions")),
            "$enddefinitions $end\n#0\n$dumpvars\nx!\nx\"\nx)\nx*\n$end\n"
            "1!\n0\"\n1)\n1*\n"
            "#250000\n1\"\n"
            "#1000000\n")
      << vcd;
}

}  // namespace
}  // namespace trelk
