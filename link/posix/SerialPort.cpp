// The serial port on POSIX: termios on the device, held exclusively by our
// lock, the kernel's exclusive flag and a lock file.

#include "SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string_view>

#include "Eintr.h"
#include "PortHolders.h"
#include "PortResolution.h"
#include "SerialSettings.h"
#include "UucpLock.h"

namespace trelk {

namespace {

using std::chrono::milliseconds;

constexpr int kOpenFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// Waits for `events` on fd until `until`. 1 ready, 0 time out, -1 hung up or
// failed.
int WaitFor(int fd, short events, Deadline until) {
  pollfd p{fd, events, 0};
  const int r = PollUntil(&p, 1, until);
  if (r <= 0) return r;
  if (p.revents & events) return 1;
  return -1;  // hang-up or error only
}

void ModemLines(int fd, unsigned long request, int lines) {
  ioctl(fd, request, &lines);  // a port without modem lines refuses: fine
}

// The record of an open that failed at `fault`, the holder named when it
// is known or visible.
OpenFailure Judged(OpenFault fault, int err, const char* device, FailureCause resolved = {},
                   const PortHolder* known = nullptr) {
  const OpenVerdict verdict = JudgeOpenFault(fault, err, resolved);
  OpenFailure failure = MakeFailure(verdict.Step, verdict.Cause, err, device, verdict.End);
  if (verdict.Cause == FailureCause::InUse) {
    // Whoever it is, by device number: the same device may have many names.
    struct stat st;
    PortHolder holder;
    if (known != nullptr) {
      holder = *known;
    } else if (stat(device, &st) != 0 || !S_ISCHR(st.st_mode) || !FindHolder(st, holder)) {
      holder = PortHolder{};
    }
    if (holder.Pid != 0) NoteHolder(failure, holder.Pid, holder.Command);
  }
  return failure;
}

// A port nobody has set up is in the driver's cooked default, whose echo
// sends every byte the unit writes straight back to it: the unit then reads
// its own inputs as outputs to switch. The echo goes off at once, before the
// slow look for other holders; `saved` keeps what was there so a refusal
// can put it back. True when the settings were changed.
bool SilenceEcho(int fd, termios& saved) {
  if (tcgetattr(fd, &saved) != 0) return false;
  constexpr tcflag_t kEchoes = ECHO | ECHONL;
  if ((saved.c_lflag & kEchoes) == 0) return false;  // a data line already
  termios quiet = saved;
  quiet.c_lflag &= ~kEchoes;
  return RetryEintr([&] { return tcsetattr(fd, TCSANOW, &quiet); }) == 0;
}

// The kernel's class of the character device `rdev`, from sysfs, without
// opening it: true when it is no tty (mem for /dev/null).
bool SysfsSaysNoTerminal(dev_t rdev) {
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", major(rdev), minor(rdev));
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return false;
  return ClassIsNoTerminal(std::string_view(target, static_cast<size_t>(n)));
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
  static constexpr int kClosedHandle = -1;
  bool IsOpen() const { return Handle != kClosedHandle; }
  void Release(bool discardOutput);

  int Handle = kClosedHandle;    // file descriptor
  bool ExclusiveIsOurs = false;  // we set the kernel's exclusive flag, so we clear it
  UucpLock Lock;                 // our lock files while the port is open
  OpenFailure Record;
  LineSettings Settings;         // of the open port: its time-outs
};

}  // namespace

PortOpening OpenSerialPort(const PortResolution& where, const LineSettings& settings) {
  if (!where.Present) return Fail(Judged(OpenFault::Unresolved, 0, where.Device, where.Problem));
  auto port = std::make_unique<SerialPort>();
  if (!port->Open(where.Device, settings)) return Fail(port->Failure());
  OpenFailure notes = port->Failure();
  return OpenedPort{std::move(port), notes};
}

bool SerialPort::Open(const char* path, const LineSettings& settings) {
  // Not root: other users' descriptors are closed to us, and a program of
  // theirs that leaves no mark (lock file, exclusive flag) goes unseen. The
  // record says so, for the texts of a refusal or of a line gone quiet.
  bool othersUnseen = false;
  // Records why the open failed, closes what was opened, returns false.
  auto refuse = [&](OpenFault fault, int err, const PortHolder* known = nullptr) {
    Record = Judged(fault, err, path == nullptr ? "" : path, FailureCause::None, known);
    Record.OthersUnseen = othersUnseen;
    if (IsOpen()) Release(true);
    return false;
  };
  if (path == nullptr || path[0] == '\0') return refuse(OpenFault::OpenCall, ENOENT);
  othersUnseen = !AllProcessesVisible();
  // What is no terminal is told so first, before anyone is blamed: nobody
  // holds a serial port there, whatever a lock file under its name says. A
  // name that is no character device (a plain file, a directory, a FIFO,
  // whose open would let a writer on), or one of a class other than tty, is
  // not even opened.
  struct stat named;
  if (stat(path, &named) == 0 &&
      (!S_ISCHR(named.st_mode) || SysfsSaysNoTerminal(named.st_rdev))) {
    return refuse(OpenFault::ReadSettings, ENOTTY);
  }

  // A live program's lock file: the port is that program's, and it is not
  // even opened (our open would change its settings for a moment).
  LockOwner owner;
  auto refuseLocked = [&](auto&& refuser) {
    const PortHolder named = HolderOf(owner.Pid);
    // A lock nobody can name refuses at once, without the slow look through
    // every process for whom it might be.
    const bool known = owner.Pid > 0 || owner.Unreadable;
    const bool result = refuser(OpenFault::LockFile, 0, known ? &named : nullptr);
    if (owner.Unreadable) NoteLockFile(Record, owner.File, owner.User);
    return result;
  };
  if (LockHeld(path, owner)) return refuseLocked(refuse);

  const int fd = RetryEintr([&] { return open(path, kOpenFlags); });
  if (fd < 0) return refuse(OpenFault::OpenCall, errno);
  // A device that is no terminal (/dev/null, which every shell has open):
  // before the look for holders, so that none of them is named.
  if (termios probe; tcgetattr(fd, &probe) != 0) {
    const int err = errno;
    close(fd);
    return refuse(OpenFault::ReadSettings, err);
  }
  termios before;
  const bool echoSilenced = SilenceEcho(fd, before);
  // A refused port keeps the settings its holder gave it.
  auto restoreEcho = [&] {
    if (echoSilenced) RetryEintr([&] { return tcsetattr(fd, TCSANOW, &before); });
  };
  // A refusal once the port is open leaves the line exactly as it was for
  // its holder: no flush of what it is sending, no fall of its RTS, its
  // settings and exclusive flag as they were; only our descriptor and our
  // lock files go.
  bool flagIsOurs = false;
  auto refuseHeld = [&](OpenFault fault, int err, const PortHolder* known = nullptr) {
    restoreEcho();
    if (flagIsOurs) ioctl(fd, TIOCNXCL);
    Lock.Release();
    close(fd);
    Handle = kClosedHandle;
    ExclusiveIsOurs = false;
    return refuse(fault, err, known);
  };

  // The port is opened exclusively, whoever the other opener is and whether
  // this runs as root or not. Our lock stops every copy of this class...
  if (RetryEintr([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    const int err = errno;
    restoreEcho();
    close(fd);
    return refuse(OpenFault::Locked, err);
  }
  Handle = fd;
  ExclusiveIsOurs = false;
  // ...the kernel's exclusive flag, which root passes over, tells of an
  // opener the descriptor tables may not show. With every process in view
  // and none holding the device the flag is stale: a pty keeps it after its
  // setter died, as the pair lives on with its master...
  int exclusive = 0;
  const bool flagWasSet = ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
  if (flagWasSet && othersUnseen) return refuseHeld(OpenFault::ExclusiveFlag, 0);
  // ...and is ours before we look, so that an opener who comes while we
  // look is stopped instead of slipping in unseen; our lock file, for
  // terminal programs and for other users' tools, likewise...
  flagIsOurs = !flagWasSet && ioctl(fd, TIOCEXCL) == 0;
  if (Lock.Take(path, owner) == UucpLock::Outcome::Held) return refuseLocked(refuseHeld);
  // ...while a plain open made before us is seen only in the descriptor
  // tables.
  struct stat st;
  PortHolder holder;
  const bool someoneElse =
      fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && FindHolder(st, holder);
  if (someoneElse) return refuseHeld(OpenFault::OtherDescriptor, 0, &holder);
  // A stale flag left by a setter that is gone is ours to clear at the end.
  ExclusiveIsOurs = flagIsOurs || flagWasSet;

  // A port that refuses the settings (or is no terminal) is of no use to
  // the owner and must not stay locked and exclusive: it is let go at once.
  auto refuseSettings = [&](OpenFault fault, int err) {
    Record = Judged(fault, err, path);
    Record.OthersUnseen = othersUnseen;
    Release(true);
    return false;
  };
  termios current;
  if (tcgetattr(fd, &current) != 0) return refuseSettings(OpenFault::ReadSettings, errno);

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
  // with RTS/CTS flow, where the port keeps it on by itself. (Linux raised
  // both at the open already, as at every open with a non-zero baud rate.)
  ModemLines(fd, TIOCMBIC, settings.Flow == kFlowRtsCts ? TIOCM_DTR : TIOCM_DTR | TIOCM_RTS);
  Settings = settings;
  ModemLines(fd, TIOCMBIS, TIOCM_RTS);
  Record = OpenFailure{};
  Record.OthersUnseen = othersUnseen;
  Record.LockFileErrno = Lock.Errno();
  return true;
}

void SerialPort::Release(bool discardOutput) {
  if (!IsOpen()) return;
  // Output the line has not taken (held by flow control, or a unit that
  // reads nothing) would hold close() for the driver's closing wait, tens of
  // seconds on real UARTs: it is dropped instead.
  if (discardOutput) tcflush(Handle, TCOFLUSH);
  ModemLines(Handle, TIOCMBIC, TIOCM_RTS);
  // Let later openers in, but only from the flag we set: another process's
  // flag is that process's to clear.
  if (ExclusiveIsOurs) ioctl(Handle, TIOCNXCL);
  ExclusiveIsOurs = false;
  Lock.Release();
  close(Handle);  // also drops the lock; never retried, the fd is gone
  Handle = kClosedHandle;
}

Result<void> SerialPort::Write(const void* bytes, int32_t count) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EBADF);
  if (count == 0) return {};
  if (count < 0 || bytes == nullptr) return FailIo(IoEnd::Invalid, EINVAL);

  const int fd = Handle;
  const Deadline deadline = IoDeadline(Now(), count, Settings.MultiplierMs, Settings.ConstantMs);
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
    if (n < 0 && ClassifyIoError(errno) == IoErrorAction::Fail) {
      return FailIo(IoEnd::Failed, errno);
    }
    // No room yet: wait for it within the time-out.
    const int room = WaitFor(fd, POLLOUT, deadline);
    if (room == 0) return FailIo(IoEnd::TimedOut, ETIMEDOUT);
    if (room < 0) return FailIo(IoEnd::Failed, EIO);
  }
  return {};
}

