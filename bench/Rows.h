#pragma once
// The table trelk-bench prints: each bench gathers its figures into rows, one
// figure per run, and main prints the rows of the parts asked for.

#include <string>
#include <utility>
#include <vector>

namespace trelk::bench {

// One line of the table: one figure per run, summed up as their median and
// range. The median is checked against a target that it must stay below (or,
// with AtMost, not exceed); the range shows how far single runs strayed.
struct Row {
  Row() = default;
  Row(std::string name, std::string unit) : Name(std::move(name)), Unit(std::move(unit)) {}

  std::string Name;
  std::string Unit;
  std::vector<double> Runs;
  bool HasTarget = true;  // false: shown for comparison only
  double Target = 0;
  bool AtMost = false;
  bool Valid = true;  // false: the figure could not be measured honestly
  std::string Note;

  bool Met() const;  // the median within the target (true without one)
};

using Rows = std::vector<Row>;

// How much every bench measures, from the command line.
struct Plan {
  int Runs = 0;
  int Samples = 0;  // presses or lines per latency run
  // Run r draws its random lines from Seed + r: the same lines for every
  // build, so two builds' figures compare.
  unsigned Seed = 0;
  std::string DumpPrefix;  // each latency run's samples to <prefix>-<part>-<run>.txt
};

// A Markdown table: figure, median, min–max over runs, target, met.
std::string FormatTable(const Rows& rows);

}  // namespace trelk::bench
