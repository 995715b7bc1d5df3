#pragma once
// What the link thread sleeps on besides the port: a port change or a stop
// signals it. An eventfd on POSIX, a manual-reset event object on Windows;
// the serial port's wait for input takes the native object as it is.

#include <cstdint>

namespace trelk {

#ifdef _WIN32
using WakeHandle = void*;  // the event object (HANDLE)
#else
using WakeHandle = int;    // the eventfd, readable while signalled
#endif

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
#ifdef _WIN32
  WakeHandle Handle = nullptr;
#else
  WakeHandle Handle = -1;
#endif
};

}  // namespace trelk
