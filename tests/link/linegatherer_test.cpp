// The line test and the byte-by-byte gathering, fed exactly as the link's read
// loop feeds them: one byte into NextSlot(), a NUL right behind it, Commit().

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "LineGatherer.h"

using trelk::BitLine;
using trelk::LineGatherer;

namespace {

struct Fed {
  int accepted = 0;
  std::optional<std::string> lastBits;
  int maxLen = 0;
};

// Runs bytes through a gatherer that the caller owns, so a line left unfinished by one call goes
// on in the next. The counts start afresh with each call.
Fed Feed(LineGatherer& g, const std::string& bytes) {
  Fed out;
  for (char c : bytes) {
    // The slot must have room for two bytes, the one read and the NUL behind it, even when the
    // line is already at its limit.
    char* slot = g.NextSlot();
    slot[0] = c;
    slot[1] = '\0';  // what the port's read stores behind the byte
    BitLine bits{};
    if (g.Commit(bits)) {
      ++out.accepted;
      out.lastBits = std::string(bits.begin(), bits.end());
    }
    // Taken after every byte, since the length falls back to 0 at each LF and the end value would
    // not show the peak.
    out.maxLen = std::max(out.maxLen, g.Length());
  }
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  std::optional<std::string> bits;  // nullopt: rejected
};

std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

class LineProtocol : public ::testing::TestWithParam<Case> {};

TEST_P(LineProtocol, AcceptsExactlyValidLines) {
  const Case& c = GetParam();
  LineGatherer g;
  const Fed fed = Feed(g, c.bytes);
  if (c.bits) {
    EXPECT_EQ(fed.accepted, 1);
    EXPECT_EQ(fed.lastBits, c.bits);
  } else {
    EXPECT_EQ(fed.accepted, 0);
  }
  EXPECT_LE(fed.maxLen, trelk::kLineLimit);
  EXPECT_EQ(g.Length(), 0) << "every LF ends the line being gathered";
}

// The eight characters before CR LF decide, so leading noise is allowed as long as the line fits:
// 91 + 8 + CR makes 100 before the LF and passes, 92 makes 101 and fails. Two literals are split
// on purpose: "\0" followed by 001 would be read as a longer octal escape, and "\xfe" would take
// in the ones after it. The row with a NUL gives its length of 10, because the string would
// otherwise end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, LineProtocol,
    ::testing::Values(
        Case{"valid", "01101001\r\n", "01101001"},
        Case{"stray_leading_bytes", "xy01101001\r\n", "01101001"},
        Case{"seven_characters", "0110100\r\n", std::nullopt},
        Case{"lone_lf", "\n", std::nullopt},
        Case{"no_cr", "01101001\n", std::nullopt},
        Case{"digit_two", "01121001\r\n", std::nullopt},
        Case{"space", "0110 001\r\n", std::nullopt},
        Case{"cr_inside_line", "0110\r01101001\r\n", "01101001"},
        Case{"cr_lf_reversed", "01101001\n\r\n", std::nullopt},
        Case{"nul_in_bits", std::string("0110\0" "001\r\n", 10), std::nullopt},
        Case{"high_bytes", "\xff\xfe" "11111111\r\n", "11111111"},
        Case{"overlong_150_ones", Repeat('1', 150) + "\r\n", std::nullopt},
        Case{"exactly_100_before_lf", Repeat('x', 91) + "10000001\r\n", "10000001"},
        Case{"101_before_lf", Repeat('x', 92) + "10000001\r\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineGatherer, OverlongLineIsHeldAtTheLimitAndTheNextLineStillCounts) {
  LineGatherer g;
  Fed fed = Feed(g, Repeat('1', 150));
  EXPECT_EQ(g.Length(), trelk::kLineLimit);
  // The first LF only ends the overlong line, which is rejected. Gathering then starts from empty,
  // so 00000001 is accepted.
  fed = Feed(g, "\r\n00000001\r\n");
  EXPECT_EQ(fed.accepted, 1);
  EXPECT_EQ(fed.lastBits, "00000001");
}

TEST(LineGatherer, LinesBackToBackAreEachAccepted) {
  LineGatherer g;
  const Fed fed = Feed(g, "11110000\r\n00001111\r\n10101010\r\n");
  EXPECT_EQ(fed.accepted, 3);
  EXPECT_EQ(fed.lastBits, "10101010");
}

TEST(CheckLine, RejectsAnLfTooEarlyAndAWrongFinalByte) {
  const char line[] = "01101001\r\n";
  // The second argument is the index of the last byte, not a length: bits at 0 to 7, CR at 8, LF
  // at 9.
  EXPECT_TRUE(trelk::CheckLine(line, 9));
  EXPECT_FALSE(trelk::CheckLine(line, 8));   // p below 9
  EXPECT_FALSE(trelk::CheckLine("01101001\r\r", 9));
}

}  // namespace
