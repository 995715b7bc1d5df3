#pragma once
// What selftest expects to see on the inputs at each step, and how it names
// what it saw instead. Pure, so every verdict is a table test.
//
// Paired inputs must follow their output: on with it, off otherwise. Inputs
// outside every pair are not required off (the model may lack them, or the
// harness may tie them elsewhere); they must keep the value they had with
// all outputs off, so a short from an output to any input still shows.

#include <string>
#include <vector>

#include "Options.h"

namespace trelk::cli {

constexpr char kAnyInput = 'x';  // in an expectation: not judged

// The inputs expected with the output of pairs[active] on alone; active < 0:
// all outputs off. Unpaired inputs take their value from baseline, the
// inputs seen with all outputs off, or kAnyInput while that is not known.
std::string ExpectedInputs(const std::vector<ChannelPair>& pairs, int active,
                           const std::string& baseline);

bool InputsMatch(const std::string& expected, const std::string& seen);

// "input 2 stayed off; input 3 on; input 6 changed": every judged input that
// differs, channel 1 first; "" when they match.
std::string DescribeMismatch(const std::vector<ChannelPair>& pairs, const std::string& expected,
                             const std::string& seen);

// The output line with only pairs[active]'s output on (active < 0: all off).
std::string OutputsFor(const std::vector<ChannelPair>& pairs, int active);

}  // namespace trelk::cli