Result<void> SerialPort::Read(void* buffer, int32_t count) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EBADF);
  auto* out = static_cast<unsigned char*>(buffer);

  const int fd = Handle;
  const Deadline start = Now();
  const Deadline deadline = IoDeadline(start, count, Settings.MultiplierMs, Settings.ConstantMs);
  const milliseconds interval(Settings.ReadIntervalMs);
  Deadline lastByte = start;
  int32_t got = 0;
  int failedWith = 0;
  bool failed = false;

  // Read first and wait only when nothing is there: the bytes of a line
  // arrive together, and a poll before each of them doubled the link
  // thread's system calls and its time on a core per line. A raw port
  // (VMIN 0) reads 0 both when empty and when hung up; only a 0 after a
  // poll said readable is the hang-up.
  bool readable = false;
  while (got < count) {
    const ssize_t n = read(fd, out + got, static_cast<size_t>(count - got));
    if (n > 0) {
      got += static_cast<int32_t>(n);
      lastByte = Now();
      readable = false;
      continue;
    }
    if ((n == 0 && readable) || (n < 0 && ClassifyIoError(errno) == IoErrorAction::Fail)) {
      failed = true;  // readable but nothing to read: hung up
      failedWith = n == 0 ? EIO : errno;
      break;
    }
    // The interval runs between bytes, so only once the first has come.
    Deadline until = deadline;
    if (Settings.ReadIntervalMs != 0 && got > 0) until = std::min(until, lastByte + interval);

    const int ready = WaitFor(fd, POLLIN, until);
    if (ready == 0) break;
    if (ready < 0) {
      failed = true;
      failedWith = EIO;  // hung up
      break;
    }
    readable = true;
  }

  if (failed) {
    // A device that has gone away answers at once; a caller that reads in a
    // loop would spin. The failed read therefore lasts its full time-out.
    SleepUntil(deadline);
    out[0] = '\0';
    return FailIo(IoEnd::Failed, failedWith);
  }
  out[got] = '\0';
  if (got != count) return FailIo(IoEnd::TimedOut, ETIMEDOUT);
  return {};
}

