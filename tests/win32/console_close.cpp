// Closes a program's console as Windows does, for the tests run under Wine,
// which has no console window to close and whose CtrlRoutine does not end
// the process afterwards. Windows runs the program's console handlers with
// CTRL_CLOSE_EVENT on a thread of its own and ends the process the moment
// they return. Here the handlers run the same way (a thread of the program
// at its CtrlRoutine), and the process is ended once they return.
//
// The race that decides whether a program's last words go out is made
// certain: every other thread of the program is held while the handlers
// start, so what a handler does not wait for is never done. Held threads go
// on after kHoldMs if the handler is still running (it waits for them).
//   console_close.exe NAME.exe   exit 0 once the program has ended; 2 when
//                                NAME.exe is not running; 3 when the event
//                                could not be sent

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Windows gives a closed console's programs 5 s.
constexpr DWORD kCloseGraceMs = 5000;
// Long enough for the handlers to start on a busy machine.
constexpr DWORD kHoldMs = 1000;

DWORD FindProcess(const char* name) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Process32First(snapshot, &entry); more && found == 0;
       more = Process32Next(snapshot, &entry)) {
    if (_stricmp(entry.szExeFile, name) == 0) found = entry.th32ProcessID;
  }
  CloseHandle(snapshot);
  return found;
}

// Every thread of the process, suspended.
std::vector<HANDLE> HoldThreads(DWORD pid) {
  std::vector<HANDLE> held;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return held;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != pid) continue;
    const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
    if (thread != nullptr && SuspendThread(thread) != static_cast<DWORD>(-1)) {
      held.push_back(thread);
    } else if (thread != nullptr) {
      CloseHandle(thread);
    }
  }
  CloseHandle(snapshot);
  return held;
}

void Release(std::vector<HANDLE>& held) {
  for (const HANDLE thread : held) {
    ResumeThread(thread);
    CloseHandle(thread);
  }
  held.clear();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: console_close NAME.exe\n");
    return 64;
  }
  const DWORD pid = FindProcess(argv[1]);
  if (pid == 0) return 2;
  const HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
  // kernel32 lies at the same address in every process of a session.
  auto* routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
  if (process == nullptr || routine == nullptr) return 3;

  std::vector<HANDLE> held = HoldThreads(pid);
  const DWORD start = GetTickCount();
  const HANDLE handlers = CreateRemoteThread(process, nullptr, 0, routine,
                                             reinterpret_cast<void*>(CTRL_CLOSE_EVENT), 0, nullptr);
  if (handlers == nullptr) {
    Release(held);
    return 3;
  }
  const bool returnedAtOnce = WaitForSingleObject(handlers, kHoldMs) == WAIT_OBJECT_0;
  if (!returnedAtOnce) {
    Release(held);
    WaitForSingleObject(handlers, kCloseGraceMs - kHoldMs);
  }
  // The handlers have returned (or the grace is over): Windows ends the
  // process now.
  TerminateProcess(process, STATUS_CONTROL_C_EXIT);
  WaitForSingleObject(process, INFINITE);
  Release(held);
  std::printf("handlers %s after %lu ms\n", returnedAtOnce ? "returned at once" : "returned",
              GetTickCount() - start);
  CloseHandle(handlers);
  CloseHandle(process);
  return 0;
}
