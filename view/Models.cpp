#include "Models.h"

#include <array>

#include "UnitLine.h"

namespace trelk::view {

namespace {
constexpr int kAll = kBitCount;
constexpr int kMixed = 4;  // of each kind on the mixed model
constexpr std::array<LampsInUse, kLastModel + 1> kLampsInUse = {{
    {kAll, 0},        // 0: input-only
    {0, kAll},        // 1: output-only
    {kMixed, kMixed}  // 2: mixed
}};
}  // namespace

const LampsInUse& LampsOf(int32_t typeNo) { return kLampsInUse[ClampModel(typeNo)]; }

std::optional<int> OutputOfPress(int32_t typeNo, int tag) {
  if (tag < 0 || tag >= LampsOf(typeNo).Outputs) return std::nullopt;
  return tag;
}

}  // namespace trelk::view