Result<int32_t> SerialPort::ReadWaiting(void* buffer, int32_t max) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EBADF);
  if (max <= 0) return 0;
  const int fd = Handle;
  // Read first: after WaitForInput the bytes are there. A raw port reads 0
  // both when empty and when hung up, so an empty read asks poll, without
  // waiting, which of the two it is; only a 0 after poll said readable is
  // the hang-up.
  bool readable = false;
  int err = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer, static_cast<size_t>(max));
    if (n > 0) return static_cast<int32_t>(n);
    if (n == 0 && readable) {
      err = EIO;
      break;
    }
    if (n < 0 && ClassifyIoError(errno) == IoErrorAction::Fail) {
      err = errno;
      break;
    }
    if (n < 0 && errno == EINTR) continue;
    if (readable) return 0;  // EAGAIN after a readable poll: taken meanwhile
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 0);
    if (ready == 0) return 0;  // quiet
    if (ready < 0) {
      if (errno == EINTR) continue;
      err = EIO;
      break;
    }
    if ((p.revents & POLLIN) == 0) {
      err = EIO;  // hang-up or error only
      break;
    }
    readable = true;
  }
  // As a failed Read: a device that has gone away answers at once.
  SleepUntil(IoDeadline(Now(), 1, Settings.MultiplierMs, Settings.ConstantMs));
  return FailIo(IoEnd::Failed, err);
}

