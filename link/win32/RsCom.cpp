// CCRsCom on Windows: the Win32 comm functions on "\\.\COM<n>".

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "CommSettings.h"
#include "Deadline.h"
#include "RsCom.h"
#include "net/NetPort.h"
#include "net/PortAddress.h"
#include "net/PortAddress.h"

namespace trelk {

namespace {

// Far longer than any path the COM form yields.
constexpr size_t kComPathSize = 128;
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

}  // namespace

int32_t CCRsCom::Open(int32_t portNo, const LineSettings& settings) {
  if (IsOpen()) return kOpenAlreadyOpen;
  char path[kComPathSize];
  if (!FormatComPath(portNo, path, sizeof path)) {
    Failure = MakeFailure(OpenStep::Resolve, FailureCause::NoDevice, 0, "");
    return kOpenNoDevice;
  }
  return OpenPath(path, settings);
}

int32_t CCRsCom::OpenPath(const char* path, const LineSettings& settings) {
  if (IsOpen()) return kOpenAlreadyOpen;
  if (path == nullptr || path[0] == '\0') {
    Failure = MakeFailure(OpenStep::Resolve, FailureCause::NoDevice, 0, "");
    return kOpenNoDevice;
  }
  if (net::LooksLikeAddress(path)) return OpenNetwork(path, settings);
  // Records why the open failed, with the system's error code.
  auto refuse = [&](Win32Failure why, DWORD err, int32_t result) {
    Failure = MakeFailure(why.Step, why.Cause, static_cast<int>(err), path);
    return result;
  };

  // Share mode 0: nobody else opens the port while we hold it, and a port
  // someone else holds is refused here. Overlapped, so that the window's
  // write and the link thread's wait for input run side by side.
  const HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    return refuse(ClassifyCreateFileError(err), err, kOpenNoDevice);
  }
  // Manual reset: GetOverlappedResult waits on it, each call resets it.
  const HANDLE readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (readEvent == nullptr) {
    const DWORD err = GetLastError();
    CloseHandle(port);
    return refuse({OpenStep::OpenDevice, FailureCause::Other}, err, kOpenNoDevice);
  }
  Handle = port;
  ReadEvent = readEvent;
  Failed = false;

  // A port that refuses the settings is of no use to the owner and must not
  // stay held while the link waits for a pick: it is let go at once.
  auto refuseSettings = [&] {
    const DWORD err = GetLastError();
    const int32_t result = refuse(ClassifyCommStateError(err), err, kOpenSettingsRefused);
    Release(true);
    return result;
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
  Failure = OpenFailure{};
  IoError.store(0);
  return kOpenOk;
}

bool CCRsCom::Release(bool discardOutput) {
  if (!IsOpen()) return true;
  if (Net) {
    ReleaseNetwork(discardOutput);
    return true;
  }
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
  return true;
}

bool CCRsCom::WaitSent(uint32_t timeoutMs) {
  if (Net) return Net->WaitSent(timeoutMs);
  if (!IsOpen()) return false;
  const Deadline deadline = AfterMs(Now(), timeoutMs);
  for (;;) {
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(AsHandle(Handle), &errors, &status)) {
      IoError.store(EIO);
      return false;
    }
    if (status.cbOutQue == 0) return true;
    if (Now() >= deadline) {
      IoError.store(ETIMEDOUT);
      return false;
    }
    SleepUntil(std::min(AfterMs(Now(), kSentCheckMs), deadline));
  }
}

void CCRsCom::DiscardInput() {
  if (Net) {
    Net->DiscardInput();
    return;
  }
  if (IsOpen()) PurgeComm(AsHandle(Handle), kPurgeInput);
}

bool CCRsCom::Write(const void* bytes, int32_t count) {
  if (Net) return NetWritten(Net->Write(bytes, count));
  if (!IsOpen()) {
    IoError.store(EBADF);
    return false;
  }
  if (count == 0) return true;
  if (count < 0 || bytes == nullptr) return false;

  // Any thread may write: each write has an event of its own.
  const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (done == nullptr) return false;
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
  if (!ok) IoError.store(EIO);
  if (ok && written != static_cast<DWORD>(count)) IoError.store(ETIMEDOUT);
  return ok && written == static_cast<DWORD>(count);
}

bool CCRsCom::Read(void* buffer, int32_t count) {
  if (bool ok; ReadAnsweredHere(buffer, count, ok)) return ok;
  auto* out = static_cast<unsigned char*>(buffer);

  const Deadline deadline = IoDeadline(Now(), count, Settings.MultiplierMs, Settings.ConstantMs);
  const HANDLE port = AsHandle(Handle);
  OVERLAPPED ov{};
  ov.hEvent = AsHandle(ReadEvent);
  DWORD got = 0;
  const BOOL started = ReadFile(port, out, static_cast<DWORD>(count), nullptr, &ov);
  if (!Finish(port, started, ov, got)) {
    // The device is gone (a USB adapter pulled out): only a new open helps.
    Failed = true;
    IoError.store(EIO);
    SleepUntil(deadline);
    out[0] = '\0';
    return false;
  }
  out[got] = '\0';
  return got == static_cast<DWORD>(count);
}

bool CCRsCom::WaitForInput(WakeHandle wake, int64_t timeoutMs) {
  if (Net) return Net->WaitForInput(wake, timeoutMs);
  if (!IsOpen()) return false;
  const HANDLE port = AsHandle(Handle);

  OVERLAPPED ov{};
  ov.hEvent = AsHandle(ReadEvent);
  DWORD events = 0;
  if (WaitCommEvent(port, &events, &ov)) return true;
  // Failed at once (the device is gone, or the driver has no events): the
  // next Read tells which, within its time-out. Only a wait under way needs
  // ending below.
  if (ClassifyWin32IoError(GetLastError()) != Win32IoAction::Pending) return true;

  // Bytes that came before the wait was armed raise no new event: they are
  // input now, and the wait, which would last until the next byte, is
  // cancelled like any other.
  COMSTAT status{};
  DWORD errors = 0;
  bool input = ClearCommError(port, &errors, &status) && status.cbInQue > 0;
  bool woken = false;
  if (!input) {
    const HANDLE both[] = {ov.hEvent, AsHandle(wake)};
    const DWORD wait = timeoutMs == kWaitForever ? INFINITE : static_cast<DWORD>(timeoutMs);
    const DWORD which = WaitForMultipleObjects(2, both, FALSE, wait);
    woken = which == WAIT_OBJECT_0 + 1;
    input = which == WAIT_OBJECT_0;
  }
  // Every way out ends the wait and waits for its end: the OVERLAPPED and
  // its event belong to the next Read, and a wait left pending holds the
  // port until a byte comes, which a silent unit never sends. Cancelling a
  // wait that has ended does nothing.
  CancelIoEx(port, &ov);
  DWORD unused = 0;
  GetOverlappedResult(port, &ov, &unused, TRUE);
  return !woken;
}

void CCRsCom::SetRts(bool on) {
  if (Net) {
    Net->SetRts(on);
    return;
  }
  if (!IsOpen()) return;
  Escape(Handle, on ? SETRTS : CLRRTS);
}

void CCRsCom::SetDtr(bool on) {
  if (Net) {
    Net->SetDtr(on);
    return;
  }
  if (!IsOpen()) return;
  Escape(Handle, on ? SETDTR : CLRDTR);
}

}  // namespace trelk
