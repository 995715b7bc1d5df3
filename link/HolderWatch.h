#pragma once
// Tells the link thread when a port refused as in use may be free: the
// holder's end (a descriptor that becomes readable), and a cheap look at that
// one holder's descriptors, or at the port's own marks when no holder is
// known. Never a scan of every process: that is the open's job, once the
// port looks free.

#include <sys/types.h>

#include <cstdint>

namespace trelk {

// How often a holder that lives on is looked at.
constexpr int kHolderLookMs = 500;

class HolderWatch {
 public:
  HolderWatch() = default;
  ~HolderWatch();
  HolderWatch(const HolderWatch&) = delete;
  HolderWatch& operator=(const HolderWatch&) = delete;

  // Watches `holder` (0 when none is known) on `device`, the path the port
  // was refused at.
  void Watch(pid_t holder, const char* device);
  void Stop();
  // Readable once the holder has ended; -1 when there is nothing to wait on.
  int Descriptor() const { return Ended; }
  // True when the port looks free: the holder ended or no longer has the
  // device open, or, with no holder known, the port no longer refuses.
  bool LooksFree() const;

 private:
  bool HolderHasDevice() const;
  bool PortStillMarked() const;

  pid_t Holder = 0;
  int Ended = -1;
  uint64_t Rdev = 0;
  uint64_t DeviceFs = 0;  // the file system of its node: a pty is its devpts's
  bool RdevKnown = false;
  char Device[4096] = {};
};

}  // namespace trelk
