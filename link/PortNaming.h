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
// with <dir> the serial device directory (DeviceDir.h). So the window and trelk-io, a
// program started before the unit was plugged in or after, agree. A COM n
// that the ports file maps to a network address (net/PortsFile.h) is that
// address instead, and one a refused ports file names is nothing at all:
// never the other file's line or a local device.

#include <cstdint>
#include <string>

#include "DeviceDir.h"
#include "PortResolution.h"

namespace trelk {

// Works out COM n without opening it and without changing anything on the
// line. Safe from any thread; notes the aliases it sees.
PortResolution ResolvePort(int32_t portNo);
// A device named by the operator (trelk-io --device): a path of this
// machine, or a network address when written as one (rfc2217://, tcp://).
PortResolution ResolveDevice(const char* text);
// What the resolution names, for the operator: the device's path or the
// server's address; "" when it names nothing.
std::string ResolvedName(const PortResolution& where);
// The part of ResolvePort each platform's file does (posix/PortNaming.cpp,
// win32/PortNaming.cpp): the device of this machine COM n is, for a COM n
// the ports files say nothing of.
PortResolution ResolveLocalPort(int32_t portNo);

}  // namespace trelk
