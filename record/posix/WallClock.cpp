/*
 * Splits an instant into whole seconds and milliseconds, has localtime_r fill the local fields,
 * and leaves the text to FormatTime.
 */
#include <time.h>

#include "Stamp.h"
#include "WallClock.h"

namespace trelk {

std::string WallClockNow(bool json) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  return FormatTime(local, static_cast<int>(now.tv_nsec / 1'000'000), local.tm_gmtoff, json);
}

std::string WallClockAt(int64_t wallUs, bool json) {
  const time_t seconds = static_cast<time_t>(wallUs / 1'000'000);
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm_gmtoff is the offset in force at that instant, summer time included.
  return FormatTime(local, static_cast<int>(wallUs / 1000 % 1000), local.tm_gmtoff, json);
}

}  // namespace trelk
