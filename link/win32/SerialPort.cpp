// The serial port on Windows: the Win32 comm functions on "\\.\COM<n>".

#include "SerialPort.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "CommSettings.h"
#include "Deadline.h"

namespace trelk {

namespace {

// Input is what the link waits for; a device that goes away ends the wait
// with an error anyway.
constexpr DWORD kWaitEvents = EV_RXCHAR;
constexpr DWORD kPurgeInput = PURGE_RXABORT | PURGE_RXCLEAR;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_TXCLEAR | kPurgeInput;
constexpr int kSentCheckMs = 1;  // a character at 9600 baud takes about 1 ms

HANDLE AsHandle(void* h) { return static_cast<HANDLE>(h); }

// Waits for an overlapped call that `started` (its result) began, and gives
// its count; false when the call failed, at once or on completion. The comm
// time-outs bound the wait.
bool Finish(HANDLE port, BOOL started, OVERLAPPED& ov, DWORD& count) {
  count = 0;
  if (!started && ClassifyWin32IoError(GetLastError()) != Win32IoAction::Pending) return false;
  if (GetOverlappedResult(port, &ov, &count, TRUE)) return true;
  // Ended by its time-out: what came (possibly nothing) is in count.
  return ClassifyWin32IoError(GetLastError()) == Win32IoAction::TimedOut;
}

void Escape(void* handle, DWORD function) {
  EscapeCommFunction(AsHandle(handle), function);  // a port without modem lines refuses: fine
}

class SerialPort final : public Port {
 public:
  ~SerialPort() override { Release(true); }
  // True when open; else Failure says why.
  bool Open(const char* path, const LineSettings& settings);
  const OpenFailure& Failure() const { return Record; }

  Result<void> Write(const void* bytes, int32_t count) override;
  Result<void> Read(void* buffer, int32_t count) override;
  Result<void> WaitForInput(WakeHandle wake, int64_t timeoutMs) override;
  Result<void> WaitSent(uint32_t timeoutMs) override;
  void DiscardInput() override;
  void SetRts(bool on) override;
  void SetDtr(bool on) override;
  void Close(bool discardOutput) override { Release(discardOutput); }

 private:
  static constexpr void* kClosedHandle = nullptr;
  bool IsOpen() const { return Handle != kClosedHandle; }
  void Release(bool discardOutput);

  // The port's HANDLE, opened for overlapped I/O so that a write never waits
  // behind the link thread's wait for input; null while closed.
  void* Handle = kClosedHandle;
  void* ReadEvent = nullptr;    // completion of Read and WaitForInput: link thread only
  OpenFailure Record;
  LineSettings Settings;        // of the open port: its time-outs
};

}  // namespace

PortOpening OpenSerialPort(const PortResolution& where, const LineSettings& settings) {
  // Windows names its ports itself: a COM n it does not list now is still
  // tried, and CreateFile tells why it is not there.
  if (where.Device[0] == '\0') {
    return Fail(MakeFailure(OpenStep::Resolve, FailureCause::NoDevice, 0, ""));
  }
  auto port = std::make_unique<SerialPort>();
  if (!port->Open(where.Device, settings)) return Fail(port->Failure());
  OpenFailure notes = port->Failure();
  return OpenedPort{std::move(port), notes};
}

namespace {

// Whether `path` opens as a character device when asked for no access at
// all (which a holder's share mode does not refuse on a file); a port held
// by another program refuses even that, and counts as one.
bool IsCharacterDevice(const char* path) {
  const HANDLE probe = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return true;
  const bool character = GetFileType(probe) == FILE_TYPE_CHAR;
  CloseHandle(probe);
  return character;
}

}  // namespace

bool SerialPort::Open(const char* path, const LineSettings& settings) {
  // Records why the open failed, with the system's error code, and how it
  // ended: the device did not open, or it did and took no settings.
  auto refuse = [&](Win32Failure why, DWORD err, OpenEnd end) {
    Record = MakeFailure(why.Step, why.Cause, static_cast<int>(err), path, end);
    return false;
  };

  // Share mode 0: nobody else opens the port while we hold it, and a port
  // someone else holds is refused here. Overlapped, so that the window's
  // write and the link thread's wait for input run side by side.
  const HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    Win32Failure why = ClassifyCreateFileError(err);
    // A disk file or a pipe that another program keeps unshared is nobody's
    // serial port: it is told as none, before the other program is blamed.
    if (why.Cause == FailureCause::InUse && !IsCharacterDevice(path)) {
      why = {OpenStep::Settings, FailureCause::NotATerminal};
    }
    // Either way the device did not open.
    return refuse(why, err, OpenEnd::DeviceRefused);
  }
  // What is no character device (a disk file, a pipe) is told as no serial
  // port at once, whatever its comm state calls would say.
  if (GetFileType(port) != FILE_TYPE_CHAR) {
    CloseHandle(port);
    return refuse({OpenStep::Settings, FailureCause::NotATerminal}, ERROR_INVALID_FUNCTION,
                  OpenEnd::SettingsRefused);
  }
  // Manual reset: GetOverlappedResult waits on it, each call resets it.
  const HANDLE readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (readEvent == nullptr) {
    const DWORD err = GetLastError();
    CloseHandle(port);
    return refuse({OpenStep::OpenDevice, FailureCause::Other}, err, OpenEnd::DeviceRefused);
  }
  Handle = port;
  ReadEvent = readEvent;

