#include "Stamp.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace trelk {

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
    case TimeStyle::Relative: {
      const int64_t us = at.MonoUs - start.MonoUs;
      const int64_t whole = us < 0 ? -us : us;
      std::snprintf(out, sizeof out, "%s%" PRId64 ".%06" PRId64, us < 0 ? "-" : "",
                    whole / 1'000'000, whole % 1'000'000);
      return out;
    }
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

}  // namespace trelk
