#pragma once
// The shown span as a file, in the record's own formats (record/): CSV
// (RFC 4180, a header) or a value change dump (IEEE 1364), with the
// model's traces, inputs and outputs. The file starts with the state at the
// span's start (the line state, the inputs, the outputs, as the record had
// them then), so a viewer draws each trace from the first instant.

#include <cstdint>
#include <string>

#include "Chart.h"
#include "RecordWriter.h"
#include "Store.h"

namespace trelk::history {

// port: the port's label ("COM1"); program: the writer and its version.
std::string SpanFile(RecordFormat format, const Store& store, int32_t typeNo, const Span& span,
                     const std::string& port, const std::string& program, IsoTimeFn isoTime);

}  // namespace trelk::history
