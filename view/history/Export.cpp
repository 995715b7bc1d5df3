#include "Export.h"

#include "SpanText.h"

namespace trelk::history {

std::string SpanFile(RecordFormat format, const Store& store, int32_t typeNo, const Span& span,
                     const std::string& port, const std::string& program, IsoTimeFn isoTime) {
  const SpanBounds bounds{{span.FromUs, span.FromUs + store.WallOffsetUs()},
                          span.ToUs,
                          {span.ToUs, span.ToUs + store.WallOffsetUs()}};
  RecordWriter writer(format, TimeStyle::Iso, {port}, bounds.From, program, isoTime,
                      MasksOf(TracesOf(typeNo)));
  // The state at the start keeps the offset between the clocks of the event
  // it comes from, as the history's files always wrote it.
  return SpanText(writer, store.Events(), bounds, StartWall::OwnEvent);
}

}  // namespace trelk::history
