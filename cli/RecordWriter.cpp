/*
 * Turns events into record text in the one format fixed at construction; the caller does the
 * output. Header gives what precedes the events, Write the text of one event, Finish the end of
 * the dump's time span. Write first works out an edge's delta and counts it, then hands the event
 * to its format's method. Only the dump keeps further state: VcdValues and VcdTime start as Header
 * states them, all 'x' at #0, so Header's text has to come before anything Write returns.
 */
#include "RecordWriter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "Json.h"

namespace trelk::cli {

namespace {

// Ends CSV rows only; the other formats end their lines with a bare LF.
constexpr char kCrLf[] = "\r\n";
// Variables per port in the dump: the eight inputs, then the line.
constexpr int kVcdVars = kBitCount + 1;
// Inputs take variables 0 to 7, so an edge's channel is its variable number as it stands.
constexpr int kVcdLineVar = kBitCount;
// Identifier codes are printable ASCII from '!' on.
constexpr int kVcdIdFirst = 33;
// Codes run from 33 to 126, '!' to '~'.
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
  std::snprintf(out, sizeof out, "%" PRId64 ".%03" PRId64, us / 1000, us % 1000);
  return out;
}

// Longer text comes back whole, never cut; the test also keeps the unsigned subtraction from
// wrapping.
std::string Pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string VcdName(const std::string& label) {
  std::string name;
  for (char c : label) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Works byte by byte, so a multibyte character gives several underscores. Two labels may end
    // up with one name; the codes from VcdId still tell their variables apart.
    name += plain ? c : '_';
  }
  return name.empty() ? "_" : name;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside the field is doubled: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

RecordWriter::RecordWriter(RecordFormat format, TimeStyle times, std::vector<std::string> ports,
                           EventTime start, std::string version, IsoTimeFn isoTime)
    : Format(format),
      Times(times),
      Ports(std::move(ports)),
      Start(start),
      Version(std::move(version)),
      IsoTime(isoTime) {
  std::array<int64_t, kBitCount> none;
  none.fill(kNoDelta);
  // The parameter was moved from above, so the body has to read the member Ports.
  LastEdgeUs.assign(Ports.size(), none);
  PortEdges.assign(Ports.size(), 0);
  for (const std::string& label : Ports) PortWidth = std::max(PortWidth, label.size());
  VcdValues.assign(Ports.size(), std::string(kVcdVars, 'x'));
}

std::string RecordWriter::TimeField(const EventTime& at, bool text) const {
  // The flag is inverted on the way: Text passes true, so StampText gets false; Csv and Jsonl the
  // other way round.
  return StampText(Times, at, Start, !text, IsoTime);
}

std::string RecordWriter::VcdId(int port, int var) const {
  // Numbers the variables through all ports, then writes that number in base 94, lowest digit
  // first. Port 0's in1 is 0, "!"; port 10's in5 is 10 * 9 + 4 = 94, digits 0 and 1, so '!'
  // followed by '"'. Different numbers give different codes.
  int n = port * kVcdVars + var;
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
      return StampKey(Times) + std::string(",port,event,channel,level,delta_us,state,reason,inputs") +
             kCrLf;
    case RecordFormat::Vcd:
      break;
  }
  std::string h;
  h += "$date\n  " + IsoTime(Start.WallUs, true) + "\n$end\n";
  h += "$version\n  trelk-io " + Version + "\n$end\n";
  h += "$comment\n  in1..in8: the unit's inputs; line: 1 normal, 0 down or failed\n$end\n";
  h += "$timescale 1 us $end\n";
  for (size_t p = 0; p < Ports.size(); ++p) {
    h += "$scope module " + VcdName(Ports[p]) + " $end\n";
    // With several ports each name carries its port, for readers that drop
    // the scope.
    const std::string prefix = Ports.size() > 1 ? VcdName(Ports[p]) + "_" : "";
    for (int v = 0; v < kVcdVars; ++v) {
      const std::string name = v == kVcdLineVar ? "line" : "in" + std::to_string(v + 1);
      h += "$var wire 1 " + VcdId(static_cast<int>(p), v) + " " + prefix + name + " $end\n";
    }
    h += "$upscope $end\n";
  }
  h += "$enddefinitions $end\n#0\n$dumpvars\n";
  for (size_t p = 0; p < Ports.size(); ++p) {
    // Matches the 'x' values set in the constructor: nothing is known until a port's first event.
    for (int v = 0; v < kVcdVars; ++v) h += 'x' + VcdId(static_cast<int>(p), v) + '\n';
  }
  return h + "$end\n";
}

