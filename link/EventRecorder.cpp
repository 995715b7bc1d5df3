#include "EventRecorder.h"

#include "Edges.h"

namespace trelk {

namespace {
BitLine AllOff() {
  BitLine bits;
  bits.fill('0');
  return bits;
}
}  // namespace

void EventRecorder::Opened() { InputsKnown = false; }

void EventRecorder::AddLine(LineState state, FailureCause cause, const BitLine& bits,
                            EventTime at) {
  Stated = true;
  State = state;
  Cause = cause;
  Event e;
  e.Time = at;
  e.Kind = EventKind::Line;
  e.State = state;
  e.Cause = cause;
  e.Bits = bits;
  e.Note = Note.load();
  Ring.Add(e);
}

void EventRecorder::Line(const BitLine& inputs, EventTime at) {
  if (!Stated || State != LineState::Normal || !InputsKnown) {
    // What changed while nothing came is not known to the moment: the
    // normal line carries the inputs as they are now.
    AddLine(LineState::Normal, FailureCause::None, inputs, at);
  } else {
    const EdgeList edges = ExtractEdges(Inputs, inputs);
    for (int i = 0; i < edges.Count; ++i) {
      Event e;
      e.Time = at;
      e.Kind = EventKind::Edge;
      e.Channel = edges.Items[i].Channel;
      e.Level = edges.Items[i].Level;
      e.Bits = inputs;
      e.Note = Note.load();
  Ring.Add(e);
    }
  }
  Inputs = inputs;
  InputsKnown = true;
}

void EventRecorder::Silent(EventTime at) {
  // Silence is timed only while the port is open, so a failed state before
  // it was an earlier open's.
  if (Stated && State == LineState::Down) return;
  AddLine(LineState::Down, FailureCause::None, InputsKnown ? Inputs : AllOff(), at);
}

void EventRecorder::Lost(LineState state, FailureCause cause, EventTime at) {
  if (Stated && State == state && Cause == cause) return;
  InputsKnown = false;
  AddLine(state, cause, AllOff(), at);
}

void EventRecorder::Sent(const BitLine& outputs, OutputSource source, EventTime at) {
  Event e;
  e.Time = at;
  e.Kind = EventKind::Output;
  e.Source = source;
  e.Bits = outputs;
  e.Note = Note.load();
  Ring.Add(e);
}

}  // namespace trelk
