/*
 * Turns instants that are already counted in microseconds into text, with no clock or time zone
 * lookup of its own. StampText picks one of three styles: local ISO text comes from the function
 * it is handed, epoch microseconds are printed as they are, and relative time is the monotonic
 * difference passed to SecondsText. FormatTime only lays out local fields that its caller has
 * broken down, while UtcSeconds works out the calendar date by arithmetic.
 */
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
  // The sign is printed on its own, so hours and minutes come from the absolute value: -12600 s is
  // 210 min and gives "-03:30".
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
      // Uses the monotonic readings, so setting the wall clock during a record does not shift
      // relative times.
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
  // The sign is kept apart because -250000 / 1000000 is 0, which would lose the minus of "-0.250".
  const int64_t whole = us < 0 ? -us : us;
  int64_t cut = 1;
  // Three decimals make cut 1000, so a remainder of 234567 µs prints as 234.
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
  // Division truncates toward zero; second -1 must become day -1, second 86399.
  if (rest < 0) {
    rest += 86'400;
    --days;
  }
  // Counts days from 1 March of year 0, which puts the leap day last in each counted year. Day 0
  // becomes 719468: era 4, yoe 369, doy 306, mp 10, hence 1 January 1970.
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

}  // namespace trelk
