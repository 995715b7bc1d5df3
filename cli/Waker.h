#pragma once
// What ends trelk-io's waits on the unit: Ctrl-C, SIGTERM or a hang-up, and
// a deadline. Both show up on one descriptor that a wait for the port's input watches
// beside the port, so a wait sleeps until a byte, a stop or its deadline.
// The platform part lives in its own file (posix/Waker.cpp, win32/Waker.cpp);
// on Windows it is an event object that Ctrl-C, Ctrl-Break, closing the
// console and the deadline set.

#include <cstdint>

#include "Wake.h"  // WakeHandle

namespace trelk::cli {

class Waker {
 public:
  // Takes SIGINT, SIGTERM and SIGHUP over (once per process) and ignores
  // SIGPIPE, so a closed pipe on standard output ends a command through its
  // own path.
  // False when the descriptors cannot be made.
  bool Install();
  // On Windows, closing the console ends the process once its handler
  // returns; the handler waits (about 4.5 s at most) until the last waker
  // has gone, so a command's ports must be closed before its waker goes.
  ~Waker();

  // Readable (signalled) once a stop came (and from then on) or once the
  // armed deadline has passed.
  WakeHandle Fd() const { return Set; }
  bool StopRequested() const;
  // Whether a stop came, for code that holds no waker.
  static bool Stopping();
  // Stops every waker's waits as a Ctrl-C does, from any thread.
  static void StopAll();
  // Deadline in ms of SteadyClock(); replaces an earlier one.
  void ArmAt(int64_t deadlineMs);
  void Disarm();
  // True and re-arms nothing when the deadline's expiry was pending.
  bool TakeExpiry();

 private:
  // The platform's objects as numbers: on POSIX the epoll descriptor handed
  // to waits and the deadline's timerfd, on Windows the event handed to
  // waits and the pending deadline's timer-queue timer.
  WakeHandle Set = kNoWakeHandle;
  WakeHandle Timer = kNoWakeHandle;
};

}  // namespace trelk::cli
