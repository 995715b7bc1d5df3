// The simulated harness: outputs onto inputs by pairs, through a crossing,
// under stuck inputs.

#include <gtest/gtest.h>

#include "Loopback.h"

namespace trelk::sim {
namespace {

TEST(LoopbackTest, OutputsReachTheirInputs) {
  LoopbackWiring mixed;
  mixed.Enabled = true;
  ASSERT_TRUE(ParseLoopPairs("1:1,2:2,3:3,4:4", mixed.Pairs));
  LoopbackWiring stuck = mixed;
  // Stuck is indexed from 0 while pairs and crossings count from 1, so these hold input 2 at 0 and
  // input 7 at 1.
  stuck.Stuck[1] = '0';
  stuck.Stuck[6] = '1';
  LoopbackWiring crossed = mixed;
  crossed.CrossA = 1;
  crossed.CrossB = 2;
  LoopbackWiring shifted;
  ASSERT_TRUE(ParseLoopPairs("1:8,8:1", shifted.Pairs));

  struct Case {
    const char* What;
    const LoopbackWiring* Wiring;
    std::string Outputs;
    std::string Inputs;
    std::string After;
  };
  // Only paired inputs are overwritten: in the first row outputs 1010 replace inputs 1 to 4, and
  // the unpaired 1111 stays. In the stuck row 11110000 is reflected first, then input 2 drops and
  // input 7 rises, giving 10110010.
  const Case cases[] = {
      {"paired follow, others keep", &mixed, "10100000", "00001111", "10101111"},
      {"off again", &mixed, "00000000", "11110000", "00000000"},
      {"unpaired outputs go nowhere", &mixed, "00001111", "00000000", "00000000"},
      {"stuck inputs win", &stuck, "11110000", "00000000", "10110010"},
      {"crossed wires", &crossed, "10000000", "00000000", "01000000"},
      {"crossed both ways", &crossed, "01000000", "00000000", "10000000"},
      {"far pairs", &shifted, "10000001", "00000000", "10000001"},
      {"far pairs, one on", &shifted, "10000000", "00000000", "00000001"},
      {"a bad output line changes nothing", &mixed, "1000000", "00001111", "00001111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(ReflectOutputs(c.Outputs, c.Inputs, *c.Wiring), c.After);
  }
  EXPECT_EQ(ApplyStuck("11111111", stuck), "10111111");
}

TEST(LoopbackTest, PairLists) {
  std::vector<std::pair<int, int>> pairs;
  EXPECT_TRUE(ParseLoopPairs("1:2", pairs));
  EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{1, 2}}));
  // Refused are empty or half pairs, numbers outside 1 to 8, an output or an input used twice, and
  // a trailing comma.
  for (const char* bad : {"", "1", "1:", ":1", "0:1", "1:9", "1:1,1:2", "1:1,2:1", "1:1,", "12:1"}) {
    SCOPED_TRACE(bad);
    // Only the return value is checked; what a refused list leaves in pairs is not.
    EXPECT_FALSE(ParseLoopPairs(bad, pairs));
  }
}

}  // namespace
}  // namespace trelk::sim
