#pragma once
// The unit's models (the item index of ComboBoxType), the lamps each has in
// use, and which output a press on a lamp switches.

#include <cstdint>
#include <optional>

namespace trelk::view {

inline constexpr int32_t kFirstModel = 0;  // input-only, 8 inputs
inline constexpr int32_t kLastModel = 2;   // mixed, 4 inputs and 4 outputs

// Lamps in use, counted from channel 1.
struct LampsInUse {
  int Inputs;
  int Outputs;
};

// A selector index out of range picks the nearest model (-1: the first).
constexpr int32_t ClampModel(int32_t index) {
  if (index < kFirstModel) return kFirstModel;
  if (index > kLastModel) return kLastModel;
  return index;
}

// Never leaves the table, whatever typeNo holds.
const LampsInUse& LampsOf(int32_t typeNo);

// The output channel index (0..7) that a press on the output lamp with this
// Tag switches under the model, or none: a lamp out of use switches nothing.
std::optional<int> OutputOfPress(int32_t typeNo, int tag);

}  // namespace trelk::view
