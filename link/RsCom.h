#pragma once
// CCRsCom: one serial port, opened by COM number, with synchronous reads and
// writes bounded by time-outs. The only module that touches the port's system
// interface: termios in posix/RsCom.cpp, the Win32 comm functions in
// win32/RsCom.cpp; the build picks one. A port named by a network address
// (rfc2217://, tcp://) goes to the network backend, net/NetPort.*, on every
// platform (RsComNet.cpp).

#include <atomic>
#include <cstdint>
#include <memory>

#include "LineSettings.h"
#include "OpenFailure.h"  // OpenResult, OpenFailure
#include "Wake.h"
#ifndef _WIN32
#include "UucpLock.h"
#endif

namespace trelk {

namespace net {
class NetPort;
}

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
  // the same exclusivity as an open by COM number.
  int32_t OpenPath(const char* path, const LineSettings& settings);
  // Discards output the line has not taken yet, so that the close never
  // waits on the driver, then lets the device go.
  bool Close();
  // Fails at once when the port has failed; waits for room only within its
  // time-out.
  bool Write(const void* bytes, int32_t count);
  // buffer must hold count + 1 bytes: a NUL is stored behind what was read.
  bool Read(void* buffer, int32_t count);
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
  bool IsOpen() const { return Handle != kClosedHandle || Net != nullptr; }
  // True once a Read found the line hung up or failed (not merely quiet):
  // the device has gone and only a new open brings it back.
  bool LineFailed() const { return Failed; }
  // Why the last Open failed; cleared (Step None) by a successful one.
  const OpenFailure& LastFailure() const { return Failure; }
  // The error of the last Write, Read or WaitSent that failed, errno's
  // values on every platform (EIO: hung up or gone; ETIMEDOUT: the line did
  // not take the bytes in time); 0 when none failed since the open.
  // TransferFailure makes the record of it.
  int LastIoError() const { return IoError.load(); }

 private:
  // Closes, dropping unsent output first when discardOutput.
  bool Release(bool discardOutput);
  // The network backend's open and close (RsComNet.cpp).
  int32_t OpenNetwork(const char* address, const LineSettings& settings);
  void ReleaseNetwork(bool discardOutput);
  // A network port's write outcome, its failure recorded as a closed
  // connection (EPIPE).
  bool NetWritten(bool ok);
  // What every platform's Read answers before it touches a local port: a
  // network port's read, a closed port, bad arguments. True when `ok` is
  // the answer; false when the platform's own read must run.
  bool ReadAnsweredHere(void* buffer, int32_t count, bool& ok);
  // The open network port; null while closed or for a local one.
  std::unique_ptr<net::NetPort> Net;
#ifdef _WIN32
  // The port's HANDLE, opened for overlapped I/O so that a write never waits
  // behind the link thread's wait for input; null while closed.
  static constexpr void* kClosedHandle = nullptr;
  void* Handle = kClosedHandle;
  void* ReadEvent = nullptr;  // completion of Read and WaitForInput: link thread only
#else
  static constexpr int kClosedHandle = -1;
  int Handle = kClosedHandle;    // file descriptor
  bool ExclusiveIsOurs = false;  // we set the kernel's exclusive flag, so we clear it
  UucpLock Lock;                 // our lock files while the port is open
#endif
  bool Failed = false;  // set by Read; Read's thread alone looks at it
  // Written by Write (any thread), Read and WaitSent.
  std::atomic<int> IoError{0};
  OpenFailure Failure;
  LineSettings Settings;  // of the open port: its time-outs
};

}  // namespace trelk
