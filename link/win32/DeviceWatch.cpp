// No inotify on Windows: the watch is never usable, and the link looks for a
// missing device on its timer (kDeviceRetryMs).

#include "DeviceWatch.h"

namespace trelk {

DeviceWatch::DeviceWatch() = default;
DeviceWatch::~DeviceWatch() = default;
void DeviceWatch::Arm(const char* /*device*/) {}
void DeviceWatch::Drain() {}
void DeviceWatch::Disarm() {}
void DeviceWatch::Add(const char* /*dir*/) {}

}  // namespace trelk
