#pragma once
// Sleeps until any of several wake handles is signalled, or timeoutMs have
// passed (kWaitForever: never). Does not clear them. The publisher of the
// line waits on its own wake and every unit's record at once.

#include <cstdint>
#include <vector>

#include "Wake.h"

namespace trelk::line {

void WaitAny(const std::vector<WakeHandle>& handles, int64_t timeoutMs);

}  // namespace trelk::line
