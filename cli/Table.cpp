/*
 * Measures all rows first and writes them second, so a wide cell near the end still widens the
 * rows above it.
 */
#include "Table.h"

#include <algorithm>

namespace trelk::cli {

std::string AlignedTable(const std::vector<size_t>& minWidths,
                         const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths = minWidths;
  for (const auto& row : rows) {
    if (row.size() > widths.size()) widths.resize(row.size(), 0);
    for (size_t c = 0; c + 1 < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size() + 1);
  }
  std::string text;
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) {
      text += row[c];
      // A column is at least one wider than any cell padded in it, so the subtraction cannot wrap.
      if (c + 1 < row.size()) text.append(widths[c] - row[c].size(), ' ');
    }
    text += '\n';
  }
  return text;
}

}  // namespace trelk::cli
