#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "Clock.h"
#include "Waker.h"

namespace trelk::cli {

namespace {

// The wakers' events, set by the console's handler: the command's, and one
// per unit when it runs on several COM ports at once. Written before the
// handler is installed, read by it.
constexpr int kMaxWakers = 32;
std::atomic<HANDLE> Events[kMaxWakers];
std::atomic<bool> Stopped{false};
std::atomic<bool> HandlerInstalled{false};

// Set once the command has ended and let its port go (the last waker went):
// until then a console being closed must not take the process, since the
// command may still owe the unit its all-off line. Manual reset, never reset.
HANDLE CommandEnded = nullptr;
// Windows ends the process 5 s after a close of its console whatever the
// handler does; the command gets nearly all of that.
constexpr DWORD kCloseGraceMs = 4500;

// The deadline's expiry, per waker, set by the timer thread.
struct Expiry {
  std::atomic<bool> Due{false};
  HANDLE Event = nullptr;
};
Expiry Expiries[kMaxWakers];

void StopEveryWait() {
  Stopped.store(true);
  for (auto& event : Events) {
    if (HANDLE h = event.load()) SetEvent(h);
  }
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      StopEveryWait();
      return TRUE;  // handled: the command ends through its own path
    case CTRL_CLOSE_EVENT:
      // The process ends as soon as this returns: it returns only once the
      // command has sent its all-off line and closed the port (or the grace
      // Windows gives is nearly over), so no output stays on.
      StopEveryWait();
      if (CommandEnded != nullptr) WaitForSingleObject(CommandEnded, kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

void CALLBACK OnDeadline(void* context, BOOLEAN) {
  auto* expiry = static_cast<Expiry*>(context);
  expiry->Due.store(true);
  SetEvent(expiry->Event);
}

int SlotOf(HANDLE event) {
  for (int i = 0; i < kMaxWakers; ++i) {
    if (Events[i].load() == event) return i;
  }
  return -1;
}

// A timer-queue timer takes a DWORD of milliseconds: a deadline further off
// (a watch of weeks) is armed at the longest, and armed again when it fires.
constexpr int64_t kLongestTimerMs = INFINITE - 1;

// The header keeps the objects as numbers (WakeHandle).
HANDLE AsHandle(WakeHandle h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

bool Waker::Install() {
  if (Set != kNoWakeHandle) return true;
  // Manual reset, like the descriptors on POSIX: set until taken.
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return false;
  int slot = -1;
  for (int i = 0; i < kMaxWakers && slot < 0; ++i) {
    HANDLE none = nullptr;
    if (Events[i].compare_exchange_strong(none, event)) slot = i;
  }
  if (slot < 0) {
    CloseHandle(event);
    return false;
  }
  Expiries[slot].Event = event;
  Set = reinterpret_cast<WakeHandle>(event);
  if (!HandlerInstalled.exchange(true)) {
    CommandEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  }
  if (Stopped.load()) SetEvent(event);
  return true;
}

Waker::~Waker() {
  if (Set == kNoWakeHandle) return;
  Disarm();
  const int slot = SlotOf(AsHandle(Set));
  if (slot >= 0) Events[slot].store(nullptr);
  CloseHandle(AsHandle(Set));
  // The command's ports are closed before its waker goes (trelk-io's main
  // holds the waker around the whole command): a console close may end the
  // process now.
  bool anyLeft = false;
  for (auto& event : Events) anyLeft = anyLeft || event.load() != nullptr;
  if (!anyLeft && CommandEnded != nullptr) SetEvent(CommandEnded);
}

bool Waker::StopRequested() const { return Stopped.load(); }

bool Waker::Stopping() { return Stopped.load(); }

void Waker::StopAll() { StopEveryWait(); }

void Waker::ArmAt(int64_t deadlineMs) {
  if (Set == kNoWakeHandle) return;
  Disarm();  // an old expiry must not end the new wait
  const int slot = SlotOf(AsHandle(Set));
  if (slot < 0) return;
  const int64_t delay = deadlineMs - SteadyClock().NowMs();
  HANDLE timer = nullptr;
  if (CreateTimerQueueTimer(&timer, nullptr, OnDeadline, &Expiries[slot],
                            static_cast<DWORD>(std::clamp<int64_t>(delay, 0, kLongestTimerMs)), 0,
                            WT_EXECUTEINTIMERTHREAD | WT_EXECUTEONLYONCE)) {
    Timer = reinterpret_cast<WakeHandle>(timer);
  }
}

void Waker::Disarm() {
  if (Timer != kNoWakeHandle) {
    // INVALID_HANDLE_VALUE: returns once a running callback has finished.
    DeleteTimerQueueTimer(nullptr, AsHandle(Timer), INVALID_HANDLE_VALUE);
    Timer = kNoWakeHandle;
  }
  TakeExpiry();
}

bool Waker::TakeExpiry() {
  if (Set == kNoWakeHandle) return false;
  const int slot = SlotOf(AsHandle(Set));
  if (slot < 0) return false;
  const bool due = Expiries[slot].Due.exchange(false);
  // A stop keeps the event set for the rest of the run.
  if (due && !Stopped.load()) ResetEvent(AsHandle(Set));
  return due;
}

}  // namespace trelk::cli
