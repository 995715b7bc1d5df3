#pragma once
// CCRsCom: one serial port, opened by COM number, with synchronous reads and
// writes bounded by time-outs. The system's front for the port: the open
// resolves the name once (PortNaming.h) and takes the backend it names, a
// local serial device (SerialPort.h) or a serial server on the network
// (net/NetPort.h); every other call goes to that one Port.

#include <atomic>
#include <cstdint>
#include <memory>

#include "LineSettings.h"
#include "OpenFailure.h"  // OpenResult, OpenFailure
#include "Port.h"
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
  // (LineSettings says what each means). Returns an OpenResult code.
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
  // Fails at once when the port has failed; waits for room only within its
  // time-out.
  bool Write(const void* bytes, int32_t count);
  // buffer must hold count + 1 bytes: a NUL is stored behind what was read.
  bool Read(void* buffer, int32_t count);
  // What waits now, up to max bytes, without waiting for more (Port's
  // ReadWaiting): the count, 0 when nothing waits, -1 when the line failed.
  int32_t ReadWaiting(void* buffer, int32_t max);
  void SetRts(bool on);
  void SetDtr(bool on);
  // Blocks until the port has input or has hung up, or until timeoutMs
  // have passed (true: the next Read tells which), or until wake is
  // signalled (false). Lets an owner with nothing else to do sleep instead
  // of polling with short reads. kWaitForever: no time-out.
  bool WaitForInput(WakeHandle wake, int64_t timeoutMs = kWaitForever);
  // Waits, at most timeoutMs, until the driver has put everything written
  // on the line: for a writer that closes right after its last line.
  bool WaitSent(uint32_t timeoutMs);
  // Closes once what was written has gone (WaitSent), keeping it; after
  // timeoutMs it closes as Close does. False when the output was dropped.
  bool CloseAfterSent(uint32_t timeoutMs);
  // Drops what arrived before now, for a reader that wants the next line
  // and not one the driver kept from before.
  void DiscardInput();
  bool IsOpen() const { return Backend != nullptr; }
  // True once a Read found the line hung up or failed (not merely quiet):
  // the device has gone and only a new open brings it back.
  bool LineFailed() const { return Failed; }
  // Why the last Open failed; cleared (Step None) by a successful one.
  const OpenFailure& LastFailure() const { return Failure; }
  // The error of the last Write, Read or WaitSent that failed, errno's
  // values on every platform (EIO: hung up or gone; ETIMEDOUT: the line did
  // not take the bytes in time; EPIPE: a network port's connection closed);
  // 0 when none failed since the open. Kept after the close.
  // TransferFailure makes the record of it.
  int LastIoError() const;

 private:
  // Closes, dropping unsent output first when discardOutput.
  bool Release(bool discardOutput);

  // The open port's backend; null while closed.
  std::unique_ptr<Port> Backend;
  bool Failed = false;  // set by Read and ReadWaiting; their thread alone looks at it
  // The backend's error as it was at the close; EBADF for a write on a
  // closed port.
  std::atomic<int> ClosedError{0};
  OpenFailure Failure;
};

}  // namespace trelk
