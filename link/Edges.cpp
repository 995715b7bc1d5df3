/*
 * Lists the channels whose characters differ between two lines, in ascending order, with their new
 * level.
 */
#include "Edges.h"

namespace trelk {

EdgeList ExtractEdges(const BitLine& before, const BitLine& after) {
  EdgeList list;
  for (int i = 0; i < kBitCount; ++i) {
    if (before[i] != after[i]) {
      list.Items[list.Count++] = {static_cast<uint8_t>(i), after[i] == kBitOn};
    }
  }
  return list;
}

}  // namespace trelk
