#pragma once
// Which device COM n is. COM n is <dir>/COM<n> (a udev alias) when that name
// exists, otherwise <dir>/ttyS<n-1>, with <dir> the serial device directory.

#include <climits>
#include <cstdint>

#include "OpenFailure.h"

namespace trelk {

struct PortResolution {
  char Device[PATH_MAX] = {};  // the path COM n resolves to now; "" when it names nothing
  bool Present = false;        // a device is there now and may be opened
  FailureCause Problem = FailureCause::None;  // why not, when Present is false
};

// Works out COM n without opening it for I/O and without changing anything
// on the line.
PortResolution ResolvePort(int32_t portNo);

}  // namespace trelk
