#pragma once
// The variable naming the directory where COM<n> devices are looked up
// ("/dev" when unset): lets a simulated unit in a private directory stand in
// for the real port, for the window and trelk-io alike.

namespace trelk {

inline constexpr char kDeviceDirVar[] = "TRELK_DEVICE_DIR";
// The udev rules directories (colon-separated) that say which COM<n>
// aliases this machine makes; the system's when unset and the device
// directory is /dev (DeviceDir.h).
inline constexpr char kUdevRulesDirsVar[] = "TRELK_UDEV_RULES_DIRS";

}  // namespace trelk
