/*
 * Keeps the process-wide device directory and udev rules directories in fixed buffers that the
 * setters overwrite and the getters return pointers into. UdevRulesDirs depends on both: with no
 * rules set, its answer follows from whether the device directory is the default one.
 */
#include "DeviceDir.h"

#include <atomic>
#include <climits>
#include <cstring>

#include "UdevRules.h"

namespace trelk {

namespace {

constexpr char kDefaultDeviceDir[] = "/dev";

// Fixed storage: setting the directory allocates nothing.
struct DirBuffer {
  char Text[PATH_MAX];
};

constexpr DirBuffer MakeDirBuffer(const char* dir) {
  DirBuffer buffer{};
  for (size_t i = 0; dir[i] != '\0'; ++i) buffer.Text[i] = dir[i];
  return buffer;
}

constinit DirBuffer DeviceDir = MakeDirBuffer(kDefaultDeviceDir);
constinit bool DeviceDirFits = true;
constinit std::atomic<uint32_t> Generation{1};
// The rules directories when set; RulesDirsSet false: the default.
constinit DirBuffer RulesDirs{};
constinit bool RulesDirsSet = false;

}  // namespace

void SetSerialDeviceDir(const char* dir) {
  if (dir == nullptr) dir = kDefaultDeviceDir;
  const size_t len = std::strlen(dir);
  // Strictly less keeps room for the terminator: PATH_MAX - 1 characters fit, PATH_MAX do not.
  DeviceDirFits = len < sizeof DeviceDir.Text;
  if (DeviceDirFits) {
    std::memcpy(DeviceDir.Text, dir, len + 1);
  } else {
    DeviceDir.Text[0] = '\0';
  }
  Generation.fetch_add(1);
}

const char* SerialDeviceDir() { return DeviceDir.Text; }

bool SerialDeviceDirFits() { return DeviceDirFits; }

uint32_t DeviceDirGeneration() { return Generation.load(); }

void SetUdevRulesDirs(const char* dirs) {
  // A list too long for the buffer counts as unset, just like nullptr, so the default applies
  // again.
  RulesDirsSet = dirs != nullptr && std::strlen(dirs) < sizeof RulesDirs.Text;
  if (RulesDirsSet) std::memcpy(RulesDirs.Text, dirs, std::strlen(dirs) + 1);
}

const char* UdevRulesDirs() {
  if (RulesDirsSet) return RulesDirs.Text;
  return std::strcmp(DeviceDir.Text, kDefaultDeviceDir) == 0 ? kSystemUdevRulesDirs : nullptr;
}

}  // namespace trelk
