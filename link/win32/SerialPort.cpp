// The serial port on Windows: the Win32 comm functions on "\\.\COM<n>".

#include "SerialPort.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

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
// How often a call whose event was set before its end looks at its status,
// and how long a cancelled wait's status is looked at (a wait on a
// pseudo-terminal ends within 1-2 ms under Wine).
constexpr DWORD kEndPollMs = 1;
constexpr uint64_t kCancelledWaitEndMs = 50;
// A read or write still said to run this long after its time-outs is
// cancelled (a loaded machine may be late by far less).
constexpr uint64_t kEndSlackMs = 2000;

HANDLE AsHandle(void* h) { return static_cast<HANDLE>(h); }

// Waits until the overlapped read or write `ov` describes has ended, and
// gives its count; false when it failed. GetOverlappedResult returns as
// soon as the call's event is set, and a set event does not prove the call
// ended (a signal meant for another call, doc/windows.md). A read still
// running when its caller has moved on takes the unit's next byte into a
// buffer nobody reads. So the call's own status decides; the port's
// time-outs end every read and write, and after a stray signal the status
// is looked at every kEndPollMs until then.
bool AwaitEnd(HANDLE port, OVERLAPPED& ov, DWORD& count, Deadline endsBy) {
  count = 0;
  GetOverlappedResult(port, &ov, &count, TRUE);  // as a rule, the end itself
  while (!HasOverlappedIoCompleted(&ov)) {
    // Past its time-outs and still said to run: ended as failed.
    if (Now() >= endsBy) CancelIoEx(port, &ov);
    ResetEvent(ov.hEvent);
    if (!HasOverlappedIoCompleted(&ov)) WaitForSingleObject(ov.hEvent, kEndPollMs);
  }
  count = 0;
  if (GetOverlappedResult(port, &ov, &count, FALSE)) return true;
  // Ended by its time-out: what came (possibly nothing) is in count.
  return ClassifyWin32IoError(GetLastError()) == Win32IoAction::TimedOut;
}

// Waits for the end of a WaitCommEvent just cancelled. On Windows its event
// is set once it has ended. Wine may set it while the wait's status still
// says pending, and that status may never change, or set it once more
// later (doc/windows.md): the status is looked at for a while, then the
// wait counts as ended. Its OVERLAPPED, mask and event are kept for it
// (SerialPort::WaitBlock), so whatever Wine writes or sets later lands
// there and ends no read.
void AwaitCancelledWait(HANDLE port, OVERLAPPED& ov) {
  DWORD unused = 0;
  GetOverlappedResult(port, &ov, &unused, TRUE);
  const Deadline until = AfterMs(Now(), kCancelledWaitEndMs);
  while (!HasOverlappedIoCompleted(&ov) && Now() < until) Sleep(kEndPollMs);
}

// The result of an overlapped call that `started` (its BOOL) began: see
// AwaitEnd. The comm time-outs end it by `due`.
bool Finish(HANDLE port, BOOL started, OVERLAPPED& ov, DWORD& count, Deadline due) {
  count = 0;
  if (!started && ClassifyWin32IoError(GetLastError()) != Win32IoAction::Pending) return false;
  return AwaitEnd(port, ov, count, AfterMs(due, kEndSlackMs));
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
  Result<int32_t> ReadWaiting(void* buffer, int32_t max) override;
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
  // ReadFile of count bytes into out with the port's time-outs: the count
  // read, or -1 when the device failed.
  int32_t ReadSome(void* out, DWORD count);

  // The port's HANDLE, opened for overlapped I/O so that a write never waits
  // behind the link thread's wait for input; null while closed.
  void* Handle = kClosedHandle;
  // Completion of the reads, link thread only. The wait for input has an
  // event of its own: a late signal of the wait's event (Wine) must not end
  // a read that is still running.
  void* ReadEvent = nullptr;
  // The wait's OVERLAPPED, event mask and event. A cancelled wait whose end
  // Wine never shows (see AwaitCancelledWait) may still write into them or
  // set the event: its block is then left as it is, never freed and its
  // event never closed (a few dozen bytes and a handle each time), and the
  // next wait takes a new one.
  struct WaitBlock {
    OVERLAPPED Ov{};
    DWORD Mask = 0;
    HANDLE Event = nullptr;
  };
  WaitBlock* Wait = nullptr;
  void DropWait();
  // The next ReadWaiting is the first since WaitForInput said input: when
  // nothing waits then, it reads one byte within the time-outs (see there).
  bool AfterWait = false;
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
  // Manual reset: GetOverlappedResult waits on them, each call resets its
  // own at its start.
  const HANDLE readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (readEvent == nullptr) {
    const DWORD err = GetLastError();
    CloseHandle(port);
    return refuse({OpenStep::OpenDevice, FailureCause::Other}, err, OpenEnd::DeviceRefused);
  }
  Handle = port;
  ReadEvent = readEvent;
  AfterWait = false;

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
  DropWait();
  Handle = kClosedHandle;
  ReadEvent = nullptr;
}

