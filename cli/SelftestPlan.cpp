/*
 * Builds the output lines and expected input lines of a self-test and compares them with what was
 * seen. Channels count from 1 and string positions from 0, hence the - 1 and + 1 throughout.
 */
#include "SelftestPlan.h"

#include "UnitLine.h"

namespace trelk::cli {

namespace {

bool IsPairedInput(const std::vector<ChannelPair>& pairs, int channel) {
  for (const auto& pair : pairs) {
    if (pair.Input == channel) return true;
  }
  return false;
}
}  // namespace

std::string ExpectedInputs(const std::vector<ChannelPair>& pairs, int active,
                           const std::string& baseline) {
  std::string expected(kBitCount, kAnyInput);
  // A baseline of another length, the empty one included, leaves unpaired inputs unjudged.
  if (baseline.size() == static_cast<size_t>(kBitCount)) expected = baseline;
  for (size_t k = 0; k < pairs.size(); ++k) {
    // Overrides the baseline: a paired input that was on with all outputs off is still expected
    // off unless its pair is active.
    expected[pairs[k].Input - 1] = static_cast<int>(k) == active ? kBitOn : kBitOff;
  }
  return expected;
}

bool InputsMatch(const std::string& expected, const std::string& seen) {
  // Lines of different length never match, even where the rest would be unjudged.
  if (expected.size() != seen.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != kAnyInput && expected[i] != seen[i]) return false;
  }
  return true;
}

std::string DescribeMismatch(const std::vector<ChannelPair>& pairs, const std::string& expected,
                             const std::string& seen) {
  std::string out;
  for (size_t i = 0; i < expected.size() && i < seen.size(); ++i) {
    if (expected[i] == kAnyInput || expected[i] == seen[i]) continue;
    const int channel = static_cast<int>(i) + 1;
    std::string what;
    if (!IsPairedInput(pairs, channel)) {
      what = "changed";
    } else {
      // A paired input that differs was either due on and "stayed off", or due off and is "on".
      what = expected[i] == kBitOn ? "stayed off" : "on";
    }
    if (!out.empty()) out += "; ";
    out += "input " + std::to_string(channel) + " " + what;
  }
  return out;
}

std::string OutputsFor(const std::vector<ChannelPair>& pairs, int active) {
  std::string outputs(kBitCount, kBitOff);
  // Any index outside the pairs, such as -1, gives the all-off line.
  if (active >= 0 && active < static_cast<int>(pairs.size())) {
    outputs[pairs[active].Output - 1] = kBitOn;
  }
  return outputs;
}

}  // namespace trelk::cli
