#pragma once
// What other parts need of the link's naming of Windows ports: the path of
// COM n and the meaning of a failed CreateFile on it (trelk-io ports probes
// each port). Windows only (win32/CommSettings.cpp); no Windows header, so
// DWORD is spelled as the unsigned long it is.

#include <cstddef>
#include <cstdint>

#include "OpenFailure.h"

namespace trelk {

// "\\.\COM<n>", the device namespace form that reaches COM10 and above too.
// False when it does not fit.
bool FormatComPath(int32_t portNo, char* path, size_t size);

// What a failed Win32 call during Open means at the bench.
struct Win32Failure {
  OpenStep Step;
  FailureCause Cause;
};
// CreateFile of the device failed with `err`. Windows reports a port that
// another program holds as access denied.
Win32Failure ClassifyCreateFileError(unsigned long err);

}  // namespace trelk