  // A port that refuses the settings is of no use to the owner and must not
  // stay held while the link waits for a pick: it is let go at once.
  auto refuseSettings = [&] {
    const DWORD err = GetLastError();
    refuse(ClassifyCommStateError(err), err, OpenEnd::SettingsRefused);
    Release(true);
    return false;
  };
  DCB current{};
  current.DCBlength = sizeof current;
  if (!GetCommState(port, &current)) return refuseSettings();
  DCB wanted = MakeDcb(current, settings);
  if (!SetCommState(port, &wanted)) return refuseSettings();
  COMMTIMEOUTS timeouts =
      MakeTimeouts(settings.ReadIntervalMs, settings.MultiplierMs, settings.ConstantMs);
  SetCommTimeouts(port, &timeouts);
  SetCommMask(port, kWaitEvents);
  Settings = settings;
  Escape(Handle, SETRTS);
  Record = OpenFailure{};
  return true;
}

void SerialPort::Release(bool discardOutput) {
  if (!IsOpen()) return;
  const HANDLE port = AsHandle(Handle);
  Escape(Handle, CLRRTS);
  SetCommMask(port, 0);
  // Unsent output goes: closing never waits for a line that flow control or
  // a stuck adapter holds. What arrived and was not read goes too.
  PurgeComm(port, discardOutput ? kPurgeAll : kPurgeInput);
  CloseHandle(port);
  CloseHandle(AsHandle(ReadEvent));
  Handle = kClosedHandle;
  ReadEvent = nullptr;
}

Result<void> SerialPort::WaitSent(uint32_t timeoutMs) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EBADF);
  const Deadline deadline = AfterMs(Now(), timeoutMs);
  for (;;) {
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(AsHandle(Handle), &errors, &status)) return FailIo(IoEnd::Failed, EIO);
    if (status.cbOutQue == 0) return {};
    if (Now() >= deadline) return FailIo(IoEnd::TimedOut, ETIMEDOUT);
    SleepUntil(std::min(AfterMs(Now(), kSentCheckMs), deadline));
  }
}

void SerialPort::DiscardInput() {
  if (IsOpen()) PurgeComm(AsHandle(Handle), kPurgeInput);
}

