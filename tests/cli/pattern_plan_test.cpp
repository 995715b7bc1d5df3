// Output patterns as plans: which whole line goes out when, for a pulse, a
// blink and a pattern file, and every bad file refused with its line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Pattern.h"

namespace trelk::cli {
namespace {

// Copies kBitCount characters without looking for the end, so the text must be at least that long.
// Character 0 is output 1.
BitLine Bits(const char* text) {
  BitLine bits;
  for (int i = 0; i < kBitCount; ++i) bits[i] = text[i];
  return bits;
}

// The plan unrolled (at most `limit` lines), as "AT BITS" strings.
std::vector<std::string> Unrolled(const PatternPlan& plan, int limit = 100) {
  std::vector<std::string> lines;
  TimedLine line;
  // PlanLine is asked by index and returns false past the last line. An endless plan never does,
  // so the limit is what ends the loop for it.
  for (int64_t n = 0; n < limit && PlanLine(plan, n, line); ++n) {
    lines.push_back(std::to_string(line.AtMs) + " " + std::string(line.Bits.begin(), line.Bits.end()));
  }
  return lines;
}

using Lines = std::vector<std::string>;

TEST(PatternPlanTest, PulseChangesOnlyItsOutputAndEndsAfterItsTime) {
  // The output is an index from 0, so 2 changes the third character. The second line restores the
  // starting bits, and the plan ends at that moment, 150, as nothing follows it.
  const PatternPlan plan = PulsePlan(Bits("10000001"), 2, 150);
  EXPECT_EQ(Unrolled(plan), (Lines{"0 10100001", "150 10000001"}));
  EXPECT_EQ(PlanEndMs(plan), 150);
}

TEST(PatternPlanTest, BlinkHalvesItsPeriodCountedOrEndless) {
  const PatternPlan three = BlinkPlan(Bits("00000000"), 7, 100, 3);
  EXPECT_EQ(Unrolled(three), (Lines{"0 00000001", "50 00000000", "100 00000001", "150 00000000",
                                    "200 00000001", "250 00000000"}));
  // The end includes the last off half: the last line goes out at 250, and three periods of 100
  // end at 300.
  EXPECT_EQ(PlanEndMs(three), 300);

  // A count of 0 means endless, with -1 as its end. Half of 25 is cut to 12, but each period still
  // starts at a multiple of 25 (0, 25, 50), so the odd millisecond falls to the off half and does
  // not add up to a drift.
  const PatternPlan endless = BlinkPlan(Bits("01000000"), 0, 25, 0);
  EXPECT_EQ(Unrolled(endless, 5), (Lines{"0 11000000", "12 01000000", "25 11000000",
                                         "37 01000000", "50 11000000"}));
  EXPECT_EQ(PlanEndMs(endless), -1);
}

TEST(PatternPlanTest, FileStepsKeepWhatTheyDoNotName) {
  PatternPlan plan;
  std::string message;
  ASSERT_TRUE(ParsePatternFile("# start with 1 and 8\r\n"
                               "1xxxxxx1 100\r\n"
                               "\n"
                               "   x1xxxxxx   50\n"
                               "00xxxxxx 30\n"
                               "xxxxxxx0 1",
                               Bits("00100000"), plan, message))
      << message;
  // An x keeps the bit of the step before, and in the first step that of the starting line:
  // 00100000 with 1xxxxxx1 gives 10100001. Each time is how long its step lasts, so steps begin at
  // 0, 100, 150 and 180, and the last one's 1 ms sets the end to 181.
  EXPECT_EQ(Unrolled(plan), (Lines{"0 10100001", "100 11100001", "150 00100001", "180 00100000"}));
  EXPECT_EQ(PlanEndMs(plan), 181);
}

TEST(PatternPlanTest, BadFilesAreRefusedWithTheirLine) {
  struct Case {
    std::string Text;
    std::string MessageHas;
  };
  const Case cases[] = {
      {"", "no steps"},
      {"# only a comment\n\n", "no steps"},
      {"1xxxxxx 100\n", "line 1: bad BITS \"1xxxxxx\""},
      {"1xxxxxxxx 100\n", "line 1: bad BITS"},
      {"10000000 100\n1y000000 5\n", "line 2: bad BITS \"1y000000\""},
      {"10000000\n", "line 1: bad time \"\""},
      {"10000000 0\n", "line 1: bad time \"0\""},
      {"10000000 -5\n", "line 1: bad time"},
      {"10000000 1.5\n", "line 1: bad time"},
      {"10000000 100 200\n", "line 1: unexpected \"200\""},
      {"10000000 86400000\n00000000 1\n", "line 2: the pattern would last more than a day"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    PatternPlan plan;
    std::string message;
    EXPECT_FALSE(ParsePatternFile(c.Text, Bits("00000000"), plan, message));
    EXPECT_NE(message.find(c.MessageHas), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace trelk::cli
