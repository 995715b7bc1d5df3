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
}  // namespace

PortResolution ResolveLocalPort(int32_t portNo) {
  PortResolution r;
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
