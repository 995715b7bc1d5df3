#include <windows.h>

#include <algorithm>
#include <chrono>

#include "Deadline.h"
#include "Wake.h"

namespace trelk {

namespace {
// A wait the system refused (it should not happen) is not retried in a spin.
constexpr DWORD kFailedWaitPauseMs = 250;
}  // namespace

// Windows already boosts a thread whose wait on a port or an event ends, so
// a woken link thread runs ahead of a busy job without asking.
bool AskPromptWakeUp() { return false; }

// Manual reset, like the eventfd: signalled until cleared, so a signal that
// lands while the link thread is busy is still there at its next wait.
LinkWake::LinkWake() {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event != nullptr) Handle = reinterpret_cast<WakeHandle>(event);
}

LinkWake::~LinkWake() {
  if (Valid()) CloseHandle(reinterpret_cast<HANDLE>(Handle));
}

bool LinkWake::Valid() const { return Handle != kNoWakeHandle; }

void LinkWake::Signal() {
  if (Valid()) SetEvent(reinterpret_cast<HANDLE>(Handle));
}

void LinkWake::Clear() {
  if (Valid()) ResetEvent(reinterpret_cast<HANDLE>(Handle));
}

// No inotify on Windows: watchFd is always -1 here, and the owner looks for
// a missing device on its timer.
bool LinkWake::Wait(int64_t timeoutMs, int /*watchFd*/) {
  const Deadline until =
      timeoutMs < 0 ? kNoDeadline : AfterMs(Now(), static_cast<uint64_t>(timeoutMs));
  for (;;) {
    DWORD waitMs = INFINITE;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Now());
      if (left.count() <= 0) return false;
      waitMs = static_cast<DWORD>(std::min<int64_t>(left.count(), INFINITE - 1));
    }
    if (!Valid()) {
      Sleep(waitMs);
      continue;
    }
    const DWORD r = WaitForSingleObject(reinterpret_cast<HANDLE>(Handle), waitMs);
    if (r == WAIT_OBJECT_0) {
      Clear();
      return true;
    }
    if (r != WAIT_TIMEOUT) Sleep(waitMs == INFINITE ? kFailedWaitPauseMs : std::min<DWORD>(waitMs, kFailedWaitPauseMs));
    // Timer resolution may end the wait a little early: the clock decides.
  }
}

}  // namespace trelk
