#pragma once
// Which device COM n is, without ever reaching the wrong one:
// - <dir>/COM<n> (a udev alias, or a node made by hand) whenever that name
//   exists and leads to something;
// - a COM<n> alias that dangles, or that was seen at any time during this
//   run and is gone now, names no device (AliasGone): its unit is unplugged,
//   and the built-in port of the same number is somebody else's line;
// - only when no COM<n> alias was ever seen in this run, <dir>/ttyS<n-1>,
//   and only when a UART really answers there (NoUart otherwise);
// with <dir> the serial device directory.

#include <climits>
#include <cstdint>

#include "OpenFailure.h"

namespace trelk {

// Directory in which COM<n> aliases and ttyS<n-1> devices are looked up.
// Process-wide; "/dev" unless changed (tests use a directory of their own).
// Changing it forgets which aliases were seen. Set it before links start.
void SetSerialDeviceDir(const char* dir);
const char* SerialDeviceDir();

struct PortResolution {
  char Device[PATH_MAX] = {};  // the path COM n resolves to now; "" when it names nothing
  bool Present = false;        // a device is there now and may be opened
  FailureCause Problem = FailureCause::None;  // why not, when Present is false
};

// Works out COM n without opening it and without changing anything on the
// line. Safe from any thread; notes the aliases it sees.
PortResolution ResolvePort(int32_t portNo);

}  // namespace trelk
