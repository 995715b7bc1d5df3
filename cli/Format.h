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

namespace trelk::cli {

class JsonObject;

// ---- get / set
std::string GetOutput(bool json, const std::string& port, const std::string& device,
                      const std::string& inputs);
// Text: nothing (silent on success, for scripts); JSON: what was sent.
std::string SetOutput(bool json, const std::string& port, const std::string& device,
                      const std::string& outputs);

// ---- times of watch and record
// Local ISO 8601 time of an instant in µs since the epoch: "2026-12-15
// 10:00:29.181" (text) or "2026-12-15T10:00:29.181+09:00" (files, JSON).
using IsoTimeFn = std::string (*)(int64_t wallUs, bool withOffset);
// The time of `at` in a style: ISO 8601, µs since the epoch ("1765792829181123"),
// or seconds since `start` with µs ("12.000350").
std::string StampText(TimeStyle style, const EventTime& at, const EventTime& start,
                      bool withOffset, IsoTimeFn isoTime);
// The name of the time's field: "time" (a string), "time_us" or "time_s"
// (numbers).
const char* StampKey(TimeStyle style);
// Seconds with `decimals` (1 to 6) places from µs, cut not rounded:
// "12.000350" (6), "-0.250" (3).
std::string SecondsText(int64_t us, int decimals);
// "2026-12-15T06:00:00": UTC to the second, as JUnit's timestamp takes it.
std::string UtcSeconds(int64_t wallUs);

// ---- watch
enum class WatchEvent { First, Inputs, Down, Normal };
struct WatchRecord {
  std::string Time;  // from FormatTime or StampText
  WatchEvent Event = WatchEvent::First;
  bool Down = false;
  std::string Inputs;  // "" while no valid line came yet
  const char* TimeKey = "time";  // StampKey: Time is a JSON number unless "time"
};
// "2026-12-15 09:50:01.234" (text) or "2026-12-15T09:50:01.234+09:00" (JSON)
// from a local broken-down time, its milliseconds and its offset from UTC.
std::string FormatTime(const std::tm& local, int ms, long utcOffsetS, bool json);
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
};
std::string SelftestHeader();  // text only
// A row's fields into a JSON object: the result line's rows and the report's
// cases are the same fields.
void AddSelftestRow(JsonObject& object, const SelftestRow& row);
std::string SelftestRowText(const SelftestRow& row);
// The final line (text) or the whole object (JSON). `ending` says why a run
// stopped early ("" when it ran to its end).
std::string SelftestResult(bool json, const std::vector<SelftestRow>& rows, bool pass,
                           const std::string& ending);

// ---- failures
// JSON for a port that failed; text goes to standard error elsewhere.
std::string FailureJson(const std::string& port, const OpenFailure& failure,
                        const std::string& message);
std::string NoLineJson(const std::string& port, const std::string& device, int waitedMs);

}  // namespace trelk::cli