Result<void> SerialPort::WaitForInput(WakeHandle wakeFd, int64_t timeoutMs) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EBADF);
  pollfd fds[2] = {{Handle, POLLIN, 0}, {static_cast<int>(wakeFd), POLLIN, 0}};
  const Deadline until =
      timeoutMs < 0 ? kNoDeadline : AfterMs(Now(), static_cast<uint64_t>(timeoutMs));
  const int r = PollUntil(fds, 2, until);
  if (r > 0 && fds[1].revents != 0) return FailIo(IoEnd::Woken, 0);
  if (r == 0) return FailIo(IoEnd::TimedOut, ETIMEDOUT);
  // Input, hang-up or a failed poll: the next read tells which, within its
  // time-out.
  return {};
}

Result<void> SerialPort::WaitSent(uint32_t timeoutMs) {
  if (!IsOpen()) return FailIo(IoEnd::Closed, EBADF);
  constexpr int kCheckMs = 1;  // a character at 9600 baud takes about 1 ms
  const Deadline deadline = AfterMs(Now(), timeoutMs);
  for (;;) {
    int queued = 0;
    if (ioctl(Handle, TIOCOUTQ, &queued) != 0) return FailIo(IoEnd::Failed, errno);
    if (queued <= 0) return {};
    if (Now() >= deadline) return FailIo(IoEnd::TimedOut, ETIMEDOUT);
    SleepUntil(std::min(AfterMs(Now(), kCheckMs), deadline));
  }
}

void SerialPort::DiscardInput() {
  if (IsOpen()) tcflush(Handle, TCIFLUSH);
}

void SerialPort::SetRts(bool on) {
  if (!IsOpen()) return;
  ModemLines(Handle, on ? TIOCMBIS : TIOCMBIC, TIOCM_RTS);
}

void SerialPort::SetDtr(bool on) {
  if (!IsOpen()) return;
  ModemLines(Handle, on ? TIOCMBIS : TIOCMBIC, TIOCM_DTR);
}

}  // namespace trelk
