#pragma once
// A simulated I/O unit on the master side of a pseudo-terminal. The slave side
// is published as <dir>/COM<n>, where the link finds it like a real port.
// Used by trelk-unit-sim and, as the same code, by the tests.
//
// The unit runs on a thread of its own, which alone touches the pty: it sends
// on its timer, reads everything the far end writes, and carries out SendRaw,
// HangUp and Replug in the order they were asked for. Every public operation
// is safe to call from any thread and never blocks without bound.
//
// The unit holds only the master (a host looking for other openers of its
// port finds none); what it sends while no host has the slave open waits in
// the pty (a few KB, then the unit's lines are dropped) and a host that opens
// later reads that first.
// Set the mode and inputs before Start when the very first bytes matter.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Loopback.h"
#include "Traffic.h"

namespace trelk::sim {

class SimUnit {
 public:
  // How the unit behaves on its own timer (Traffic.h).
  using Mode = sim::Mode;

  static constexpr int kDefaultPeriodMs = 200;

  SimUnit();
  ~SimUnit();  // Stop()
  SimUnit(const SimUnit&) = delete;
  SimUnit& operator=(const SimUnit&) = delete;

  // Opens a pty pair, links <dir>/COM<comNo> to the slave (replacing a stale
  // link) and starts the unit; its first line goes out at once. False when it
  // already runs, on a bad argument or when the pty or the link cannot be made.
  bool Start(const std::string& dir, int comNo, int periodMs = kDefaultPeriodMs);
  // Plays the unit on a virtual machine's serial line instead: connects to
  // the listening unix socket `path` (QEMU's socket chardev) and starts. The
  // modes, raw bytes and the loopback work as on a pty; there is no alias,
  // and HangUp, Replug, Unplug and Plug are the machine's business (they do
  // nothing and report false). When the machine closes the socket the unit
  // stays hung up. False when nobody listens at `path`.
  bool StartOnSocket(const std::string& path, int periodMs = kDefaultPeriodMs);
  // Stops the unit, closes the pty and removes the alias (if it is still ours).
  // What was received stays readable.
  void Stop();
  bool IsRunning() const;

  std::string AliasPath() const;  // <dir>/COM<n>
  std::string SlavePath() const;  // /dev/pts/N (the socket's path); empty while hung up

  void SetInputs(const std::string& bits);  // eight '0'/'1'; anything else is ignored
  std::string Inputs() const;
  void SetMode(Mode mode);
  Mode CurrentMode() const;
  void SetPeriodUs(int64_t periodUs);  // > 0; the next line follows the new period
  // Reads what the host writes as a real unit's UART takes it: at most one
  // byte per usPerByte (1042 at 9600 baud, a line in 10.4 ms), none banked
  // while nothing comes; 0 (the default) takes all at once. What is not read
  // yet waits in the pty, where a host's flush of its output drops it, as a
  // real UART drops what it has not sent.
  void SetReadPaceUs(int64_t usPerByte);
  // A unit that takes nothing (true) until it reads again (false); the pty
  // fills, and then the host's writes wait.
  void PauseReading(bool paused);
  // Written at once, as they stand, after whatever the unit is in the middle
  // of sending. Dropped while hung up or stopped.
  void SendRaw(const std::string& bytes);

  // The far end goes away, as when a USB unit is unplugged: the master and the
  // unit's own hold on the slave close, so an open slave sees hang-up. The
  // alias is left dangling. Returns once done.
  bool HangUp();
  bool IsHungUp() const;
  // A new pty comes up behind the same alias (hanging up the old one first if
  // needed); the alias is replaced atomically. Returns once done.
  bool Replug();
  // Unplugged as udev shows it: the pty hangs up and the alias is removed.
  bool Unplug();
  // Plugged in again: a new pty (often a new /dev/pts/N) and the alias made
  // anew. Returns once done.
  bool Plug();

  // Wires the outputs back onto the inputs: each valid output line the unit
  // receives sets its paired inputs after the wiring's delay; stuck inputs
  // hold their value in every line sent. Disabled wiring: inputs as set.
  void SetLoopback(const LoopbackWiring& wiring);
  LoopbackWiring Loopback() const;

  std::string Received() const;                    // every byte the unit got
  std::vector<std::string> ReceivedLines() const;  // each ended by LF, CR LF kept
  // The complete lines from index `first` on (for callers that follow along).
  std::vector<std::string> ReceivedLinesFrom(size_t first) const;
  // When each of ReceivedLines() came in: µs on the steady clock, read as
  // soon as the pty had it (for timing what a host sends).
  std::vector<int64_t> ReceivedLineTimesUs() const;
  bool WaitForLines(size_t count, int timeoutMs) const;
  void ClearReceived();
  uint64_t LinesSent() const;  // valid input lines sent so far (fully written)
  // When the last of LinesSent() was fully written: µs on the steady clock
  // (0 before the first), for timing what a host does after the unit's
  // last line.
  int64_t LastLineSentUs() const;

 private:
  struct Impl;
  Impl* P;
};

}  // namespace trelk::sim