void SerialPort::DropWait() {
  if (Wait == nullptr) return;
  if (HasOverlappedIoCompleted(&Wait->Ov)) {
    CloseHandle(Wait->Event);
    delete Wait;
  }
  Wait = nullptr;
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
  const Deadline due = IoDeadline(Now(), count, Settings.MultiplierMs, Settings.ConstantMs);
  const BOOL started = WriteFile(port, bytes, static_cast<DWORD>(count), nullptr, &ov);
  const bool ok = Finish(port, started, ov, written, due);
  CloseHandle(done);
  // A failed write returns at once: the window must not stall on a port
  // whose device is gone. Recorded as on Linux: gone (EIO), or the line did
  // not take it all within the time-out.
  if (!ok) return FailIo(IoEnd::Failed, EIO);
  if (written != static_cast<DWORD>(count)) return FailIo(IoEnd::TimedOut, ETIMEDOUT);
  return {};
}

int32_t SerialPort::ReadSome(void* out, DWORD count) {
  const Deadline deadline =
      IoDeadline(Now(), static_cast<int32_t>(count), Settings.MultiplierMs, Settings.ConstantMs);
  const HANDLE port = AsHandle(Handle);
  OVERLAPPED ov{};
  ov.hEvent = AsHandle(ReadEvent);
  DWORD got = 0;
  const BOOL started = ReadFile(port, out, count, nullptr, &ov);
  if (!Finish(port, started, ov, got, deadline)) {
    // The device is gone (a USB adapter pulled out): only a new open helps.
    SleepUntil(deadline);
    return -1;
  }
  return static_cast<int32_t>(got);
}

Result<void> SerialPort::Read(void* buffer, int32_t count) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EBADF);
  AfterWait = false;
  auto* out = static_cast<unsigned char*>(buffer);
  const int32_t got = ReadSome(out, static_cast<DWORD>(count));
  out[got < 0 ? 0 : got] = '\0';
  if (got < 0) return FailIo(IoEnd::Failed, EIO);
  if (got != count) return FailIo(IoEnd::TimedOut, ETIMEDOUT);
  return {};
}

Result<int32_t> SerialPort::ReadWaiting(void* buffer, int32_t max) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EBADF);
  if (max <= 0) return 0;
  const HANDLE port = AsHandle(Handle);
  auto* out = static_cast<char*>(buffer);
  int32_t taken = 0;
  bool firstSinceWait = AfterWait;
  AfterWait = false;
  // At most two rounds: the byte a first read after the wait waited for,
  // then what came behind it.
  while (taken < max) {
    COMSTAT status{};
    DWORD errors = 0;
    // A device that is gone fails this (Windows); Wine on a pseudo-terminal
    // whose unit hung up answers it, and the read below tells.
    const DWORD queued = ClearCommError(port, &errors, &status) ? status.cbInQue : 0;
    const DWORD count = WaitingReadCount(queued, max - taken, firstSinceWait);
    if (count == 0) break;
    const int32_t got = ReadSome(out + taken, count);
    if (got < 0) {  // what came first is kept; the next call fails
      if (taken > 0) return taken;
      return FailIo(IoEnd::Failed, EIO);
    }
    taken += got;
    if (!firstSinceWait || got == 0) break;
    firstSinceWait = false;
  }
  return taken;
}

Result<void> SerialPort::WaitForInput(WakeHandle wake, int64_t timeoutMs) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EBADF);
  const HANDLE port = AsHandle(Handle);
  AfterWait = true;

  if (Wait != nullptr && !HasOverlappedIoCompleted(&Wait->Ov)) DropWait();
  if (Wait == nullptr) {
    // Manual reset: WaitCommEvent resets it at its start.
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return {};  // the next read tells, within its time-out
    Wait = new (std::nothrow) WaitBlock;
    if (Wait == nullptr) {
      CloseHandle(event);
      return {};
    }
    Wait->Event = event;
  }
  OVERLAPPED& ov = Wait->Ov;
  ov = OVERLAPPED{};
  ov.hEvent = Wait->Event;
  // Ended at once: input (Wine raises EV_RXCHAR for bytes already queued).
  if (WaitCommEvent(port, &Wait->Mask, &ov)) return {};
  // Failed at once (the device is gone, or the driver has no events): the
  // next read tells which, within its time-out. Only a wait under way needs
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
  // Every way out ends the wait and waits for its end: a wait left pending
  // holds the port until a byte comes, which a silent unit never sends.
  // Cancelling a wait that has ended does nothing.
  CancelIoEx(port, &ov);
  AwaitCancelledWait(port, ov);
  if (woken) {
    AfterWait = false;
    return FailIo(IoEnd::Woken, 0);
  }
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
