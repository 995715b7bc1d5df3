#pragma once
// CCRsCom: one serial port, opened by COM number, with synchronous reads and
// writes bounded by time-outs. The system's front for the port: the open
// resolves the name once (PortNaming.h) and takes the backend it names, a
// local serial device (SerialPort.h) or a serial server on the network
// (net/NetPort.h); every other call goes to that one Port.

#include <cstdint>
#include <memory>

#include "LineSettings.h"
#include "OpenFailure.h"  // OpenResult, OpenFailure
#include "Port.h"
#include "PortResult.h"
#include "PortNaming.h"
#include "Wake.h"

namespace trelk {

class CCRsCom {
 public:
  CCRsCom();
  virtual ~CCRsCom();
  CCRsCom(const CCRsCom&) = delete;
  CCRsCom& operator=(const CCRsCom&) = delete;

  // The system's own entry: the port and its line settings one by one
  // (LineSettings says what each means). Returns an OpenResult code,
  // OpenCode of how the open ended.
  int32_t Open(int32_t portNo, uint32_t baudRate, uint8_t dataBits, uint8_t parity,
               uint8_t stopBits, int32_t flow, uint32_t readIntervalMs,
               uint32_t multiplierMs, uint32_t constantMs);
  // The same with the settings as one value.
  int32_t Open(int32_t portNo, const LineSettings& settings);
  // The same steps on a device named by its path (trelk-io --device), with
  // the same exclusivity as an open by COM number; a path written as a
  // network address opens that server.
  int32_t OpenPath(const char* path, const LineSettings& settings);
  // The open of a port already resolved: for an owner that looked at the
  // resolution itself (the link's watch for a device) and must open just
  // what it saw. A network open's waits also end at once when stop (the
  // owner's wake object) is signalled; OpenWasStopped tells that failure.
  int32_t Open(const PortResolution& where, const LineSettings& settings,
               WakeHandle stop = kNoWakeHandle);
  // Discards output the line has not taken yet, so that the close never
  // waits on the driver, then lets the device go.
  bool Close();
  // The calls below give the open port's results (Port.h): done, or how
  // they fell short with errno's value inside; Closed (EBADF) on a closed
  // port, which they leave untouched.
  // Fails at once when the port has failed; waits for room only within its
  // time-out.
  Result<void> Write(const void* bytes, int32_t count);
  // buffer must hold count + 1 bytes: a NUL is stored behind what was read.
  Result<void> Read(void* buffer, int32_t count);
  // What waits now, up to max bytes, without waiting for more (Port's
  // ReadWaiting): the count, 0 when nothing waits.
  Result<int32_t> ReadWaiting(void* buffer, int32_t max);
  void SetRts(bool on);
  void SetDtr(bool on);
  // Sleeps until the port has input or has hung up (done: the next read
  // tells which), until timeoutMs have passed (TimedOut), or until wake is
  // signalled (Woken). Lets an owner with nothing else to do sleep instead
  // of polling with short reads. kWaitForever: no time-out.
  Result<void> WaitForInput(WakeHandle wake, int64_t timeoutMs = kWaitForever);
  // Waits, at most timeoutMs, until the driver has put everything written
  // on the line: for a writer that closes right after its last line.
  Result<void> WaitSent(uint32_t timeoutMs);
  // Closes once what was written has gone (WaitSent), keeping it; after
  // timeoutMs it closes as Close does, and gives WaitSent's reason. Done on
  // a closed port.
  Result<void> CloseAfterSent(uint32_t timeoutMs);
  // Drops what arrived before now, for a reader that wants the next line
  // and not one the driver kept from before.
  void DiscardInput();
  bool IsOpen() const { return Backend != nullptr; }
  // Why the last Open failed, End saying which code it returned; cleared
  // (Step None, with an open's notes) by a successful one.
  const OpenFailure& LastFailure() const { return Failure; }

 private:
  // Closes, dropping unsent output first when discardOutput.
  bool Release(bool discardOutput);

  // The open port's backend; null while closed.
  std::unique_ptr<Port> Backend;
  OpenFailure Failure;
};

}  // namespace trelk
