#pragma once
// One thing the unit or the link did, as the record keeps it: an input edge,
// an output line sent, or a change of the line state. Fixed size and
// trivially copyable, so the ring holds them without allocating and a reader
// copies them out with memcpy.

#include <cstdint>

#include "UnitLine.h"      // BitLine, kBitCount
#include "OpenFailure.h"   // FailureCause

namespace trelk {

enum class EventKind : uint8_t {
  Edge,    // one input channel changed between two valid lines
  Output,  // an output line went to the unit
  Line,    // the line state changed
};

// Who sent an output line.
enum class OutputSource : uint8_t {
  Open,     // the all-off line of every opening of the port
  Click,    // the operator clicked a lamp
  Pattern,  // a timed pattern (pulse, blink, pattern file)
  Command,  // a one-off command (set, selftest)
};

enum class LineState : uint8_t {
  Normal,  // valid lines come; Bits holds the inputs of the first one
  Down,    // no valid line for the silence limit, or the device went while open
  Failed,  // the port could not be opened
};

// Times in microseconds: Mono on the steady clock (for deltas and spans),
// Wall since the Unix epoch in UTC (for the operator and the files).
struct EventTime {
  int64_t MonoUs = 0;
  int64_t WallUs = 0;
};

struct Event {
  EventTime Time;
  EventKind Kind = EventKind::Edge;
  uint8_t Channel = 0;  // Edge: 0..kBitCount-1
  bool Level = false;   // Edge: the channel's level after the edge
  OutputSource Source = OutputSource::Open;  // Output
  LineState State = LineState::Normal;       // Line
  FailureCause Cause = FailureCause::None;   // Line: why down or failed; None for silence
  BitLine Bits{};  // Edge: the input line it came from; Output: the line sent;
                   // Line Normal: the inputs. '0'/'1' each.
  // What the link said of the port when the event came (its COM n, the
  // reason of its last open): a number into the link's small table of
  // them (TCom::NoteOf), in bytes the layout leaves free, so that a reader
  // far behind tells an old port's event as that port's.
  uint8_t Note = 0;
};

static_assert(sizeof(Event) == 32, "the ring holds 100,000 events: a byte more each costs 0.8 MB");

// Now on both clocks.
EventTime StampNow();
// Now on the steady clock alone, in µs.
int64_t MonoNowUs();

// "edge", "output", "line"
const char* KindKeyword(EventKind kind);
// "open", "click", "pattern", "command"
const char* SourceKeyword(OutputSource source);
// "normal", "down", "failed"
const char* StateKeyword(LineState state);
// The reason keyword of a line event, as the journal writes it: "" for
// normal, "silent" for a down line with no cause, else the cause's keyword.
const char* ReasonKeyword(const Event& event);

}  // namespace trelk
