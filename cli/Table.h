#pragma once
// Text columns for trelk-io's tables that fit their widest cell: a network
// address or a long adapter name widens its column instead of pushing the
// rest of its row out of line. Pure.

#include <cstddef>
#include <string>
#include <vector>

namespace trelk::cli {

// rows[0] is the header. Each column is as wide as minWidths says, or one
// space wider than its widest cell when that is more; the last column is
// not padded. Every row ends in '\n'.
std::string AlignedTable(const std::vector<size_t>& minWidths,
                         const std::vector<std::vector<std::string>>& rows);

}  // namespace trelk::cli