Result<void> SerialPort::Write(const void* bytes, int32_t count) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EBADF);
  if (count == 0) return {};
  if (count < 0 || bytes == nullptr) return FailIo(IoEnd::Invalid, EINVAL);

  // Any thread may write: each write has an event of its own.
  const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (done == nullptr) return FailIo(IoEnd::Failed, ENOMEM);
  OVERLAPPED ov{};
  ov.hEvent = done;
  const HANDLE port = AsHandle(Handle);
  DWORD written = 0;
  const BOOL started = WriteFile(port, bytes, static_cast<DWORD>(count), nullptr, &ov);
  const bool ok = Finish(port, started, ov, written);
  CloseHandle(done);
  // A failed write returns at once: the window must not stall on a port
  // whose device is gone. Recorded as on Linux: gone (EIO), or the line did
  // not take it all within the time-out.
  if (!ok) return FailIo(IoEnd::Failed, EIO);
  if (written != static_cast<DWORD>(count)) return FailIo(IoEnd::TimedOut, ETIMEDOUT);
  return {};
}

Result<void> SerialPort::Read(void* buffer, int32_t count) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EBADF);
  auto* out = static_cast<unsigned char*>(buffer);

  const Deadline deadline = IoDeadline(Now(), count, Settings.MultiplierMs, Settings.ConstantMs);
  const HANDLE port = AsHandle(Handle);
  OVERLAPPED ov{};
  ov.hEvent = AsHandle(ReadEvent);
  DWORD got = 0;
  const BOOL started = ReadFile(port, out, static_cast<DWORD>(count), nullptr, &ov);
  if (!Finish(port, started, ov, got)) {
    // The device is gone (a USB adapter pulled out): only a new open helps.
    SleepUntil(deadline);
    out[0] = '\0';
    return FailIo(IoEnd::Failed, EIO);
  }
  out[got] = '\0';
  if (got != static_cast<DWORD>(count)) return FailIo(IoEnd::TimedOut, ETIMEDOUT);
  return {};
}

Result<void> SerialPort::WaitForInput(WakeHandle wake, int64_t timeoutMs) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EBADF);
  const HANDLE port = AsHandle(Handle);

  OVERLAPPED ov{};
  ov.hEvent = AsHandle(ReadEvent);
  DWORD events = 0;
  if (WaitCommEvent(port, &events, &ov)) return {};
  // Failed at once (the device is gone, or the driver has no events): the
  // next Read tells which, within its time-out. Only a wait under way needs
  // ending below.
  if (ClassifyWin32IoError(GetLastError()) != Win32IoAction::Pending) return {};

  // Bytes that came before the wait was armed raise no new event: they are
  // input now, and the wait, which would last until the next byte, is
  // cancelled like any other.
  COMSTAT status{};
  DWORD errors = 0;
  bool input = ClearCommError(port, &errors, &status) && status.cbInQue > 0;
  bool woken = false;
  bool timedOut = false;
  if (!input) {
    const HANDLE both[] = {ov.hEvent, reinterpret_cast<HANDLE>(wake)};
    const DWORD wait = timeoutMs == kWaitForever ? INFINITE : static_cast<DWORD>(timeoutMs);
    const DWORD which = WaitForMultipleObjects(2, both, FALSE, wait);
    woken = which == WAIT_OBJECT_0 + 1;
    timedOut = which == WAIT_TIMEOUT;
    input = which == WAIT_OBJECT_0;
  }
  // Every way out ends the wait and waits for its end: the OVERLAPPED and
  // its event belong to the next Read, and a wait left pending holds the
  // port until a byte comes, which a silent unit never sends. Cancelling a
  // wait that has ended does nothing.
  CancelIoEx(port, &ov);
  DWORD unused = 0;
  GetOverlappedResult(port, &ov, &unused, TRUE);
  if (woken) return FailIo(IoEnd::Woken, 0);
  if (timedOut) return FailIo(IoEnd::TimedOut, ETIMEDOUT);
  return {};
}

void SerialPort::SetRts(bool on) {
  if (!IsOpen()) return;
  Escape(Handle, on ? SETRTS : CLRRTS);
}

void SerialPort::SetDtr(bool on) {
  if (!IsOpen()) return;
  Escape(Handle, on ? SETDTR : CLRDTR);
}

}  // namespace trelk
