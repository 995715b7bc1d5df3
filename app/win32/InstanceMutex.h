#pragma once
// One running copy per executable file name on Windows: a named mutex after
// the file name. The system releases it when the process ends, so a crashed
// or killed copy frees the name.

#include <string>

#include "SingleInstance.h"

namespace trelk {

// The mutex name for an executable path: its file name, folded to lower case
// because Windows file names ignore case ("TRELK-CHECK.EXE" is the same
// program). "" when the path has no file name.
std::wstring InstanceMutexName(const std::wstring& exePath);

struct MutexGuard {
  GuardResult Result = GuardResult::Unguarded;
  void* Handle = nullptr;  // the mutex (HANDLE) while Result is Acquired
};

// Creates or opens the named mutex; AlreadyRunning when it existed before.
MutexGuard AcquireInstanceMutex(const std::wstring& name);

// Releases a guard taken by AcquireInstanceMutex (tests; the program keeps
// its guard until it ends).
void ReleaseInstanceMutex(MutexGuard& guard);

}  // namespace trelk
