#pragma once
// Which channels changed between two of the unit's lines: the record's edges
// (EventRecorder). Pure, tested as a table.

#include <array>
#include <cstdint>

#include "UnitLine.h"

namespace trelk {

struct ChannelEdge {
  uint8_t Channel = 0;  // 0..kBitCount-1
  bool Level = false;   // after the edge
  bool operator==(const ChannelEdge&) const = default;
};

// At most one edge per channel between two lines, in channel order.
struct EdgeList {
  std::array<ChannelEdge, kBitCount> Items{};
  int Count = 0;
};

// The channels whose character differs between two valid lines.
EdgeList ExtractEdges(const BitLine& before, const BitLine& after);

}  // namespace trelk
