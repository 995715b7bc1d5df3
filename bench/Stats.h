#pragma once
// Figures of a benchmark: the median and tail of one run's samples.

#include <string>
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

}  // namespace trelk::bench
