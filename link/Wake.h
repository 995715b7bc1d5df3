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

class LinkWake {
 public:
  LinkWake();
  ~LinkWake();
  LinkWake(const LinkWake&) = delete;
  LinkWake& operator=(const LinkWake&) = delete;

  // False when the system gave no object; every call then does nothing and
  // Wait returns at once (the owner falls back to timed reads).
  bool Valid() const;
  // Any thread, never blocks. Stays signalled until Clear or a Wait takes it.
  void Signal();
  void Clear();
  // Sleeps until signalled (true, and clears it) or until timeoutMs have
  // passed on the monotonic clock (false); a negative time-out never ends.
  bool Wait(int64_t timeoutMs);
  WakeHandle Native() const { return Handle; }

 private:
#ifdef _WIN32
  WakeHandle Handle = nullptr;
#else
  WakeHandle Handle = -1;
#endif
};

}  // namespace trelk
