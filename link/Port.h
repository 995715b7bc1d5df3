#pragma once
// An open port, whatever is behind it: a local serial device
// (posix/SerialPort.cpp, win32/SerialPort.cpp) or a serial server on the
// network (net/NetPort.*). CCRsCom holds one, chosen once at the open; every
// call means the same on each backend, so the link and trelk-io never ask
// which one they have.

#include <cstdint>
#include <memory>

#include "OpenFailure.h"
#include "Wake.h"

namespace trelk {

class Port {
 public:
  Port() = default;
  virtual ~Port() = default;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Any thread. Fails at once when the port has failed; waits for room only
  // within the line's time-out.
  virtual bool Write(const void* bytes, int32_t count) = 0;
  // count >= 0 and buffer holding count + 1 bytes: a NUL goes behind what
  // was read. True only when count bytes came within the time-out.
  virtual bool Read(void* buffer, int32_t count) = 0;
  // What has come and waits now, up to max (> 0) bytes, with no wait for
  // more and no NUL behind: the count read, 0 when nothing waits, -1 when
  // the line hung up or failed (LineFailed then says so; the call lasts a
  // read's time-out, so a caller that reads in a loop does not spin). For a
  // reader that sleeps in WaitForInput between lines: a quiet read that
  // timed out after each line was a second wake-up a line. This default,
  // for a backend with nothing better, is one byte as Read takes it.
  virtual int32_t ReadWaiting(void* buffer, int32_t max) {
    char one[2];
    if (max <= 0) return 0;
    if (Read(one, 1)) {
      static_cast<char*>(buffer)[0] = one[0];
      return 1;
    }
    return LineFailed() ? -1 : 0;
  }
  // Until input or a hang-up (true), timeoutMs (true: the next Read tells),
  // or the wake object (false). kWaitForever: no time-out.
  virtual bool WaitForInput(WakeHandle wake, int64_t timeoutMs) = 0;
  // Until everything written is on the line, at most timeoutMs.
  virtual bool WaitSent(uint32_t timeoutMs) = 0;
  virtual void DiscardInput() = 0;
  virtual void SetRts(bool on) = 0;
  virtual void SetDtr(bool on) = 0;
  // Lets the device go; unsent output is dropped first when discardOutput,
  // so the close never waits on a line that does not take it.
  virtual void Close(bool discardOutput) = 0;
  // A Read found the line hung up or failed (not merely quiet).
  virtual bool LineFailed() const = 0;
  // The error of the last Write, Read or WaitSent that failed, as errno's
  // values on every backend; 0 when none failed since the open.
  virtual int LastIoError() const = 0;
};

// What an open gives: the port when Result is kOpenOk, else why not.
struct PortOpening {
  std::unique_ptr<Port> Opened;
  int32_t Result = kOpenNoDevice;
  OpenFailure Failure;
};

}  // namespace trelk
