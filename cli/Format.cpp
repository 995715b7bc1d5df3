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

std::string FormatTime(const std::tm& local, int ms, long utcOffsetS, bool json) {
  char date[32];
  std::strftime(date, sizeof date, json ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &local);
  char out[64];
  if (!json) {
    std::snprintf(out, sizeof out, "%s.%03d", date, ms);
    return out;
  }
  const long offsetMin = std::labs(utcOffsetS) / 60;
  std::snprintf(out, sizeof out, "%s.%03d%c%02ld:%02ld", date, ms, utcOffsetS < 0 ? '-' : '+',
                offsetMin / 60, offsetMin % 60);
  return out;
}

std::string StampText(TimeStyle style, const EventTime& at, const EventTime& start,
                      bool withOffset, IsoTimeFn isoTime) {
  char out[48];
  switch (style) {
    case TimeStyle::Iso:
      return isoTime(at.WallUs, withOffset);
    case TimeStyle::Epoch:
      std::snprintf(out, sizeof out, "%" PRId64, at.WallUs);
      return out;
    case TimeStyle::Relative:
      return SecondsText(at.MonoUs - start.MonoUs, 6);
  }
  return "";
}

const char* StampKey(TimeStyle style) {
  switch (style) {
    case TimeStyle::Iso: return "time";
    case TimeStyle::Epoch: return "time_us";
    case TimeStyle::Relative: return "time_s";
  }
  return "time";
}

std::string SecondsText(int64_t us, int decimals) {
  const int64_t whole = us < 0 ? -us : us;
  int64_t cut = 1;
  for (int d = decimals; d < 6; ++d) cut *= 10;
  char out[48];
  std::snprintf(out, sizeof out, "%s%" PRId64 ".%0*" PRId64, us < 0 ? "-" : "",
                whole / 1'000'000, decimals, whole % 1'000'000 / cut);
  return out;
}

std::string UtcSeconds(int64_t wallUs) {
  // Days to a civil date (proleptic Gregorian), without the C library's
  // time zone or its platform variants.
  int64_t seconds = wallUs / 1'000'000;
  int64_t days = seconds / 86'400;
  int64_t rest = seconds % 86'400;
  if (rest < 0) {
    rest += 86'400;
    --days;
  }
  days += 719'468;
  const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const int64_t doe = days - era * 146'097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char out[96];
  std::snprintf(out, sizeof out, "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRId64
                ":%02" PRId64 ":%02" PRId64,
                year, month, day, rest / 3600, rest / 60 % 60, rest % 60);
  return out;
}

std::string WatchOutput(bool json, const WatchRecord& record) {
  const char* line = record.Down ? "down" : "normal";
  if (json) {
    JsonObject o;
    if (std::string(record.TimeKey) == "time") {
      o.Add("time", record.Time);
    } else {
      o.AddRaw(record.TimeKey, record.Time);
    }
    o.Add("event", EventName(record.Event)).Add("line", line);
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
  if (row.Output == 0) {
    object.AddNull("off_seen");
  } else {
    object.Add("off_seen", row.OffSeen);
  }
  object.Add("verdict", row.Pass ? "PASS" : "FAIL").Add("note", row.Note);
}

std::string SelftestResult(bool json, const std::vector<SelftestRow>& rows, bool pass,
                           const std::string& ending) {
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
  result.Add("result", pass ? "PASS" : "FAIL").AddRaw("rows", JsonArray(items));
  if (ending.empty()) {
    result.AddNull("ended");
  } else {
    result.Add("ended", ending);
  }
  return result.Text() + "\n";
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
