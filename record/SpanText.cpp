/*
 * Folds events into the last line state, inputs and outputs, then writes them as at most two lines
 * stamped at the span's start.
 */
#include "SpanText.h"

#include "UnitLine.h"  // kBitOff

namespace trelk {

BitLine SpanStart::AllInputsOff() {
  BitLine bits;
  bits.fill(kBitOff);
  return bits;
}

void SpanStart::Take(const Event& e) {
  if (e.Kind == EventKind::Line) {
    Line = e;
    if (e.State == LineState::Normal) Inputs = e.Bits;
  } else if (e.Kind == EventKind::Edge) {
    Inputs = e.Bits;
  } else {
    Outputs = e;
  }
}

std::string SpanStart::Lines(RecordWriter& writer, const EventTime& from, StartWall wall) const {
  const auto stamp = [&](const Event& e) {
    if (wall == StartWall::Record) return from;
    // Carries the event's own clock offset over: mono 3000, wall 103000, written at from.MonoUs
    // 5000, gives wall 105000.
    return EventTime{from.MonoUs, from.MonoUs + (e.Time.WallUs - e.Time.MonoUs)};
  };
  std::string text;
  if (Line) {
    Event e = *Line;
    e.Time = stamp(*Line);
    // Edges taken after this line may have changed the inputs.
    if (e.State == LineState::Normal) e.Bits = Inputs;
    text += writer.Write(0, e);
  }
  if (Outputs) {
    Event e = *Outputs;
    e.Time = stamp(*Outputs);
    text += writer.Write(0, e);
  }
  return text;
}

}  // namespace trelk
