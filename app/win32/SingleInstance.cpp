#include "InstanceMutex.h"

#include <windows.h>

#include <string>

namespace trelk {

namespace {
// Longest path GetModuleFileNameW can give with the long-path prefix.
constexpr DWORD kModulePathMax = 32768;

std::wstring ModulePath() {
  std::wstring path(kModulePathMax, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), kModulePathMax);
  if (n == 0 || n >= kModulePathMax) return {};
  path.resize(n);
  return path;
}

std::wstring FileNamePart(const std::wstring& path) {
  const size_t sep = path.find_last_of(L"\\/:");
  return sep == std::wstring::npos ? path : path.substr(sep + 1);
}
}  // namespace

std::wstring InstanceMutexName(const std::wstring& exePath) {
  std::wstring name = FileNamePart(exePath);
  if (name.empty()) return name;
  CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
  return name;
}

MutexGuard AcquireInstanceMutex(const std::wstring& name) {
  MutexGuard guard;
  if (name.empty()) return guard;
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) {
    // Another object kind under the same name, or no rights to it: someone
    // else has the name, so behave as if a copy ran.
    if (GetLastError() == ERROR_ACCESS_DENIED) guard.Result = GuardResult::AlreadyRunning;
    return guard;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    guard.Result = GuardResult::AlreadyRunning;
    return guard;
  }
  guard.Result = GuardResult::Acquired;
  guard.Handle = mutex;
  return guard;
}

void ReleaseInstanceMutex(MutexGuard& guard) {
  if (guard.Handle != nullptr) CloseHandle(static_cast<HANDLE>(guard.Handle));
  guard = MutexGuard{};
}

std::string ExecutableFileName() {
  const std::wstring name = FileNamePart(ModulePath());
  const int n = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), out.data(), n,
                        nullptr, nullptr);
  }
  return out;
}

GuardResult GuardSingleInstance() {
  // The handle is left open on purpose: it holds the name until exit.
  return AcquireInstanceMutex(InstanceMutexName(ModulePath())).Result;
}

}  // namespace trelk
