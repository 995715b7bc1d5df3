#pragma once
// From starting the program to its window on screen, watched from outside
// through a private X server: no help from the program needed.

#include <string>
#include <utility>
#include <vector>

#include "Rows.h"

namespace trelk::bench {

struct StartupRun {
  double MappedMs = -1;   // the X server maps the top-level window
  double PaintedMs = -1;  // the window's own pixels are on the screen
  // trelk-check's own marks (window/StartupMarks.h): each phase's end, in ms
  // from the start, in the order made.
  std::vector<std::pair<std::string, double>> Phases;
};

struct StartupResult {
  std::vector<StartupRun> Tool;  // trelk-check
  std::vector<StartupRun> Bare;  // the bare Qt window, for reference
  // Two serial terminals Debian has, started the same way: to window mapped
  // only (their pixels are not ours to know).
  std::vector<StartupRun> Cutecom;
  std::vector<StartupRun> Gtkterm;
  std::string OthersError;  // why they were not measured
  StartupRun ColdTool;           // the first start of each, not in the runs
  StartupRun ColdBare;
  std::string Error;
};

StartupResult MeasureStartup(const std::string& program, const std::string& bareProgram, int runs);

// The Windows window (trelk-check.exe of a mingw-w64 build) under Wine on
// the same kind of private X server, with a simulated unit on the prefix's
// COM1: start to window painted (the prefix's server already up, as on a
// PC that has booted), then, with the line normal, the program's CPU over a
// window and its peak resident memory. Wine's own server process is not in
// these figures.
struct WineWindowResult {
  std::vector<StartupRun> Runs;
  StartupRun Cold;  // the first start: Wine's server and desktop start too
  double CpuPercent = -1;
  double CpuPrecisePercent = -1;
  double PeakMb = -1;
  std::string Error;
};

WineWindowResult MeasureWineWindow(const std::string& windowsBuild, int runs, int windowSeconds);

Rows StartupRows(const std::string& program, const std::string& bareProgram, int runs);
// The Windows window under Wine, beside the Linux window's rows: for
// comparison, no targets (Wine is not Windows).
Rows WineRows(const std::string& windowsBuild, int windowSeconds);

}  // namespace trelk::bench
