// Windows names no holder of a port: the link simply tries the open again
// every kHolderLookMs.

#include "HolderWatch.h"

namespace trelk {

HolderWatch::~HolderWatch() = default;
void HolderWatch::Watch(pid_t holder, const char* /*device*/) { Holder = holder; }
void HolderWatch::Stop() { Holder = 0; }
bool HolderWatch::LooksFree() const { return true; }
bool HolderWatch::HolderHasDevice() const { return false; }
bool HolderWatch::PortStillMarked() const { return false; }

}  // namespace trelk
