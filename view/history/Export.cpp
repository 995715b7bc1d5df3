#include "Export.h"

#include <optional>

namespace trelk::history {

namespace {
EventTime At(int64_t monoUs, const Event& like) {
  return {monoUs, monoUs + (like.Time.WallUs - like.Time.MonoUs)};
}
}  // namespace

std::string SpanFile(RecordFormat format, const Store& store, int32_t typeNo, const Span& span,
                     const std::string& port, const std::string& program, IsoTimeFn isoTime) {
  // The state at the span's start, from the events before it.
  std::optional<Event> line;
  std::optional<Event> outputs;
  BitLine inputs{};
  inputs.fill('0');
  // Events of two threads may be a few µs out of order: every one is looked at.
  for (const Event& e : store.Events()) {
    if (e.Time.MonoUs >= span.FromUs) continue;
    if (e.Kind == EventKind::Line) {
      line = e;
      if (e.State == LineState::Normal) inputs = e.Bits;
    } else if (e.Kind == EventKind::Edge) {
      inputs = e.Bits;
    } else {
      outputs = e;
    }
  }
  const EventTime start{span.FromUs, span.FromUs + store.WallOffsetUs()};
  RecordWriter writer(format, TimeStyle::Iso, {port}, start, program, isoTime,
                      MasksOf(TracesOf(typeNo)));
  std::string text = writer.Header();
  if (line) {
    Event e = *line;
    e.Time = At(span.FromUs, *line);
    if (e.State == LineState::Normal) e.Bits = inputs;
    text += writer.Write(0, e);
  }
  if (outputs) {
    Event e = *outputs;
    e.Time = At(span.FromUs, *outputs);
    text += writer.Write(0, e);
  }
  for (const Event& e : store.Events()) {
    if (e.Time.MonoUs < span.FromUs || e.Time.MonoUs > span.ToUs) continue;
    text += writer.Write(0, e);
  }
  return text + writer.Finish({span.ToUs, span.ToUs + store.WallOffsetUs()});
}

}  // namespace trelk::history
