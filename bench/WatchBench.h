#pragma once
// trelk-io watch as a script would run it: its CPU on a unit sending every
// 200 ms, and how soon it prints a change after the unit wrote the line,
// read through a pipe from its standard output.

#include <string>
#include <vector>

#include "Rows.h"

namespace trelk::bench {

struct WatchCpu {
  double CpuPercent = -1;         // utime + stime over the window, % of one core
  double CpuPercentPrecise = -1;  // the same from schedstat
  std::string Error;
};

struct WatchLatency {
  std::vector<double> Ms;  // one sample per change of the inputs
  std::string Error;
};

WatchCpu MeasureWatchCpu(const std::string& program, int windowSeconds);
WatchLatency MeasureWatchLatency(const std::string& program, int changes, unsigned seed);

Rows WatchRows(const Plan& plan, const std::string& program, int windowSeconds,
               int changes);

}  // namespace trelk::bench
