#pragma once
// A span of the record as a file: the state at the span's start, gathered
// from the events before it and written stamped at that start, then every
// event of the span. The history window's export and the Python plugin's
// attachment of a unit's last seconds both write it, so that a reader draws
// each trace from the span's first instant. Pure: the caller gathers the
// events and makes the writer (its formats, ports, traces, wall clock).

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "Event.h"
#include "RecordWriter.h"

namespace trelk {

// Where the span lies, on the monotonic clock, and where its record ends.
struct SpanBounds {
  // The span's first instant; its wall time is the record's there.
  EventTime From;
  // The last instant the span holds (inclusive); open-ended by default.
  int64_t ToUs = std::numeric_limits<int64_t>::max();
  // What ends the record (RecordWriter::Finish): the dump's last time.
  EventTime End;
};

// The wall time of the state written at the span's start: the record's
// there (From), or the span's start on the wall clock of the event the state
// comes from (an event keeps the offset between its clocks that held when it
// came, which a clock step since has moved).
enum class StartWall { Record, OwnEvent };

// The state at a span's start, from the events before it: the last line
// state, with the inputs of the last line or edge when the line was normal,
// and the last output line. Events of two threads may be a few µs out of
// order, so every one is taken, none ends the search.
class SpanStart {
 public:
  // e before the span's start (the caller picks them).
  void Take(const Event& e);
  // The state's lines in writer's format, stamped at from.
  std::string Lines(RecordWriter& writer, const EventTime& from, StartWall wall) const;

 private:
  std::optional<Event> Line;
  std::optional<Event> Outputs;
  BitLine Inputs = AllInputsOff();
  static BitLine AllInputsOff();
};

// The span's whole text in writer's format: the header, the state at its
// start, every event from From to ToUs, the end. Events: any range of Event
// in the record's order (the history's deque, the link's copy).
template <class Events>
std::string SpanText(RecordWriter& writer, const Events& events, const SpanBounds& span,
                     StartWall wall) {
  SpanStart state;
  for (const Event& e : events) {
    if (e.Time.MonoUs < span.From.MonoUs) state.Take(e);
  }
  std::string text = writer.Header() + state.Lines(writer, span.From, wall);
  for (const Event& e : events) {
    if (e.Time.MonoUs >= span.From.MonoUs && e.Time.MonoUs <= span.ToUs) {
      text += writer.Write(0, e);
    }
  }
  return text + writer.Finish(span.End);
}

}  // namespace trelk
