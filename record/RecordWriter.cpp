/*
 * Formats port events as text, CSV, JSON lines or a VCD dump and returns the pieces as strings,
 * writing no file itself. Header comes first, then Write for each event, then Finish. Write drops
 * untraced input edges, works out the time since the channel's last edge and hands the event to
 * the format's function; output events branch off to Outputs, which looks for the channels that
 * changed. The VCD path keeps the last value of each variable and the last stamp, so it depends on
 * that order.
 */
#include "RecordWriter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "Json.h"

namespace trelk {

namespace {

constexpr char kCrLf[] = "\r\n";
// Variables per port in the dump: the eight inputs, the line, then (when
// traced) the eight outputs. Untraced ones keep their number, unwritten, so
// a variable's identifier does not depend on which others are traced.
constexpr int kVcdLineVar = kBitCount;
constexpr int kVcdFirstOutputVar = kBitCount + 1;
// Identifier codes are printable ASCII from '!' on.
constexpr int kVcdIdFirst = 33;
constexpr int kVcdIdCount = 94;

std::string Bits(const BitLine& bits) { return std::string(bits.begin(), bits.end()); }

std::string Micros(int64_t us) {
  char out[32];
  std::snprintf(out, sizeof out, "%" PRId64, us);
  return out;
}

// Milliseconds with microseconds, "1204.312".
std::string Millis(int64_t us) {
  char out[40];
  // The remainder needs its three digits: 5007 us is 5.007, not 5.7.
  std::snprintf(out, sizeof out, "%" PRId64 ".%03" PRId64, us / 1000, us % 1000);
  return out;
}

std::string Pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

// /dev/ttyUSB0 becomes _dev_ttyUSB0. Two labels may end up with one name; their variables still
// differ, since VcdId counts by port index.
std::string VcdName(const std::string& label) {
  std::string name;
  for (char c : label) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += plain ? c : '_';
  }
  return name.empty() ? "_" : name;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // An inner quote is doubled: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

RecordWriter::RecordWriter(RecordFormat format, TimeStyle times, std::vector<std::string> ports,
                           EventTime start, std::string program, IsoTimeFn isoTime,
                           RecordTraces traces)
    : Format(format),
      Times(times),
      Ports(std::move(ports)),
      Start(start),
      Program(std::move(program)),
      IsoTime(isoTime),
      Traces(traces),
      VarsPerPort(traces.Outputs != 0 ? kVcdFirstOutputVar + kBitCount : kVcdFirstOutputVar) {
  std::array<int64_t, kBitCount> none;
  none.fill(kNoDelta);
  LastEdgeUs.assign(Ports.size(), none);
  PortEdges.assign(Ports.size(), 0);
  for (const std::string& label : Ports) PortWidth = std::max(PortWidth, label.size());
  LastOutputUs.assign(Ports.size(), none);
  // Until a port's first output event its stored outputs mean nothing, so that event reports every
  // traced channel.
  OutputsKnown.assign(Ports.size(), false);
  LastOutputs.assign(Ports.size(), BitLine{});
  // Starts at x, as Header dumps it, so the first real value of each variable counts as a change.
  VcdValues.assign(Ports.size(), std::string(VarsPerPort, 'x'));
}

std::string RecordWriter::TimeField(const EventTime& at, bool text) const {
  return StampText(Times, at, Start, !text, IsoTime);
}

// The variable's number in base 94, lowest digit first. With 17 variables per port, variable 9 of
// port 5 is number 94, digits 0 and 1, written as !". The do-while gives number 0 its one
// character.
std::string RecordWriter::VcdId(int port, int var) const {
  int n = port * VarsPerPort + var;
  std::string id;
  do {
    id += static_cast<char>(kVcdIdFirst + n % kVcdIdCount);
    n /= kVcdIdCount;
  } while (n > 0);
  return id;
}

std::string RecordWriter::Header() const {
  switch (Format) {
    case RecordFormat::Text:
    case RecordFormat::Jsonl:
      return "";
    case RecordFormat::Csv:
      // Nine columns, ten with outputs. Csv and OutputRow fill them by counting commas, so a
      // column added here must be added there too.
      return StampKey(Times) + std::string(",port,event,channel,level,delta_us,state,reason,inputs") +
             (Traces.Outputs != 0 ? ",outputs" : "") + kCrLf;
    case RecordFormat::Vcd:
      break;
  }
  std::string h;
  h += "$date\n  " + IsoTime(Start.WallUs, true) + "\n$end\n";
  h += "$version\n  " + Program + "\n$end\n";
  if (Traces.Inputs == 0xFF && Traces.Outputs == 0) {
    h += "$comment\n  in1..in8: the unit's inputs; line: 1 normal, 0 down or failed\n$end\n";
  } else {
    h += "$comment\n  inN: the unit's inputs; outN: its outputs; line: 1 normal, 0 down or "
         "failed\n$end\n";
  }
  h += "$timescale 1 us $end\n";
  for (size_t p = 0; p < Ports.size(); ++p) {
    h += "$scope module " + VcdName(Ports[p]) + " $end\n";
    // With several ports each name carries its port, for readers that drop
    // the scope.
    const std::string prefix = Ports.size() > 1 ? VcdName(Ports[p]) + "_" : "";
    for (int v = 0; v < VarsPerPort; ++v) {
      if (!Written(v)) continue;
      h += "$var wire 1 " + VcdId(static_cast<int>(p), v) + " " + prefix + VarName(v) + " $end\n";
    }
    h += "$upscope $end\n";
  }
  h += "$enddefinitions $end\n#0\n$dumpvars\n";
  for (size_t p = 0; p < Ports.size(); ++p) {
    for (int v = 0; v < VarsPerPort; ++v) {
      if (Written(v)) h += 'x' + VcdId(static_cast<int>(p), v) + '\n';
    }
  }
  return h + "$end\n";
}

// A port out of range or an event that is not traced gives an empty string. Output events leave
// before the edge bookkeeping, so they do not count in EdgeCount.
std::string RecordWriter::Write(int port, const Event& e) {
  if (port < 0 || port >= static_cast<int>(Ports.size())) return "";
  if (e.Kind == EventKind::Output) return Outputs(port, e);
  if (e.Kind == EventKind::Edge && !Traced(Traces.Inputs, e.Channel)) return "";
  int64_t delta = kNoDelta;
  if (e.Kind == EventKind::Edge) {
    // A reference, so the new time replaces the old one in place once the difference is taken.
    // Edges at 1000000 and 1250300 us give the second a delta of 250300, shown in text as +250.300
    // ms. Channel counts from 0 and must be below kBitCount.
    int64_t& last = LastEdgeUs[port][e.Channel];
    if (last != kNoDelta) delta = e.Time.MonoUs - last;
    last = e.Time.MonoUs;
    ++EdgeCount;
    ++PortEdges[port];
  }
  switch (Format) {
    case RecordFormat::Text: return Text(port, e, delta);
    case RecordFormat::Csv: return Csv(port, e, delta);
    case RecordFormat::Jsonl: return Jsonl(port, e, delta);
    case RecordFormat::Vcd: return Vcd(port, e);
  }
  return "";
}

std::string RecordWriter::Text(int port, const Event& e, int64_t deltaUs) const {
  std::string line = TimeField(e.Time, true) + "  " + Pad(Ports[port], PortWidth) + "  ";
  if (e.Kind == EventKind::Edge) {
    line += Pad("in" + std::to_string(e.Channel + 1), 6) + (e.Level ? "1" : "0") + "  " +
            (deltaUs == kNoDelta ? std::string("first") : '+' + Millis(deltaUs) + " ms");
  } else {
    // While the line is normal the row ends with the levels of all inputs, traced or not;
    // otherwise with the reason.
    line += Pad("line", 6) + Pad(StateKeyword(e.State), 7);
    if (e.State == LineState::Normal) {
      line += Bits(e.Bits);
    } else {
      line += ReasonKeyword(e);
    }
  }
  return line + "\n";
}

std::string RecordWriter::Csv(int port, const Event& e, int64_t deltaUs) const {
  std::string row = CsvField(TimeField(e.Time, false)) + "," + CsvField(Ports[port]) + "," +
                    KindKeyword(e.Kind) + ",";
  if (e.Kind == EventKind::Edge) {
    row += std::to_string(e.Channel + 1) + "," + (e.Level ? "1" : "0") + "," +
           (deltaUs == kNoDelta ? "" : Micros(deltaUs)) + ",,,";
  } else {
    row += ",,," + std::string(StateKeyword(e.State)) + "," + ReasonKeyword(e) + ",";
  }
  // The last comma opens an empty outputs field, keeping the row as wide as the header.
  return row + Bits(e.Bits) + (Traces.Outputs != 0 ? "," : "") + kCrLf;
}

std::string RecordWriter::Jsonl(int port, const Event& e, int64_t deltaUs) const {
  JsonObject o;
  if (Times == TimeStyle::Iso) {
    o.Add(StampKey(Times), TimeField(e.Time, false));
  } else {
    // Added without quotes, so the stamp must be a JSON number in these styles.
    o.AddRaw(StampKey(Times), TimeField(e.Time, false));
  }
  o.Add("port", Ports[port]).Add("event", KindKeyword(e.Kind));
  if (e.Kind == EventKind::Edge) {
    // Level goes in as an int: a bool would pick the other overload and print true or false.
    o.Add("channel", int{e.Channel} + 1).Add("level", e.Level ? 1 : 0);
    if (deltaUs == kNoDelta) {
      o.AddNull("delta_us");
    } else {
      o.Add("delta_us", deltaUs);
    }
  } else {
    o.Add("state", StateKeyword(e.State));
    if (e.State == LineState::Normal) {
      o.AddNull("reason");
    } else {
      o.Add("reason", ReasonKeyword(e));
    }
  }
  o.Add("inputs", Bits(e.Bits));
  return o.Text() + "\n";
}

std::string RecordWriter::Vcd(int port, const Event& e) {
  std::string& values = VcdValues[port];
  std::string changes;
  const auto set = [&](int var, char value) {
    if (values[var] == value) return;
    values[var] = value;
    changes += value + VcdId(port, var) + "\n";
  };
  if (e.Kind == EventKind::Edge) {
    set(e.Channel, e.Level ? '1' : '0');
  } else if (e.Kind == EventKind::Output) {
    for (int c = 0; c < kBitCount; ++c) {
      if (Traced(Traces.Outputs, c)) set(kVcdFirstOutputVar + c, e.Bits[c]);
    }
  } else if (e.State == LineState::Normal) {
    // A normal line event carries all input levels, so traced inputs that differ from the dump are
    // corrected here without an edge. When the line goes down only its own variable changes and
    // the inputs keep their last values.
    for (int v = 0; v < kBitCount; ++v) {
      if (Traced(Traces.Inputs, v)) set(v, e.Bits[v]);
    }
    set(kVcdLineVar, '1');
  } else {
    set(kVcdLineVar, '0');
  }
  // Leaves before VcdTime is touched, so an event without a change adds no stamp.
  if (changes.empty()) return "";
  // Times only go forward in a dump; events of one moment share one stamp.
  const int64_t t = std::max<int64_t>(e.Time.MonoUs - Start.MonoUs, VcdTime);
  std::string out;
  // With a start of 5000000 us, a change at 5001500 writes #1500. If the next event is timed
  // 5001400, it is moved up to 1500 and gets no second stamp.
  if (t != VcdTime) out = '#' + Micros(t) + '\n';
  VcdTime = t;
  return out + changes;
}

bool RecordWriter::Written(int var) const {
  if (var == kVcdLineVar) return true;
  if (var < kVcdLineVar) return Traced(Traces.Inputs, var);
  return Traced(Traces.Outputs, var - kVcdFirstOutputVar);
}

// With eight inputs, variable 7 is in8, 8 is the line and 9 is out1.
std::string RecordWriter::VarName(int var) const {
  if (var == kVcdLineVar) return "line";
  if (var < kVcdLineVar) return "in" + std::to_string(var + 1);
  return "out" + std::to_string(var - kVcdFirstOutputVar + 1);
}

std::string RecordWriter::Outputs(int port, const Event& e) {
  if (Traces.Outputs == 0) return "";
  if (Format == RecordFormat::Vcd) return Vcd(port, e);
  std::string out;
  for (int c = 0; c < kBitCount; ++c) {
    if (!Traced(Traces.Outputs, c)) continue;
    // One event can give several rows with the same time: going from 00000000 to 10100000 with all
    // outputs traced gives out1 and out3.
    if (OutputsKnown[port] && LastOutputs[port][c] == e.Bits[c]) continue;
    int64_t& last = LastOutputUs[port][c];
    const int64_t delta = last == kNoDelta ? kNoDelta : e.Time.MonoUs - last;
    last = e.Time.MonoUs;
    out += OutputRow(port, e, c, delta);
  }
  OutputsKnown[port] = true;
  LastOutputs[port] = e.Bits;
  return out;
}

std::string RecordWriter::OutputRow(int port, const Event& e, int channel, int64_t deltaUs) const {
  const bool level = e.Bits[channel] == kBitOn;
  switch (Format) {
    case RecordFormat::Text:
      return TimeField(e.Time, true) + "  " + Pad(Ports[port], PortWidth) + "  " +
             Pad("out" + std::to_string(channel + 1), 6) + (level ? "1" : "0") + "  " +
             (deltaUs == kNoDelta ? std::string("first") : '+' + Millis(deltaUs) + " ms") + "  " +
             SourceKeyword(e.Source) + "\n";
    case RecordFormat::Csv:
      // The source goes in the reason column; state and inputs stay empty, and the output bits
      // fill the tenth column.
      return CsvField(TimeField(e.Time, false)) + "," + CsvField(Ports[port]) + ",output," +
             std::to_string(channel + 1) + "," + (level ? "1" : "0") + "," +
             (deltaUs == kNoDelta ? "" : Micros(deltaUs)) + ",," + SourceKeyword(e.Source) + ",," +
             Bits(e.Bits) + kCrLf;
    case RecordFormat::Jsonl: {
      JsonObject o;
      if (Times == TimeStyle::Iso) {
        o.Add(StampKey(Times), TimeField(e.Time, false));
      } else {
        o.AddRaw(StampKey(Times), TimeField(e.Time, false));
      }
      o.Add("port", Ports[port]).Add("event", "output");
      o.Add("channel", channel + 1).Add("level", level ? 1 : 0);
      if (deltaUs == kNoDelta) {
        o.AddNull("delta_us");
      } else {
        o.Add("delta_us", deltaUs);
      }
      o.Add("source", SourceKeyword(e.Source)).Add("outputs", Bits(e.Bits));
      return o.Text() + "\n";
    }
    case RecordFormat::Vcd: break;
  }
  return "";
}

// A closing stamp lets a viewer show the last values up to the end: a last change at 1500 and an
// end at 9000 give #9000. An end no later than the last stamp adds nothing.
std::string RecordWriter::Finish(const EventTime& at) {
  if (Format != RecordFormat::Vcd) return "";
  const int64_t t = at.MonoUs - Start.MonoUs;
  if (t <= VcdTime) return "";
  VcdTime = t;
  return '#' + Micros(t) + '\n';
}

}  // namespace trelk
