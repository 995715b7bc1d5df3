#pragma once
// What trelk-io record writes for the record's events, in each format:
// aligned text, CSV (RFC 4180: a header, CR LF, quoted fields where needed),
// JSON Lines, or a value change dump (IEEE 1364) that waveform viewers open.
// Pure but for the wall clock's time zone, which it is handed: the command
// gathers the events, this turns them into text.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Event.h"
#include "Format.h"  // IsoTimeFn, StampText
#include "Options.h"

namespace trelk::cli {

constexpr int64_t kNoDelta = -1;

class RecordWriter {
 public:
  // ports: the label of each port, in the order the command names them;
  // start: when the record began (relative times and the dump's zero).
  RecordWriter(RecordFormat format, TimeStyle times, std::vector<std::string> ports,
               EventTime start, std::string version, IsoTimeFn isoTime);

  // What comes before the first event: the CSV header, the dump's
  // definitions and its initial values; "" for text and JSON Lines.
  std::string Header() const;
  // One event of port `port` (an index into ports). Edges and line changes
  // give a line each (the dump: its value changes); output lines give
  // nothing, since record sends none.
  std::string Write(int port, const Event& event);
  // What ends the record at `at`: the dump's last time, so that a viewer
  // shows the span to its end; "" for the other formats.
  std::string Finish(const EventTime& at);
  // Edges written so far, of all ports or of one.
  int64_t Edges() const { return EdgeCount; }
  int64_t Edges(int port) const { return PortEdges[static_cast<size_t>(port)]; }

 private:
  std::string TimeField(const EventTime& at, bool text) const;
  std::string Csv(int port, const Event& e, int64_t deltaUs) const;
  std::string Jsonl(int port, const Event& e, int64_t deltaUs) const;
  std::string Text(int port, const Event& e, int64_t deltaUs) const;
  std::string Vcd(int port, const Event& e);
  std::string VcdId(int port, int var) const;

  RecordFormat Format;
  TimeStyle Times;
  std::vector<std::string> Ports;
  EventTime Start;
  std::string Version;
  IsoTimeFn IsoTime;
  int64_t EdgeCount = 0;
  std::vector<int64_t> PortEdges;
  size_t PortWidth = 0;  // the widest label: text lines keep their columns
  // Per port and channel: the previous edge's time, or kNoDelta.
  std::vector<std::array<int64_t, kBitCount>> LastEdgeUs;
  // The dump: the last time written and each variable's value ('x', '0', '1').
  int64_t VcdTime = 0;  // the header wrote #0
  std::vector<std::string> VcdValues;
};

// "COM1" stays, "/dev/pts/3" becomes "_dev_pts_3": a name a dump may hold.
std::string VcdName(const std::string& label);
// One CSV field, quoted when it holds a comma, a quote, CR or LF.
std::string CsvField(const std::string& text);

}  // namespace trelk::cli
