// The Windows single-instance guard: the mutex name from the executable's
// path, and two real processes competing for it.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "InstanceMutex.h"

namespace {

using trelk::AcquireInstanceMutex;
using trelk::GuardResult;
using trelk::InstanceMutexName;
using trelk::MutexGuard;

constexpr wchar_t kProbeMutex[] = L"--probe-mutex";  // child: AcquireInstanceMutex(argv[2])
constexpr wchar_t kProbeGuard[] = L"--probe-guard";  // child: GuardSingleInstance()
constexpr int kExitBase = 40;                        // child's exit code: base + result
constexpr DWORD kChildWaitMs = 60000;

int ExitCodeFor(GuardResult r) { return kExitBase + static_cast<int>(r); }

std::wstring SelfPath() {
  std::wstring path(MAX_PATH * 4, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path;
}

// Runs `exe` with `args`; its exit code, or -1 when it could not run.
int RunChild(const std::wstring& exe, const std::wstring& args) {
  std::wstring cmd = L"\"" + exe + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return -1;
  }
  int code = -1;
  if (WaitForSingleObject(pi.hProcess, kChildWaitMs) == WAIT_OBJECT_0) {
    DWORD exit = 0;
    if (GetExitCodeProcess(pi.hProcess, &exit)) code = static_cast<int>(exit);
  } else {
    TerminateProcess(pi.hProcess, 1);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

std::wstring UniqueName(const wchar_t* stem) {
  return std::wstring(stem) + std::to_wstring(GetCurrentProcessId()) + L".exe";
}

TEST(InstanceMutexName, FileNameOfThePathWithoutCase) {
  const std::pair<const wchar_t*, const wchar_t*> rows[] = {
      {L"C:\\Program Files\\trelk\\trelk-check.exe", L"trelk-check.exe"},
      {L"C:\\Program Files\\trelk\\TRELK-CHECK.EXE", L"trelk-check.exe"},
      {L"\\\\?\\D:\\bench\\Trelk-Check-2.exe", L"trelk-check-2.exe"},
      {L"D:/tools/trelk.exe", L"trelk.exe"},
      {L"trelk.exe", L"trelk.exe"},
      {L"C:\\bench\\", L""},
      {L"", L""},
  };
  for (const auto& [path, name] : rows) EXPECT_EQ(InstanceMutexName(path), name);
}

TEST(InstanceMutex, SecondProcessSeesTheFirst) {
  const std::wstring name = UniqueName(L"trelk-guard-test-");
  MutexGuard mine = AcquireInstanceMutex(name);
  ASSERT_EQ(mine.Result, GuardResult::Acquired);
  EXPECT_EQ(RunChild(SelfPath(), std::wstring(kProbeMutex) + L" " + name),
            ExitCodeFor(GuardResult::AlreadyRunning));
  // Another name is another program.
  EXPECT_EQ(RunChild(SelfPath(), std::wstring(kProbeMutex) + L" other-" + name),
            ExitCodeFor(GuardResult::Acquired));
  trelk::ReleaseInstanceMutex(mine);
  EXPECT_EQ(mine.Handle, nullptr);
  // Released (as when the first copy ends): the next one runs.
  EXPECT_EQ(RunChild(SelfPath(), std::wstring(kProbeMutex) + L" " + name),
            ExitCodeFor(GuardResult::Acquired));
}

// The program's own guard, through a copy of this executable under another
// file name: held under that name (in any letter case) it refuses to run.
TEST(InstanceMutex, ProgramGuardGoesByItsFileName) {
  wchar_t dir[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
  const std::wstring copy = std::wstring(dir) + UniqueName(L"Trelk-Guard-Copy-");
  ASSERT_TRUE(CopyFileW(SelfPath().c_str(), copy.c_str(), FALSE));

  MutexGuard held = AcquireInstanceMutex(InstanceMutexName(copy));
  ASSERT_EQ(held.Result, GuardResult::Acquired);
  EXPECT_EQ(RunChild(copy, kProbeGuard), ExitCodeFor(GuardResult::AlreadyRunning));
  trelk::ReleaseInstanceMutex(held);
  EXPECT_EQ(RunChild(copy, kProbeGuard), ExitCodeFor(GuardResult::Acquired));
  DeleteFileW(copy.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wstring(argv[1]) == kProbeMutex) {
    return ExitCodeFor(AcquireInstanceMutex(argv[2]).Result);
  }
  if (argc >= 2 && std::wstring(argv[1]) == kProbeGuard) {
    return ExitCodeFor(trelk::GuardSingleInstance());
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
