// The silence rule that the link thread, the window and trelk-io's watch and
// record share: down once kSilenceLimitMs pass without a valid line, told
// once per silence, up at the next valid line.

#include <gtest/gtest.h>

#include <vector>

#include "SilenceRule.h"

namespace trelk {
namespace {

TEST(SilenceRuleTest, DownOnceAfterTheLimitAndUpAtTheNextLine) {
  enum class Step { Look, Line };
  struct Case {
    Step Do;
    int64_t At;
    bool WentDown;  // Look: whether this look told the line down
    bool Down;      // the state after the step
    int64_t DueAt;  // when the next look would tell it
  };
  constexpr int64_t kNever = SilenceRule::kNever;
  constexpr int64_t kLimit = kSilenceLimitMs;
  const std::vector<Case> steps = {
      // Opened at 100: the silence counts from the open.
      {Step::Look, 100 + kLimit - 1, false, false, 100 + kLimit},
      {Step::Look, 100 + kLimit, true, true, kNever},
      // Told once, however often it is looked at.
      {Step::Look, 100 + kLimit + 1, false, true, kNever},
      {Step::Look, 100 + 5 * kLimit, false, true, kNever},
      // A valid line: up, and the next silence counts from it.
      {Step::Line, 100 + 5 * kLimit, false, false, 100 + 6 * kLimit},
      {Step::Look, 100 + 6 * kLimit - 1, false, false, 100 + 6 * kLimit},
      {Step::Line, 100 + 6 * kLimit - 1, false, false, 100 + 7 * kLimit - 1},
      {Step::Look, 100 + 6 * kLimit, false, false, 100 + 7 * kLimit - 1},
      {Step::Look, 100 + 7 * kLimit - 1, true, true, kNever},
  };
  SilenceRule rule(100);
  EXPECT_FALSE(rule.Down());
  EXPECT_EQ(rule.DueAt(), 100 + kLimit);
  for (const Case& c : steps) {
    SCOPED_TRACE(::testing::Message() << (c.Do == Step::Look ? "look" : "line") << " at "
                                      << c.At);
    if (c.Do == Step::Look) {
      EXPECT_EQ(rule.GoesDown(c.At), c.WentDown);
    } else {
      rule.CountFrom(c.At);
    }
    EXPECT_EQ(rule.Down(), c.Down);
    EXPECT_EQ(rule.DueAt(), c.DueAt);
  }
  // The window's look, from the time of the last valid line alone.
  EXPECT_FALSE(SilenceRule::Passed(0, kLimit - 1));
  EXPECT_TRUE(SilenceRule::Passed(0, kLimit));
}

}  // namespace
}  // namespace trelk
