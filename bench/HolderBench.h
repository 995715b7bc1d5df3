#pragma once
// What the exclusive open's look-up of other holders costs: the scan of
// every process's descriptors for the device, alone and inside a whole open
// and close of a free port, with the machine as it is and with a crowd of
// extra sleeping processes, each holding a few descriptors.

#include <string>

#include "Rows.h"

namespace trelk::bench {

struct HolderFigures {
  int Processes = 0;          // processes in /proc during the measurement
  double LookupUs = -1;       // FindHolder of a device nobody holds, median per call
  double LookupCpuUs = -1;    // the same in CPU time of the calling thread
  double OpenCloseUs = -1;    // CCRsCom::Open + Close of a free COM port, median per pair
};

struct HolderRun {
  HolderFigures Alone;  // the machine as it is
  HolderFigures Crowd;  // with the extra processes
  std::string Error;
};

HolderRun MeasureHolders(int extraProcesses, int lookups, int opens);

Rows HolderRows(const Plan& plan, int crowdSize);

}  // namespace trelk::bench
