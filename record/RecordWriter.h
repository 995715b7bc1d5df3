#pragma once
// The record's events as files, in each format: aligned text, CSV (RFC
// 4180: a header, CR LF, quoted fields where needed), JSON Lines, or a value
// change dump (IEEE 1364) that waveform viewers open. trelk-io record writes
// the inputs with it, the history window its chart's span, outputs too.
// Pure but for the wall clock's time zone, which it is handed: the caller
// gathers the events, this turns them into text.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Event.h"
#include "Stamp.h"  // IsoTimeFn, StampText, TimeStyle

namespace trelk {

constexpr int64_t kNoDelta = -1;

// What the writer writes: aligned text, CSV (RFC 4180), JSON Lines, or a
// value change dump (IEEE 1364) for waveform viewers.
enum class RecordFormat { Text, Csv, Jsonl, Vcd };

// The channels a record traces, as masks (bit n: channel n + 1). trelk-io
// record traces the eight inputs and no outputs (it sends none); the history
// window the channels in use under the model. With outputs traced, each
// changed output channel of an output line is one more event, and CSV gains
// an "outputs" column.
struct RecordTraces {
  uint8_t Inputs = 0xFF;
  uint8_t Outputs = 0;
};

class RecordWriter {
 public:
  // ports: the label of each port, in the order the command names them;
  // start: when the record began (relative times and the dump's zero);
  // program: the writing program and its version, for the dump's header.
  RecordWriter(RecordFormat format, TimeStyle times, std::vector<std::string> ports,
               EventTime start, std::string program, IsoTimeFn isoTime,
               RecordTraces traces = {});

  // What comes before the first event: the CSV header, the dump's
  // definitions and its initial values; "" for text and JSON Lines.
  std::string Header() const;
  // One event of port `port` (an index into ports). Edges of traced inputs
  // and line changes give a line each (the dump: its value changes); an
  // output line gives one per traced output it changed (the first, one per
  // traced output), nothing when no output is traced.
  std::string Write(int port, const Event& event);
  // What ends the record at `at`: the dump's last time, so that a viewer
  // shows the span to its end; "" for the other formats.
  std::string Finish(const EventTime& at);
  // Input edges written so far, of all ports or of one.
  int64_t Edges() const { return EdgeCount; }
  int64_t Edges(int port) const { return PortEdges[static_cast<size_t>(port)]; }

 private:
  std::string TimeField(const EventTime& at, bool text) const;
  std::string Csv(int port, const Event& e, int64_t deltaUs) const;
  std::string Jsonl(int port, const Event& e, int64_t deltaUs) const;
  std::string Text(int port, const Event& e, int64_t deltaUs) const;
  std::string Vcd(int port, const Event& e);
  std::string VcdId(int port, int var) const;
  std::string Outputs(int port, const Event& e);
  std::string OutputRow(int port, const Event& e, int channel, int64_t deltaUs) const;
  bool Written(int var) const;
  std::string VarName(int var) const;
  bool Traced(uint8_t mask, int channel) const { return (mask >> channel & 1) != 0; }

  RecordFormat Format;
  TimeStyle Times;
  std::vector<std::string> Ports;
  EventTime Start;
  std::string Program;
  IsoTimeFn IsoTime;
  RecordTraces Traces;
  int VarsPerPort = 0;  // in the dump: inputs, the line, then outputs when traced
  int64_t EdgeCount = 0;
  std::vector<int64_t> PortEdges;
  size_t PortWidth = 0;  // the widest label: text lines keep their columns
  // Per port and channel: the previous edge's time, or kNoDelta.
  std::vector<std::array<int64_t, kBitCount>> LastEdgeUs;
  std::vector<std::array<int64_t, kBitCount>> LastOutputUs;
  // Per port: the last output line, or none yet.
  std::vector<bool> OutputsKnown;
  std::vector<BitLine> LastOutputs;
  // The dump: the last time written and each variable's value ('x', '0', '1').
  int64_t VcdTime = 0;  // the header wrote #0
  std::vector<std::string> VcdValues;
};

// "COM1" stays, "/dev/pts/3" becomes "_dev_pts_3": a name a dump may hold.
std::string VcdName(const std::string& label);
// One CSV field, quoted when it holds a comma, a quote, CR or LF.
std::string CsvField(const std::string& text);

}  // namespace trelk
