/*
 * Turns facts the commands have gathered into finished text, either plain lines or a JSON object,
 * chosen in most functions by a json flag. Nothing here writes to a stream or keeps state between
 * calls. The selftest table comes from a header and rows that share their column widths, while its
 * JSON form collects the rows into one result object. Prefixed works on text that is already
 * finished and puts a column before each of its lines.
 */
#include "Format.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "FailureText.h"
#include "Json.h"

namespace trelk::cli {

namespace {

const char* EventName(WatchEvent event) {
  switch (event) {
    case WatchEvent::First: return "first";
    case WatchEvent::Inputs: return "inputs";
    case WatchEvent::Down: return "down";
    case WatchEvent::Normal: return "normal";
  }
  return "";
}

constexpr char kNoInputs[] = "--------";
constexpr int kTextColumn = 10;  // width of the bit columns in the table

// Text that fills the width still gets one space, so neighbouring columns never run together:
// "normal" in width 7 gets one space, and eight characters in width 8 come out nine long.
std::string Pad(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string Channel(int n) { return n == 0 ? "all" : std::to_string(n); }

}  // namespace

std::string GetOutput(bool json, const std::string& port, const std::string& device,
                      const std::string& inputs) {
  if (!json) return inputs + "\n";
  return JsonObject().Add("port", port).Add("device", device).Add("inputs", inputs).Text() + "\n";
}

std::string SetOutput(bool json, const std::string& port, const std::string& device,
                      const std::string& outputs) {
  if (!json) return "";
  return JsonObject().Add("port", port).Add("device", device).Add("outputs", outputs).Text() +
         "\n";
}



std::string WatchOutput(bool json, const WatchRecord& record) {
  const char* line = record.Down ? "down" : "normal";
  if (json) {
    JsonObject o;
    if (!record.Port.empty()) o.Add("port", record.Port);
    // TimeKey is a C string, so it is wrapped to compare characters, not addresses. Under another
    // key Time goes in raw and must already be a valid JSON number.
    if (std::string(record.TimeKey) == "time") {
      o.Add("time", record.Time);
    } else {
      o.AddRaw(record.TimeKey, record.Time);
    }
    o.Add("event", EventName(record.Event)).Add("line", line);
    // Before the first valid line JSON says null, while the text form shows eight dashes to fill
    // the place of the bits.
    if (record.Inputs.empty()) {
      o.AddNull("inputs");
    } else {
      o.Add("inputs", record.Inputs);
    }
    return o.Text() + "\n";
  }
  return record.Time + "  " + Pad(EventName(record.Event), 7) + Pad(line, 7) +
         (record.Inputs.empty() ? kNoInputs : record.Inputs) + "\n";
}

std::string SelftestHeader() {
  return Pad("output", 8) + Pad("input", 7) + Pad("expected", kTextColumn) +
         Pad("seen", kTextColumn) + Pad("off", kTextColumn) + "verdict\n";
}

std::string SelftestRowText(const SelftestRow& row) {
  // The widths must match SelftestHeader: 8, 7, then three of kTextColumn. An empty reading prints
  // as "-" so that its column is not left blank.
  std::string text = Pad(Channel(row.Output), 8) + Pad(Channel(row.Input), 7) +
                     Pad(row.Expected, kTextColumn) + Pad(row.Seen.empty() ? "-" : row.Seen,
                                                          kTextColumn) +
                     Pad(row.OffSeen.empty() ? "-" : row.OffSeen, kTextColumn) +
                     (row.Pass ? "PASS" : "FAIL");
  if (!row.Note.empty()) text += "  " + row.Note;
  return text + "\n";
}

void AddSelftestRow(JsonObject& object, const SelftestRow& row) {
  if (row.Output == 0) {
    object.AddNull("output").AddNull("input");
  } else {
    object.Add("output", row.Output).Add("input", row.Input);
  }
  object.Add("expected", row.Expected).Add("seen", row.Seen);
  // The all-off row has no output to switch off again, hence null; the other rows keep their
  // string even when it is empty.
  if (row.Output == 0) {
    object.AddNull("off_seen");
  } else {
    object.Add("off_seen", row.OffSeen);
  }
  object.Add("verdict", row.Pass ? "PASS" : "FAIL").Add("note", row.Note);
}

std::string SelftestResult(bool json, const std::vector<SelftestRow>& rows, bool pass,
                           const std::string& ending, const std::string& port) {
  // The text form leaves out rows and port: a failed run with the ending "x" gives "FAIL (x)".
  if (!json) {
    std::string text = pass ? "PASS" : "FAIL";
    if (!ending.empty()) text += " (" + ending + ")";
    return text + "\n";
  }
  std::vector<std::string> items;
  for (const auto& row : rows) {
    JsonObject o;
    AddSelftestRow(o, row);
    items.push_back(o.Text());
  }
  JsonObject result;
  if (!port.empty()) result.Add("port", port);
  result.Add("result", pass ? "PASS" : "FAIL").AddRaw("rows", JsonArray(items));
  if (ending.empty()) {
    result.AddNull("ended");
  } else {
    result.Add("ended", ending);
  }
  return result.Text() + "\n";
}

std::string PortColumn(const std::string& port, size_t width) {
  // The sizes are compared before subtracting because size_t would wrap for a port longer than
  // width. "COM1" in width 5 is followed by three spaces.
  return port + std::string(port.size() < width ? width - port.size() : 0, ' ') + "  ";
}

std::string Prefixed(const std::string& column, const std::string& text) {
  if (column.empty()) return text;
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // The newline stays with its line, and a last line without one runs to the end of the text.
    // Nothing is added after a final newline, so two lines get exactly two columns.
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    out += column;
    out.append(text, start, next - start);
    start = next;
  }
  return out;
}

std::string FailureJson(const std::string& port, const OpenFailure& failure,
                        const std::string& message) {
  JsonObject o;
  o.Add("port", port).Add("error", "port").Add("cause", CauseKeyword(failure.Cause));
  o.Add("device", std::string(failure.Device)).Add("errno", failure.Errno);
  if (failure.HolderPid > 0) {
    o.AddRaw("holder", JsonObject()
                           .Add("pid", int64_t{failure.HolderPid})
                           .Add("command", std::string(failure.HolderCommand))
                           .Text());
  } else {
    o.AddNull("holder");
  }
  o.Add("message", message);
  return o.Text() + "\n";
}

std::string NoLineJson(const std::string& port, const std::string& device, int waitedMs) {
  return JsonObject()
             .Add("port", port)
             .Add("device", device)
             .Add("error", "no-line")
             .Add("waited_ms", waitedMs)
             .Text() +
         "\n";
}

}  // namespace trelk::cli