std::string RecordWriter::Write(int port, const Event& e) {
  // The format methods index by port without a test of their own, so this one has to come first.
  if (port < 0 || port >= static_cast<int>(Ports.size())) return "";
  if (e.Kind == EventKind::Output) return "";
  int64_t delta = kNoDelta;
  if (e.Kind == EventKind::Edge) {
    // Channel counts from 0 and must stay below kBitCount. The first edge of a channel has no
    // predecessor and keeps kNoDelta; edges at 1000 and 2500 us give the second a delta of 1500.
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
    // Channel 2 going on 12345 us after its last edge reads "in3   1  +12.345 ms".
    line += Pad("in" + std::to_string(e.Channel + 1), 6) + (e.Level ? "1" : "0") + "  " +
            (deltaUs == kNoDelta ? std::string("first") : '+' + Millis(deltaUs) + " ms");
  } else {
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
    // Both branches fill the header's nine columns: an edge leaves state and reason empty, a line
    // change leaves channel, level and delta_us empty.
    row += std::to_string(e.Channel + 1) + "," + (e.Level ? "1" : "0") + "," +
           (deltaUs == kNoDelta ? "" : Micros(deltaUs)) + ",,,";
  } else {
    row += ",,," + std::string(StateKeyword(e.State)) + "," + ReasonKeyword(e) + ",";
  }
  return row + Bits(e.Bits) + kCrLf;
}

std::string RecordWriter::Jsonl(int port, const Event& e, int64_t deltaUs) const {
  JsonObject o;
  // ISO times are added as a JSON string, the other styles raw, as numbers.
  if (Times == TimeStyle::Iso) {
    o.Add(StampKey(Times), TimeField(e.Time, false));
  } else {
    o.AddRaw(StampKey(Times), TimeField(e.Time, false));
  }
  o.Add("port", Ports[port]).Add("event", KindKeyword(e.Kind));
  if (e.Kind == EventKind::Edge) {
    o.Add("channel", int{e.Channel} + 1).Add("level", e.Level ? 1 : 0);
    if (deltaUs == kNoDelta) {
      // Null marks a first edge, which keeps it apart from a real delta of 0.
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
    // A value the dump already shows is not written again; the initial 'x' lets the first known
    // value through.
    if (values[var] == value) return;
    values[var] = value;
    changes += value + VcdId(port, var) + "\n";
  };
  if (e.Kind == EventKind::Edge) {
    set(e.Channel, e.Level ? '1' : '0');
  } else if (e.State == LineState::Normal) {
    // A return to normal brings all inputs up to date. When the line goes down only its own
    // variable changes, and the inputs keep their last values.
    for (int v = 0; v < kBitCount; ++v) set(v, e.Bits[v]);
    set(kVcdLineVar, '1');
  } else {
    set(kVcdLineVar, '0');
  }
  // Leaves VcdTime alone, so no time stamp appears without a change under it.
  if (changes.empty()) return "";
  // Times only go forward in a dump; events of one moment share one stamp.
  const int64_t t = std::max<int64_t>(e.Time.MonoUs - Start.MonoUs, VcdTime);
  std::string out;
  // With VcdTime at 500, an event at 480 is raised to 500 and its changes join the stamp already
  // written.
  if (t != VcdTime) out = '#' + Micros(t) + '\n';
  VcdTime = t;
  return out + changes;
}

std::string RecordWriter::Finish(const EventTime& at) {
  if (Format != RecordFormat::Vcd) return "";
  const int64_t t = at.MonoUs - Start.MonoUs;
  // No stamp is repeated when the last change came at this moment or later.
  if (t <= VcdTime) return "";
  VcdTime = t;
  return '#' + Micros(t) + '\n';
}

}  // namespace trelk::cli
