#pragma once
// Figures of a benchmark: samples of one run, and one figure per run gathered
// into a table row with its target.

#include <string>
#include <utility>
#include <vector>

namespace trelk::bench {

// Median and tail of the samples of one run.
struct Summary {
  double Median = 0;
  double P99 = 0;
  double Max = 0;
  size_t Count = 0;
};

// Nearest-rank percentile, p in 0..100; 0 for no samples.
double Percentile(std::vector<double> samples, double p);
double Median(std::vector<double> samples);
Summary Summarize(const std::vector<double>& samples);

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

// A Markdown table: figure, median, min–max over runs, target, met.
std::string FormatTable(const std::vector<Row>& rows);

}  // namespace trelk::bench
