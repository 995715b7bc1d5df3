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
// address instead, and one a refused ports file names is nothing at all:
// never the other file's line or a local device.

#include <climits>
#include <cstdint>
#include <string>

#include "OpenFailure.h"
#include "net/PortAddress.h"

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

// What a port's name stands for: a device of this machine or a serial
// server on the network. Made once per open attempt; the open takes the
// backend it names and nothing reads a name again after it.
enum class PortKind : uint8_t { Local, Network };

// Room for a refused ports file's reason: its path, line and what is wrong.
constexpr size_t kPortsFileReasonSize = PATH_MAX + 512;

struct PortResolution {
  PortKind Kind = PortKind::Local;
  char Device[PATH_MAX] = {};  // Local: the path it resolves to now; "" when it names nothing
  net::PortAddress Address;    // Network: the server, parsed
  bool Present = false;        // there now and may be opened
  FailureCause Problem = FailureCause::None;  // why not, when Present is false
  char Rule[PATH_MAX] = {};  // the udev rules file that makes the COM<n> alias; "" none
  // Problem PortsFile: "<file>:<line>: <what is wrong>".
  char PortsFileReason[kPortsFileReasonSize] = {};
  // A --device written as a network address that is not one: why.
  const char* AddressError = nullptr;
};

// Works out COM n without opening it and without changing anything on the
// line. Safe from any thread; notes the aliases it sees.
PortResolution ResolvePort(int32_t portNo);
// A device named by the operator (trelk-io --device): a path of this
// machine, or a network address when written as one (rfc2217://, tcp://).
PortResolution ResolveDevice(const char* text);
// What the resolution names, for the operator: the device's path or the
// server's address; "" when it names nothing.
std::string ResolvedName(const PortResolution& where);
// The part of ResolvePort that is the same on every platform: what the
// ports files say of COM n (its network address, or the refusal of the file
// that names it). False, `r` untouched, when they say nothing of it.
bool ResolveConfiguredPort(int32_t portNo, PortResolution& r);

}  // namespace trelk
