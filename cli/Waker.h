#pragma once
// What ends trelk-io's waits on the unit: Ctrl-C or SIGTERM, and a deadline.
// Both show up on one descriptor that a wait for the port's input watches
// beside the port, so a wait sleeps until a byte, a stop or its deadline.
// The platform part lives in its own file (WakerPosix.cpp).

#include <cstdint>

namespace trelk::cli {

class Waker {
 public:
  // Takes SIGINT and SIGTERM over (once per process) and ignores SIGPIPE, so
  // a closed pipe on standard output ends a command through its own path.
  // False when the descriptors cannot be made.
  bool Install();
  ~Waker();

  // Readable once a stop came (and from then on) or once the armed deadline
  // has passed.
  int Fd() const { return Set; }
  bool StopRequested() const;
  // Deadline in ms of SteadyClock(); replaces an earlier one.
  void ArmAt(int64_t deadlineMs);
  void Disarm();
  // True and re-arms nothing when the deadline's expiry was pending.
  bool TakeExpiry();

 private:
  int Set = -1;    // the descriptor handed to waits
  int Timer = -1;
};

}  // namespace trelk::cli
