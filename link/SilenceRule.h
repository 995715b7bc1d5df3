#pragma once
// When the line counts as down: after kSilenceLimitMs without a valid line
// from the unit, counted from the port's open or from the last valid line;
// up again at the next valid line. One rule for the link thread, the
// window's look at the line and trelk-io's watch and record, so that all of
// them call the same moment "down". Times are milliseconds of whichever
// clock the caller keeps; the rule reads none itself.

#include <cstdint>
#include <limits>

#include "UnitLine.h"

namespace trelk {

class SilenceRule {
 public:
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  // Down at `now` after a silence since `lastValid`: for a reader that keeps
  // only the time of the last valid line (the window's thread).
  static constexpr bool Passed(int64_t lastValid, int64_t now) {
    return now - lastValid >= kSilenceLimitMs;
  }

  explicit constexpr SilenceRule(int64_t from = 0) : LastValid(from) {}

  // The port opened, or a valid line came, at `at`: up, and the silence
  // counts from here.
  constexpr void CountFrom(int64_t at) {
    LastValid = at;
    IsDown = false;
  }

  // When the line goes down if nothing comes; kNever while it is down
  // already, so a wait for the next line need not wake for it.
  constexpr int64_t DueAt() const { return IsDown ? kNever : LastValid + kSilenceLimitMs; }

  // True once per silence: at the first look at or past DueAt().
  constexpr bool GoesDown(int64_t now) {
    if (IsDown || !Passed(LastValid, now)) return false;
    IsDown = true;
    return true;
  }

  constexpr bool Down() const { return IsDown; }

 private:
  int64_t LastValid;
  bool IsDown = false;
};

}  // namespace trelk
