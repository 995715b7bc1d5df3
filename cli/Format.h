#pragma once
// What trelk-io prints, as text or JSON. Pure: the commands gather the facts,
// these turn them into lines (each ends in '\n').

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "Event.h"
#include "OpenFailure.h"
#include "Options.h"
#include "Stamp.h"

namespace trelk {
class JsonObject;
}  // namespace trelk

namespace trelk::cli {

// ---- get / set
std::string GetOutput(bool json, const std::string& port, const std::string& device,
                      const std::string& inputs);
// Text: nothing (silent on success, for scripts); JSON: what was sent.
std::string SetOutput(bool json, const std::string& port, const std::string& device,
                      const std::string& outputs);

// ---- times of watch and record

// ---- watch
enum class WatchEvent { First, Inputs, Down, Normal };
struct WatchRecord {
  std::string Time;  // from FormatTime or StampText
  WatchEvent Event = WatchEvent::First;
  bool Down = false;
  std::string Inputs;  // "" while no valid line came yet
  const char* TimeKey = "time";  // StampKey: Time is a JSON number unless "time"
  std::string Port{};  // JSON: a "port" key first when set (several units)
};
std::string WatchOutput(bool json, const WatchRecord& record);

// ---- selftest
struct SelftestRow {
  int Output = 0;  // 0: the all-off row
  int Input = 0;
  std::string Expected;
  std::string Seen;
  std::string OffSeen;  // with the output off again ("" for the all-off row)
  bool Pass = false;
  std::string Note;  // what differed, channels named
  // From the line that began the row to its last judged line: the time a
  // report gives the row's test case.
  int64_t DurationMs = 0;
};
std::string SelftestHeader();  // text only
// A row's fields into a JSON object: the result line's rows and the report's
// cases are the same fields.
void AddSelftestRow(JsonObject& object, const SelftestRow& row);
std::string SelftestRowText(const SelftestRow& row);
// The final line (text) or the whole object (JSON). `ending` says why a run
// stopped early ("" when it ran to its end).
// port: JSON gets a "port" key first when it is set (several units).
std::string SelftestResult(bool json, const std::vector<SelftestRow>& rows, bool pass,
                           const std::string& ending, const std::string& port = "");

// ---- several units at once
// "COM1   ": the port padded to `width`, then two spaces: what leads each
// text line of one unit among several.
std::string PortColumn(const std::string& port, size_t width);
// text with `column` before each of its lines.
std::string Prefixed(const std::string& column, const std::string& text);

// ---- failures
// JSON for a port that failed; text goes to standard error elsewhere.
std::string FailureJson(const std::string& port, const OpenFailure& failure,
                        const std::string& message);
std::string NoLineJson(const std::string& port, const std::string& device, int waitedMs);

}  // namespace trelk::cli
