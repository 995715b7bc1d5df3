#pragma once
// What the link thread sleeps on besides the port: a port change or a stop
// signals it. An eventfd on POSIX, a manual-reset event object on Windows;
// the serial port's wait for input takes the native object as it is.

#include <cstdint>

namespace trelk {

// The native object as a number, the same type on every platform: the
// eventfd (readable while signalled) on POSIX, the event object's HANDLE
// on Windows. Only each platform's files turn it back into what it is.
using WakeHandle = std::intptr_t;
inline constexpr WakeHandle kNoWakeHandle = -1;  // no object

constexpr int64_t kWaitForever = -1;

// Asks the scheduler to give the calling thread the CPU as soon as it wakes:
// the shortest time slice the kernel takes. A line from the unit then reaches
// GetDi while a long job (a build, another program's work) holds the core,
// instead of after the job's slice of some milliseconds. The link thread
// runs for microseconds a line, so it takes no more CPU than before. The
// thread's policy and nice value stay as they are. False where the system
// refuses the request (Linux before 6.12 takes it and keeps its own slice).
bool AskPromptWakeUp();

class LinkWake {
 public:
  LinkWake();
  ~LinkWake();
  LinkWake(const LinkWake&) = delete;
  LinkWake& operator=(const LinkWake&) = delete;

  // False when the system gave no object; Signal and Clear then do nothing
  // and Wait only sleeps out its time (the owner falls back to timed reads).
  bool Valid() const;
  // Any thread, never blocks. Stays signalled until Clear or a Wait takes it.
  void Signal();
  void Clear();
  // Sleeps until signalled (true, and clears it), until timeoutMs have passed
  // on the monotonic clock or, on POSIX, until watchFd (when >= 0) becomes
  // readable (false). kWaitForever never times out.
  bool Wait(int64_t timeoutMs, int watchFd = -1);
  WakeHandle Native() const { return Handle; }

 private:
  WakeHandle Handle = kNoWakeHandle;
};

}  // namespace trelk
