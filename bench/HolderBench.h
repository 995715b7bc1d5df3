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

// The link while a lock file refuses its port: a zombie's lock (the port
// held by a plain open meanwhile), another user's lock it cannot read (the
// link as nobody), a FIFO under the lock's name. Its CPU over `seconds`
// each, and how long an open refused by the FIFO takes.
struct RefusedRun {
  double ZombiePercent = -1;
  double UnreadablePercent = -1;
  double FifoPercent = -1;
  double FifoOpenMaxMs = -1;  // the slowest of the refused opens
  std::string Error;
};

RefusedRun MeasureRefused(int seconds, int opens);

Rows RefusedRows(const Plan& plan, int seconds);

}  // namespace trelk::bench
