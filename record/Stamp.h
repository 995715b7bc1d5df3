#pragma once
// How the record's files and trelk-io's lines write a time: ISO 8601 with
// milliseconds and the offset from UTC, microseconds since the epoch, or
// seconds since a start. Pure: the local time zone comes in as a function.

#include <cstdint>
#include <ctime>
#include <string>

#include "Event.h"

namespace trelk {

// ISO 8601 with milliseconds (local, with the offset from UTC), microseconds
// since the Unix epoch, or seconds since the start.
enum class TimeStyle { Iso, Epoch, Relative };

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

// "2026-12-15 09:50:01.234" (text) or "2026-12-15T09:50:01.234+09:00" (JSON)
// from a local broken-down time, its milliseconds and its offset from UTC.
std::string FormatTime(const std::tm& local, int ms, long utcOffsetS, bool json);

// Seconds with `decimals` (1 to 6) places from µs, cut not rounded:
// "12.000350" (6), "-0.250" (3).
std::string SecondsText(int64_t us, int decimals);
// "2026-12-15T06:00:00": UTC to the second, as JUnit's timestamp takes it.
std::string UtcSeconds(int64_t wallUs);

}  // namespace trelk
