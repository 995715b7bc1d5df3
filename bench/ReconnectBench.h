#pragma once
// How soon the link is back to normal when its unit's device comes back:
// after an unplug of an open port, and on a port that failed at the start
// because nothing was there. The unit plays udev: its alias goes on unplug
// and is made again, to a new pseudo-terminal, on plug.

#include <string>
#include <vector>

#include "Rows.h"

namespace trelk::bench {

enum class ReconnectCase {
  AfterUnplug,   // open, unplugged (hang-up, alias removed), plugged in again
  LateArrival,   // nothing at COM n when the link started, the unit appears
  ServerRestart, // COM n on ser2net (RFC 2217, loopback): the server killed and started again
};

struct ReconnectRun {
  // One sample per return of the device, ms from the call that plugs the
  // unit in (a new pty, the alias made) ...
  std::vector<double> OpenMs;    // ... to the all-off line at the unit
  std::vector<double> NormalMs;  // ... to the unit's first line accepted:
                                 // open, not down, GetDi shows it
  std::string Error;
};

ReconnectRun MeasureReconnect(ReconnectCase which, int returns);

// CPU of the link's thread on a COM n on ser2net (loopback), in % of one
// core over `seconds` each: connected to a unit that sends a line every
// 200 ms, and while the server is down (the link tries again on its own).
struct NetCpuRun {
  double ConnectedPercent = 0;
  double ConnectedWakeUps = 0;  // the link thread's wake-ups a line of the unit
  double DownPercent = 0;
  // The same unit on the pseudo-terminal itself, without the server.
  double PtyPercent = 0;
  double PtyWakeUps = 0;
  std::string Error;
};
NetCpuRun MeasureNetCpu(int seconds);

Rows ReconnectRows(ReconnectCase which, const Plan& plan, int returns);
Rows NetworkCpuRows(const Plan& plan, int windowSeconds);

}  // namespace trelk::bench
