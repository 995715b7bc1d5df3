/*
 * Boils one run's samples down to a Summary: Summarize hands them to Median and Percentile, which
 * sort copies of their own.
 */
#include "Stats.h"

#include <algorithm>
#include <cmath>

namespace trelk::bench {

double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // Ranks count from 1: p 99 of 1000 samples gives rank 990, so index 989; p 0 gives rank 0, held
  // at index 0.
  const double rank = std::ceil(p / 100.0 * static_cast<double>(samples.size()));
  const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return samples[std::min(index, samples.size() - 1)];
}

double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t mid = samples.size() / 2;
  return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

Summary Summarize(const std::vector<double>& samples) {
  Summary s;
  s.Count = samples.size();
  if (samples.empty()) return s;
  s.Median = Median(samples);
  s.P99 = Percentile(samples, 99);
  s.Max = *std::max_element(samples.begin(), samples.end());
  return s;
}

}  // namespace trelk::bench
