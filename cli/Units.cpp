/*
 * Turns the options into one run per unit and carries out a command's body on each, in the calling
 * thread for a single unit and in parallel for several. Labels and columns are settled before any
 * thread starts and are only read from then on. Each thread writes its exit code to its own slot,
 * so the codes need no lock; they are compared once all threads have joined.
 */
#include "Units.h"

#include <algorithm>
#include <thread>

#include "Commands.h"
#include "Format.h"

namespace trelk::cli {

std::string UnitRun::Lines(bool json, const std::string& text) const {
  return json ? text : Prefixed(Column, text);
}

std::vector<UnitRun> UnitRuns(const CliOptions& options) {
  std::vector<PortTarget> targets;
  // Devices win over Ports, and the single Port or Device counts only when both lists are empty.
  if (!options.Devices.empty()) {
    for (const std::string& device : options.Devices) targets.push_back({options.Port, device});
  } else if (!options.Ports.empty()) {
    for (const int port : options.Ports) targets.push_back({port, ""});
  } else {
    targets.push_back({options.Port, options.Device});
  }
  std::vector<UnitRun> units;
  size_t width = 0;
  for (const PortTarget& target : targets) width = std::max(width, TargetLabel(target).size());
  for (size_t i = 0; i < targets.size(); ++i) {
    UnitRun unit;
    unit.Target = targets[i];
    unit.Label = TargetLabel(targets[i]);
    unit.Index = i;
    unit.Several = targets.size() > 1;
    if (unit.Several) unit.Column = PortColumn(unit.Label, width);
    units.push_back(unit);
  }
  return units;
}

int WorstExit(int a, int b) { return std::max(a, b); }

int RunEachUnit(const std::vector<UnitRun>& units, Waker& waker, const UnitBody& body) {
  if (units.size() == 1) return body(units.front(), waker);
  StopAllWhenOutputCloses();
  std::vector<int> codes(units.size(), kExitDone);
  std::vector<std::thread> threads;
  threads.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    // The index is captured by value because the loop changes it while the thread runs; what is
    // captured by reference outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      Waker own;
      if (!own.Install()) {
        EmitError("trelk-io: " + units[i].Label + ": cannot set up the wait for its port\n");
        codes[i] = kExitPortFailed;
        return;
      }
      codes[i] = body(units[i], own);
    });
  }
  for (std::thread& t : threads) t.join();
  int worst = kExitDone;
  for (const int code : codes) worst = WorstExit(worst, code);
  return worst;
}

}  // namespace trelk::cli
