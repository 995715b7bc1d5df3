// What selftest expects at each step and how it names what differs.

#include <gtest/gtest.h>

#include "SelftestPlan.h"

namespace trelk::cli {
namespace {

// Each pair is {output, input}, both counted from 1. In kShifted output 1 drives input 8 and
// output 2 drives input 5, which catches code that mixes up the two sides.
const std::vector<ChannelPair> kMixed = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
const std::vector<ChannelPair> kShifted = {{1, 8}, {2, 5}};

TEST(SelftestPlanTest, Expectations) {
  struct Case {
    const std::vector<ChannelPair>* Pairs;
    // An index into Pairs counted from 0, not a channel number; -1 means every output is off.
    int Active;
    // The inputs as read earlier; while it is empty, unpaired inputs are expected as "x", either
    // value.
    std::string Baseline;
    std::string Expected;
  };
  const Case cases[] = {
      {&kMixed, -1, "", "0000xxxx"},
      {&kMixed, 0, "00000110", "10000110"},  // unpaired inputs keep their baseline
      {&kMixed, 3, "00000000", "00010000"},
      {&kMixed, -1, "11110001", "00000001"},  // paired inputs are off whatever the baseline
      {&kShifted, 0, "", "xxxx0xx1"},
      {&kShifted, 1, "11111111", "11111110"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    // For kShifted with pair 1 active and a baseline of all ones, input 5 is on, input 8 is off
    // and the other six keep their 1: 11111110.
    EXPECT_EQ(ExpectedInputs(*c.Pairs, c.Active, c.Baseline), c.Expected);
  }
  EXPECT_EQ(OutputsFor(kMixed, -1), "00000000");
  EXPECT_EQ(OutputsFor(kMixed, 2), "00100000");
  EXPECT_EQ(OutputsFor(kShifted, 1), "01000000");
}

TEST(SelftestPlanTest, MismatchesNameTheChannels) {
  struct Case {
    const std::vector<ChannelPair>* Pairs;
    std::string Expected;
    std::string Seen;
    bool Match;
    std::string Note;
  };
  const Case cases[] = {
      {&kMixed, "10000000", "10000000", true, ""},
      {&kMixed, "0000xxxx", "00001111", true, ""},
      {&kMixed, "01000000", "00000000", false, "input 2 stayed off"},           // stuck at 0
      {&kMixed, "10000000", "10100000", false, "input 3 on"},                   // stuck at 1
      {&kMixed, "10000000", "01000000", false, "input 1 stayed off; input 2 on"},  // crossed
      {&kMixed, "10000000", "10001000", false, "input 5 changed"},              // unpaired
      {&kShifted, "xxxx0xx1", "00000000", false, "input 8 stayed off"},
      {&kMixed, "10000000", "1000000", false, ""},  // a short line never matches
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected + " / " + c.Seen);
    EXPECT_EQ(InputsMatch(c.Expected, c.Seen), c.Match);
    // The note depends on the pairs: a paired input "stayed off" or is "on", an unpaired one just
    // "changed". An empty note alone does not mean a match, as the short line shows.
    EXPECT_EQ(DescribeMismatch(*c.Pairs, c.Expected, c.Seen), c.Note);
  }
}

}  // namespace
}  // namespace trelk::cli
