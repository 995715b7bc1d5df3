#include <chrono>
#include <ctime>

#include "Format.h"
#include "WallClock.h"

namespace trelk::cli {

std::string WallClockNow(bool json) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_s(&local, &seconds);
  // The offset from UTC in force now, summer time included: the local
  // fields read back as if they were UTC, minus the real instant.
  std::tm asUtc = local;
  const long offset = static_cast<long>(_mkgmtime(&asUtc) - seconds);
  return FormatTime(local, ms, offset, json);
}

}  // namespace trelk::cli
