// Which device COM n is on Windows: the device namespace's \\.\COM<n>, there
// when Windows has a DOS device name COM<n>. There are no aliases to follow
// and no built-in port to fall back to.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CommSettings.h"
#include "PortNaming.h"

namespace trelk {

namespace {
constexpr wchar_t kComName[] = L"COM";
constexpr size_t kTargetSize = MAX_PATH * 2;

// Fixed storage, like the POSIX side. Windows names its ports itself: the
// directory is only kept for callers that show it.
char DeviceDir[MAX_PATH] = "";
}  // namespace

void SetSerialDeviceDir(const char* dir) {
  if (dir == nullptr) dir = "";
  const size_t len = std::strlen(dir);
  if (len >= sizeof DeviceDir) {
    DeviceDir[0] = '\0';
    return;
  }
  std::memcpy(DeviceDir, dir, len + 1);
}

const char* SerialDeviceDir() { return DeviceDir; }

// Windows names a COM port itself, plugged in or not: no udev rules to read.
void SetUdevRulesDirs(const char*) {}

PortResolution ResolvePort(int32_t portNo) {
  PortResolution r;
  if (ResolveConfiguredPort(portNo, r)) return r;
  if (!FormatComPath(portNo, r.Device, sizeof r.Device)) {
    r.Device[0] = '\0';
    r.Problem = FailureCause::NoDevice;
    return r;
  }
  wchar_t target[kTargetSize];
  const std::wstring name = kComName + std::to_wstring(portNo);
  r.Present = portNo > 0 && QueryDosDeviceW(name.c_str(), target, kTargetSize) != 0;
  if (!r.Present) r.Problem = FailureCause::NoDevice;
  return r;
}

}  // namespace trelk
