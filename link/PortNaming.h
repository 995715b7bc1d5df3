#pragma once
// Which device COM n is, without ever reaching the wrong one:
// - <dir>/COM<n> (a udev alias, or a node made by hand) whenever that name
//   exists and leads to something;
// - a COM<n> that a udev rule of the machine makes (SYMLINK+="COM<n>" in
//   the rules directories) names its adapter only: while the alias is
//   missing or dangles, COM n names no device (AliasGone). The same for an
//   alias that dangles, or that was seen during this run and is gone now
//   (a link made by hand). The built-in port of the same number is
//   somebody else's line;
// - only when no rule makes COM<n> and no such alias was seen in this run,
//   <dir>/ttyS<n-1>, and only when a UART really answers there (NoUart
//   otherwise);
// with <dir> the serial device directory. So the window and trelk-io, a
// program started before the unit was plugged in or after, agree. A COM n
// that the ports file maps to a network address (net/PortsFile.h) is that
// address instead.

#include <climits>
#include <cstdint>

#include "OpenFailure.h"

namespace trelk {

// Directory in which COM<n> aliases and ttyS<n-1> devices are looked up.
// Process-wide; "/dev" unless changed (tests use a directory of their own).
// Changing it forgets which aliases were seen. Set it before links start.
void SetSerialDeviceDir(const char* dir);
const char* SerialDeviceDir();

// The udev rules directories that say which COM<n> aliases the machine
// makes (colon-separated, udev's order). Unless set: the system's rules
// directories while the device directory is /dev, none for another one (a
// test's or the demo's private directory is no udev's). nullptr goes back
// to that. Set it before links start.
void SetUdevRulesDirs(const char* dirs);

struct PortResolution {
  char Device[PATH_MAX] = {};  // the path COM n resolves to now; "" when it names nothing
  bool Present = false;        // a device is there now and may be opened
  FailureCause Problem = FailureCause::None;  // why not, when Present is false
  char Rule[PATH_MAX] = {};  // the udev rules file that makes the COM<n> alias; "" none
};

// Works out COM n without opening it and without changing anything on the
// line. Safe from any thread; notes the aliases it sees.
PortResolution ResolvePort(int32_t portNo);
// The part of ResolvePort that is the same on every platform: a COM n of the
// ports file resolves to its network address, whatever the devices say (the
// open tells whether it answers). False, `r` untouched, for any other COM n.
bool ResolveNetworkPort(int32_t portNo, PortResolution& r);

}  // namespace trelk
