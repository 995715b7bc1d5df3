#include "RsCom.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "Eintr.h"
#include "PortHolders.h"
#include "SerialSettings.h"
#include "net/NetPort.h"
#include "net/PortAddress.h"

namespace trelk {

namespace {

using Clock = PollClock;
using std::chrono::milliseconds;

constexpr int kOpenFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
// Far beyond any time-out the link asks for, and still without overflow in
// the clock's nanoseconds.
constexpr uint64_t kMaxTimeoutMs = uint64_t{1} << 40;

Clock::time_point DeadlineFor(Clock::time_point start, int32_t count, uint32_t multiplierMs,
                              uint32_t constantMs) {
  const uint64_t total = static_cast<uint64_t>(count) * multiplierMs + constantMs;
  return start + milliseconds(std::min(total, kMaxTimeoutMs));
}

// Waits for `events` on fd until `until`. 1 ready, 0 time out, -1 hung up or
// failed.
int WaitFor(int fd, short events, Clock::time_point until) {
  pollfd p{fd, events, 0};
  const int r = PollUntil(&p, 1, until);
  if (r <= 0) return r;
  if (p.revents & events) return 1;
  return -1;  // kHangUpEvents only
}

void ModemLines(int fd, unsigned long request, int lines) {
  ioctl(fd, request, &lines);  // a port without modem lines refuses: fine
}

void CopyText(char* to, size_t size, const char* text) { std::snprintf(to, size, "%s", text); }

}  // namespace

CCRsCom::CCRsCom() = default;

CCRsCom::~CCRsCom() {
  if (IsOpen()) Close();
}

int32_t CCRsCom::Refuse(OpenFault fault, int err, const char* device, FailureCause resolved,
                        const PortHolder* known) {
  const OpenVerdict verdict = JudgeOpenFault(fault, err, resolved);
  Failure = OpenFailure{};
  Failure.Step = verdict.Step;
  Failure.Cause = verdict.Cause;
  Failure.Errno = err;
  CopyText(Failure.Device, sizeof Failure.Device, device);
  if (verdict.Cause == FailureCause::InUse) {
    // Whoever it is, by device number: the same device may have many names.
    struct stat st;
    PortHolder holder;
    if (known != nullptr) {
      holder = *known;
    } else if (stat(device, &st) != 0 || !S_ISCHR(st.st_mode) || !FindHolder(st.st_rdev, holder)) {
      holder = PortHolder{};
    }
    if (holder.Pid != 0) {
      Failure.HolderPid = holder.Pid;
      CopyText(Failure.HolderCommand, sizeof Failure.HolderCommand, holder.Command);
    }
  }
  if (IsOpen()) Close();
  return verdict.Result;
}

int32_t CCRsCom::Open(int32_t portNo, uint32_t baudRate, uint8_t dataBits, uint8_t parity,
                      uint8_t stopBits, int32_t flow, uint32_t readIntervalMs,
                      uint32_t multiplierMs, uint32_t constantMs) {
  if (IsOpen()) return kOpenAlreadyOpen;

  const PortResolution port = ResolvePort(portNo);
  if (!port.Present) return Refuse(OpenFault::Unresolved, 0, port.Device, port.Problem);
  return OpenPath(port.Device, baudRate, dataBits, parity, stopBits, flow, readIntervalMs,
                  multiplierMs, constantMs);
}

int32_t CCRsCom::OpenPath(const char* path, uint32_t baudRate, uint8_t dataBits, uint8_t parity,
                          uint8_t stopBits, int32_t flow, uint32_t readIntervalMs,
                          uint32_t multiplierMs, uint32_t constantMs) {
  if (IsOpen()) return kOpenAlreadyOpen;
  if (path == nullptr || path[0] == '\0') return Refuse(OpenFault::OpenCall, ENOENT, "");
  if (net::LooksLikeAddress(path)) {
    return OpenNetwork(path, LineSettings{baudRate, dataBits, parity, stopBits, flow},
                       multiplierMs, constantMs);
  }

  const int fd = RetryEintr([&] { return open(path, kOpenFlags); });
  if (fd < 0) return Refuse(OpenFault::OpenCall, errno, path);

  // The port is opened exclusively, whoever the other opener is and whether
  // this runs as root or not. Our lock stops every copy of this class...
  if (RetryEintr([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    const int err = errno;
    close(fd);
    return Refuse(OpenFault::Locked, err, path);
  }
  Handle = fd;
  ExclusiveIsOurs = false;
  Failed = false;
  // ...a plain open by anyone is seen only in the descriptor tables...
  struct stat st;
  PortHolder holder;
  const bool someoneElse =
      fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && FindHolder(st.st_rdev, holder);
  if (someoneElse) return Refuse(OpenFault::OtherDescriptor, 0, path, FailureCause::None, &holder);
  // ...and the kernel's exclusive flag, which root passes over, tells of an
  // opener the tables do not show. With every process in view and none
  // holding the device the flag is stale: a pty keeps it after its setter
  // died, as the pair lives on with its master.
  int exclusive = 0;
  if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0 && !AllProcessesVisible()) {
    return Refuse(OpenFault::ExclusiveFlag, 0, path);
  }
  ExclusiveIsOurs = ioctl(fd, TIOCEXCL) == 0;

  // From here on the port is ours even when it refuses the settings: the
  // owner closes it. A device that is no terminal refuses like any other.
  Failure = OpenFailure{};
  CopyText(Failure.Device, sizeof Failure.Device, path);
  auto refuseSettings = [&](OpenFault fault, int err) {
    const OpenVerdict verdict = JudgeOpenFault(fault, err, FailureCause::None);
    Failure.Step = verdict.Step;
    Failure.Cause = verdict.Cause;
    Failure.Errno = err;
    return verdict.Result;
  };
  termios current;
  if (tcgetattr(fd, &current) != 0) return refuseSettings(OpenFault::ReadSettings, errno);

  const LineSettings settings{baudRate, dataBits, parity, stopBits, flow};
  termios wanted;
  if (!MakeTermios(current, settings, wanted)) return refuseSettings(OpenFault::Unexpressible, 0);
  if (RetryEintr([&] { return tcsetattr(fd, TCSANOW, &wanted); }) != 0) {
    return refuseSettings(OpenFault::ApplySettings, errno);
  }
  termios got;
  if (tcgetattr(fd, &got) != 0 || !TermiosTook(wanted, got)) {
    return refuseSettings(OpenFault::SettingsNotTaken, 0);
  }

  // DTR goes off until the owner raises it. RTS goes off and on again, except
  // with RTS/CTS flow, where the port keeps it on by itself.
  ModemLines(fd, TIOCMBIC, flow == kFlowRtsCts ? TIOCM_DTR : TIOCM_DTR | TIOCM_RTS);
  ReadIntervalMs = readIntervalMs;
  MultiplierMs = multiplierMs;
  ConstantMs = constantMs;
  ModemLines(fd, TIOCMBIS, TIOCM_RTS);
  Failure = OpenFailure{};
  return kOpenOk;
}

bool CCRsCom::Release(bool discardOutput) {
  if (!IsOpen()) return true;
  if (Net) {
    ReleaseNetwork(discardOutput);
    return true;
  }
  // Output the line has not taken (held by flow control, or a unit that
  // reads nothing) would hold close() for the driver's closing wait, tens of
  // seconds on real UARTs: it is dropped instead.
  if (discardOutput) tcflush(Handle, TCOFLUSH);
  ModemLines(Handle, TIOCMBIC, TIOCM_RTS);
  // Let later openers in, but only from the flag we set: another process's
  // flag is that process's to clear.
  if (ExclusiveIsOurs) ioctl(Handle, TIOCNXCL);
  ExclusiveIsOurs = false;
  close(Handle);  // also drops the lock; never retried, the fd is gone
  Handle = -1;
  return true;
}

bool CCRsCom::Write(const void* bytes, int32_t count) {
  if (Net) return Net->Write(bytes, count);
  if (!IsOpen()) return false;
  if (count == 0) return true;
  if (count < 0 || bytes == nullptr) return false;

  const int fd = Handle;
  const Clock::time_point deadline = DeadlineFor(Clock::now(), count, MultiplierMs, ConstantMs);
  const auto* p = static_cast<const unsigned char*>(bytes);
  int32_t sent = 0;
  while (sent < count) {
    const ssize_t n = write(fd, p + sent, static_cast<size_t>(count - sent));
    if (n > 0) {
      sent += static_cast<int32_t>(n);
      continue;
    }
    // A failed port fails the write at once: the caller is the window's
    // thread, and nobody loops on writes.
    if (n < 0 && ClassifyIoError(errno) == IoErrorAction::Fail) return false;
    // No room yet: wait for it within the time-out.
    if (WaitFor(fd, POLLOUT, deadline) <= 0) return false;
  }
  return true;
}

bool CCRsCom::Read(void* buffer, int32_t count) {
  if (Net) {
    const bool ok = Net->Read(buffer, count);
    Failed = Net->LineFailed();
    return ok;
  }
  if (!IsOpen()) return false;
  auto* out = static_cast<unsigned char*>(buffer);
  if (out == nullptr) return false;
  if (count < 0) {
    out[0] = '\0';
    return false;
  }

  const int fd = Handle;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = DeadlineFor(start, count, MultiplierMs, ConstantMs);
  const milliseconds interval(ReadIntervalMs);
  Clock::time_point lastByte = start;
  int32_t got = 0;
  bool failed = false;

  while (got < count) {
    // The interval runs between bytes, so only once the first has come.
    Clock::time_point until = deadline;
    if (ReadIntervalMs != 0 && got > 0) until = std::min(until, lastByte + interval);

    const int ready = WaitFor(fd, POLLIN, until);
    if (ready == 0) break;
    if (ready < 0) {
      failed = true;
      break;
    }
    const ssize_t n = read(fd, out + got, static_cast<size_t>(count - got));
    if (n > 0) {
      got += static_cast<int32_t>(n);
      lastByte = Clock::now();
    } else if (n == 0 || ClassifyIoError(errno) == IoErrorAction::Fail) {
      failed = true;  // readable but nothing to read: hung up
      break;
    }
  }

  if (failed) {
    Failed = true;
    // A device that has gone away answers at once; a caller that reads in a
    // loop would spin. The failed read therefore lasts its full time-out.
    SleepUntil(deadline);
    out[0] = '\0';
    return false;
  }
  out[got] = '\0';
  return got == count;
}

bool CCRsCom::WaitForInput(int wakeFd, int64_t timeoutMs) {
  if (Net) return Net->WaitForInput(wakeFd, timeoutMs);
  if (!IsOpen()) return false;
  pollfd fds[2] = {{Handle, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  const Clock::time_point until = timeoutMs == kWaitForever
                                      ? Clock::time_point::max()
                                      : Clock::now() + milliseconds(timeoutMs);
  const int r = PollUntil(fds, 2, until);
  if (r > 0 && fds[1].revents != 0) return false;
  // Input, hang-up or a failed poll: the next Read tells which, within its
  // time-out.
  return true;
}

bool CCRsCom::WaitSent(uint32_t timeoutMs) {
  if (Net) return Net->WaitSent(timeoutMs);
  if (!IsOpen()) return false;
  constexpr int kCheckMs = 1;  // a character at 9600 baud takes about 1 ms
  const Clock::time_point deadline = Clock::now() + milliseconds(timeoutMs);
  for (;;) {
    int queued = 0;
    if (ioctl(Handle, TIOCOUTQ, &queued) != 0) return false;
    if (queued <= 0) return true;
    if (Clock::now() >= deadline) return false;
    SleepUntil(std::min(Clock::now() + milliseconds(kCheckMs), deadline));
  }
}

void CCRsCom::DiscardInput() {
  if (Net) {
    Net->DiscardInput();
    return;
  }
  if (IsOpen()) tcflush(Handle, TCIFLUSH);
}

void CCRsCom::SetRts(bool on) {
  if (Net) {
    Net->SetRts(on);
    return;
  }
  if (!IsOpen()) return;
  ModemLines(Handle, on ? TIOCMBIS : TIOCMBIC, TIOCM_RTS);
}

void CCRsCom::SetDtr(bool on) {
  if (Net) {
    Net->SetDtr(on);
    return;
  }
  if (!IsOpen()) return;
  ModemLines(Handle, on ? TIOCMBIS : TIOCMBIC, TIOCM_DTR);
}

}  // namespace trelk
