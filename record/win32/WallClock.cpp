#include <chrono>
#include <ctime>

#include "Stamp.h"
#include "WallClock.h"

namespace trelk {

std::string WallClockAt(int64_t wallUs, bool json) {
  const std::time_t seconds = static_cast<std::time_t>(wallUs / 1'000'000);
  const int ms = static_cast<int>(wallUs / 1000 % 1000);
  std::tm local{};
  localtime_s(&local, &seconds);
  // The offset from UTC in force then, summer time included: the local
  // fields read back as if they were UTC, minus the real instant.
  std::tm asUtc = local;
  const long offset = static_cast<long>(_mkgmtime(&asUtc) - seconds);
  return FormatTime(local, ms, offset, json);
}

std::string WallClockNow(bool json) {
  using namespace std::chrono;
  return WallClockAt(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count(),
                     json);
}

}  // namespace trelk
