#pragma once
// The local wall-clock time of a watch line, to the millisecond, with its
// offset from UTC. The platform part lives in its own file
// (posix/WallClock.cpp, win32/WallClock.cpp).

#include <cstdint>
#include <string>

namespace trelk {

// Now, as FormatTime writes it (ISO 8601 with the offset for JSON).
std::string WallClockNow(bool json);
// The same for an instant in microseconds since the Unix epoch.
std::string WallClockAt(int64_t wallUs, bool json);

}  // namespace trelk
