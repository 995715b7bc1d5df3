#pragma once
// An open port, whatever is behind it: a local serial device
// (posix/SerialPort.cpp, win32/SerialPort.cpp) or a serial server on the
// network (net/NetPort.*). CCRsCom holds one, chosen once at the open; every
// call means the same on each backend, so the link and trelk-io never ask
// which one they have.

#include <cstdint>
#include <memory>

#include "OpenFailure.h"
#include "PortResult.h"
#include "Wake.h"

namespace trelk {

class Port {
 public:
  Port() = default;
  virtual ~Port() = default;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Every call that can fall short says so in its Result (PortResult.h):
  // the value, or how it fell short with errno's value inside. A Failed
  // one means the device has gone: only a new open brings it back.

  // Any thread. Done when all count bytes went; TimedOut (ETIMEDOUT) when
  // the line did not take them within the time-out; Failed at once when the
  // port has failed (its errno); Closed (EBADF); Invalid for a negative
  // count or no bytes.
  virtual Result<void> Write(const void* bytes, int32_t count) = 0;
  // count >= 0 and buffer holding count + 1 bytes: a NUL goes behind what
  // was read. Done only when count bytes came; TimedOut (ETIMEDOUT) when
  // fewer came within the time-out (they are in the buffer); Failed when the
  // line hung up or failed (the call lasts its time-out, so a caller that
  // reads in a loop does not spin).
  virtual Result<void> Read(void* buffer, int32_t count) = 0;
  // What has come and waits now, up to max (> 0) bytes, with no wait for
  // more and no NUL behind: the count read, 0 when nothing waits; Failed
  // when the line hung up or failed (the call lasts a read's time-out, so a
  // caller that reads in a loop does not spin). For a reader that sleeps in
  // WaitForInput between lines: a quiet read that timed out after each line
  // was a second wake-up a line. This default, for a backend with nothing
  // better, is one byte as Read takes it.
  virtual Result<int32_t> ReadWaiting(void* buffer, int32_t max) {
    char one[2];
    if (max <= 0) return 0;
    const Result<void> read = Read(one, 1);
    if (read) {
      static_cast<char*>(buffer)[0] = one[0];
      return 1;
    }
    if (read.Error().End == IoEnd::TimedOut) return 0;
    return Fail(read.Error());
  }
  // Done on input or a hang-up (the next read tells which), TimedOut after
  // timeoutMs, Woken by the wake object. kWaitForever: no time-out.
  virtual Result<void> WaitForInput(WakeHandle wake, int64_t timeoutMs) = 0;
  // Done once everything written is on the line; TimedOut (ETIMEDOUT) after
  // timeoutMs; Failed when the port cannot tell.
  virtual Result<void> WaitSent(uint32_t timeoutMs) = 0;
  // Neither of these is examined by anyone: a port without modem lines
  // refuses them, which is fine.
  virtual void DiscardInput() = 0;
  virtual void SetRts(bool on) = 0;
  virtual void SetDtr(bool on) = 0;
  // Lets the device go; unsent output is dropped first when discardOutput,
  // so the close never waits on a line that does not take it.
  virtual void Close(bool discardOutput) = 0;
};

// An open port, with the notes its open keeps (OthersUnseen,
// LockFileErrno; Step None).
struct OpenedPort {
  std::unique_ptr<Port> Opened;
  OpenFailure Notes;
};

// What an open gives: the port, or the record of why not (its End says
// which code CCRsCom::Open returns).
using PortOpening = Result<OpenedPort, OpenFailure>;

}  // namespace trelk
