/*
 * Turns the rows into a Markdown table with notes below it. Number does the rounding, and Met
 * judges the median as Number prints it, so the verdict agrees with what a reader sees.
 */
#include "Rows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Stats.h"

namespace trelk::bench {

namespace {

std::string Number(double value) {
  char text[32];
  const double size = std::fabs(value);
  // Keeps about three significant digits: 123.4 gives 123, 12.34 gives 12.3, 1.234 gives 1.23 and
  // 0.1234 gives 0.123.
  const char* format = size >= 100 ? "%.0f" : size >= 10 ? "%.1f" : size >= 1 ? "%.2f" : "%.3f";
  if (value == 0) format = "%.0f";
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

bool Row::Met() const {
  // Without a figure nothing counts as met, so this comes before the test for a row without a
  // target.
  if (!Valid || Runs.empty()) return false;
  if (!HasTarget) return true;
  // Judged as shown: 0.49995 printed as 0.500 does not pass "< 0.5".
  const double shown = std::strtod(Number(Median(Runs)).c_str(), nullptr);
  return AtMost ? shown <= Target : shown < Target;
}

std::string FormatTable(const Rows& rows) {
  std::string out =
      "| Figure | Median | Spread (min–max) | Runs | Target | Met |\n"
      "|---|---|---|---|---|---|\n";
  for (const Row& row : rows) {
    std::string median = "n/a";
    std::string spread = "n/a";
    // A row that is invalid or has no runs shows n/a, which also keeps the median and the
    // iterators off an empty list.
    if (row.Valid && !row.Runs.empty()) {
      const auto [lo, hi] = std::minmax_element(row.Runs.begin(), row.Runs.end());
      median = Number(Median(row.Runs)) + " " + row.Unit;
      spread = Number(*lo) + "–" + Number(*hi);
    }
    const std::string target =
        row.HasTarget ? (row.AtMost ? "≤ " : "< ") + Number(row.Target) + " " + row.Unit : "—";
    const std::string met = !row.Valid     ? "**not measured**"
                            : !row.HasTarget ? "—"
                            : row.Met()      ? "yes"
                                             : "**no**";
    out += "| " + row.Name + " | " + median + " | " + spread + " | " +
           std::to_string(row.Runs.size()) + " | " + target + " | " + met + " |\n";
  }
  std::string notes;
  for (const Row& row : rows) {
    if (!row.Note.empty()) notes += "- " + row.Name + ": " + row.Note + "\n";
  }
  if (!notes.empty()) out += "\n" + notes;
  return out;
}

}  // namespace trelk::bench
