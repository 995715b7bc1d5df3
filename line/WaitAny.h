#pragma once
// Sleeps until any of several wake handles is signalled, or timeoutMs have
// passed (kWaitForever: never). Does not clear them. The publisher of the
// line waits on its own wake and every unit's record at once.

#include <cstdint>
#include <vector>

#include "Wake.h"

namespace trelk::line {

// fired, when given, says afterwards which handles were signalled (one
// entry each, in order), so that the caller clears only those: a clear is a
// system call, and a bench of many units has one signalled at a time.
void WaitAny(const std::vector<WakeHandle>& handles, int64_t timeoutMs,
             std::vector<bool>* fired = nullptr);

}  // namespace trelk::line
