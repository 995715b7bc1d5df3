#pragma once
// A command run on several units at once: one thread per unit, each with its
// own port and its own waker, all ended by the same Ctrl-C. Their lines share
// standard output whole (Emit), each led by its port. With one unit the
// command runs in the calling thread and prints exactly what it printed
// before several units existed.

#include <functional>
#include <string>
#include <vector>

#include "Options.h"
#include "UnitPort.h"
#include "Waker.h"

namespace trelk::cli {

struct UnitRun {
  PortTarget Target;
  std::string Label;      // "COM3" or the path given
  size_t Index = 0;       // its place among the units, in the order named
  bool Several = false;   // more than one unit: every line names its port
  std::string Column;     // what leads each of its text lines; "" for one unit

  // Text with the unit's column before each line; JSON as it is (its
  // objects name the port themselves).
  std::string Lines(bool json, const std::string& text) const;
};

// The units the options name, each with its column padded to the widest
// label, so that the units' lines line up.
std::vector<UnitRun> UnitRuns(const CliOptions& options);

// The whole command's exit code from two units' codes: the higher one. The
// table runs from done (0) through a failed check (1), a failed port (2),
// no line (3) and bad usage (64) to an output that could not be written
// (74), so a script sees the worst thing that happened to any unit.
int WorstExit(int a, int b);

using UnitBody = std::function<int(const UnitRun& unit, Waker& waker)>;
// Runs body for every unit at once and returns the worst exit code. One
// unit: in this thread, with `waker`. Several: a thread each, with a waker
// of its own (the waits of one unit must not take another's deadline); a
// closed standard output then stops them all, as Ctrl-C would.
int RunEachUnit(const std::vector<UnitRun>& units, Waker& waker, const UnitBody& body);

}  // namespace trelk::cli
