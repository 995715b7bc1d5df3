#pragma once
// The history window: what the window's thread spends with it closed, open
// (following the present, or held still on the past) and hidden, beside
// the main window alone; and the memory of its copy of a full record.

#include "Rows.h"

namespace trelk::bench {

struct HistoryCpu {
  // The window's thread, % of one core, over each phase.
  double Closed = -1;
  double Following = -1;
  double Held = -1;
  double Hidden = -1;
  std::string Error;
};
// Each phase `seconds` long, the unit's inputs changing twice a second.
HistoryCpu MeasureHistoryCpu(int seconds);

struct HistoryMemory {
  double ResidentMb = -1;  // what the copy of a full ring added
  double StatedMb = -1;    // what the copy says it holds (events and level changes)
  std::string Error;
};
HistoryMemory MeasureHistoryMemory();

Rows HistoryRows(const Plan& plan, int seconds);

}  // namespace trelk::bench
