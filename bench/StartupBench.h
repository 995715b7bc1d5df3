#pragma once
// From starting the program to its window on screen, watched from outside
// through a private X server: no help from the program needed.

#include <string>
#include <vector>

namespace trelk::bench {

struct StartupRun {
  double MappedMs = -1;   // the X server maps the top-level window
  double PaintedMs = -1;  // the window's own pixels are on the screen
};

struct StartupResult {
  std::vector<StartupRun> Tool;  // trelk-check
  std::vector<StartupRun> Bare;  // the bare Qt window, for reference
  StartupRun ColdTool;           // the first start of each, not in the runs
  StartupRun ColdBare;
  std::string Error;
};

StartupResult MeasureStartup(const std::string& program, const std::string& bareProgram, int runs);

}  // namespace trelk::bench
