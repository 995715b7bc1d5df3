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
#include <climits>
#include <cstdio>
#include <cstring>

#include "SerialSettings.h"

namespace trelk {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kDefaultDeviceDir[] = "/dev";
constexpr char kAliasFormat[] = "%s/COM%d";
constexpr char kTtySFormat[] = "%s/ttyS%d";
constexpr int32_t kFirstPort = 1;  // COM1 is ttyS0
constexpr int kOpenFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
// Far beyond any time-out the link asks for, and still without overflow in
// the clock's nanoseconds.
constexpr uint64_t kMaxTimeoutMs = uint64_t{1} << 40;
constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

// Fixed storage: setting the directory allocates nothing. DeviceDirFits is
// false when the last directory given did not fit; every Open then fails.
struct DirBuffer {
  char Text[PATH_MAX];
};

constexpr DirBuffer MakeDirBuffer(const char* dir) {
  DirBuffer buffer{};
  for (size_t i = 0; dir[i] != '\0'; ++i) buffer.Text[i] = dir[i];
  return buffer;
}

constinit DirBuffer DeviceDir = MakeDirBuffer(kDefaultDeviceDir);
constinit bool DeviceDirFits = true;

bool FormatPath(char (&path)[PATH_MAX], const char* format, int32_t number) {
  if (!DeviceDirFits) return false;
  const int n = std::snprintf(path, sizeof path, format, DeviceDir.Text, number);
  return n >= 0 && static_cast<size_t>(n) < sizeof path;
}

// COM<n> under the device directory when that name exists (a link made by
// udev or by hand), otherwise the n-th built-in UART, ttyS<n-1>.
bool DevicePath(int32_t portNo, char (&path)[PATH_MAX]) {
  if (!FormatPath(path, kAliasFormat, portNo)) return false;
  struct stat st;
  // lstat: a dangling alias fails the open rather than reaching another device.
  if (lstat(path, &st) == 0 || portNo < kFirstPort) return true;
  return FormatPath(path, kTtySFormat, portNo - kFirstPort);
}

Clock::time_point DeadlineFor(Clock::time_point start, int32_t count, uint32_t multiplierMs,
                              uint32_t constantMs) {
  const uint64_t total = static_cast<uint64_t>(count) * multiplierMs + constantMs;
  return start + milliseconds(std::min(total, kMaxTimeoutMs));
}

// Milliseconds for poll(), rounded up so that a wait never ends early.
int PollMs(Clock::time_point now, Clock::time_point until) {
  const auto left = std::chrono::ceil<milliseconds>(until - now).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// A device that has gone away answers at once; a caller that reads in a
// loop would spin. The failed call therefore lasts its full time-out.
void SleepUntil(Clock::time_point deadline) {
  for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
    poll(nullptr, 0, PollMs(now, deadline));  // EINTR: loop with the time left
  }
}

// Waits for `events` on fd until `until`. 1 ready, 0 time out, -1 hung up or
// failed.
int WaitFor(int fd, short events, Clock::time_point until) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= until) return 0;
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, PollMs(now, until));
    if (r < 0) {
      if (ClassifyIoError(errno) == IoErrorAction::Retry) continue;
      return -1;
    }
    if (r == 0) continue;  // the clock, not poll, decides when time is up
    if (p.revents & events) return 1;
    if (p.revents & kHangUpEvents) return -1;
  }
}

void ModemLines(int fd, unsigned long request, int lines) {
  ioctl(fd, request, &lines);  // a port without modem lines refuses: fine
}

}  // namespace

void SetSerialDeviceDir(const char* dir) {
  if (dir == nullptr) dir = kDefaultDeviceDir;
  const size_t len = std::strlen(dir);
  DeviceDirFits = len < sizeof DeviceDir.Text;
  if (!DeviceDirFits) {
    DeviceDir.Text[0] = '\0';
    return;
  }
  std::memcpy(DeviceDir.Text, dir, len + 1);
}

const char* SerialDeviceDir() { return DeviceDir.Text; }

CCRsCom::CCRsCom() = default;

CCRsCom::~CCRsCom() {
  if (IsOpen()) Close();
}

int32_t CCRsCom::Open(int32_t portNo, uint32_t baudRate, uint8_t dataBits, uint8_t parity,
                      uint8_t stopBits, int32_t flow, uint32_t readIntervalMs,
                      uint32_t multiplierMs, uint32_t constantMs) {
  if (IsOpen()) return kOpenAlreadyOpen;

  char path[PATH_MAX];
  if (!DevicePath(portNo, path)) return kOpenNoDevice;
  return OpenPath(path, baudRate, dataBits, parity, stopBits, flow, readIntervalMs, multiplierMs,
                  constantMs);
}

int32_t CCRsCom::OpenPath(const char* path, uint32_t baudRate, uint8_t dataBits, uint8_t parity,
                          uint8_t stopBits, int32_t flow, uint32_t readIntervalMs,
                          uint32_t multiplierMs, uint32_t constantMs) {
  if (IsOpen()) return kOpenAlreadyOpen;
  if (path == nullptr || path[0] == '\0') return kOpenNoDevice;

  int fd;
  do {
    fd = open(path, kOpenFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kOpenNoDevice;

  // TIOCEXCL alone does not stop root; the lock holds for everyone who
  // opens the port through this class, in any process.
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    close(fd);
    return kOpenNoDevice;
  }
  ioctl(fd, TIOCEXCL);
  Handle = fd;

  // From here on the port is ours even when it refuses the settings: the
  // owner closes it. A device that is no terminal refuses like any other.
  termios current;
  if (tcgetattr(fd, &current) != 0) return kOpenSettingsRefused;

  const LineSettings settings{baudRate, dataBits, parity, stopBits, flow};
  termios wanted;
  if (!MakeTermios(current, settings, wanted)) return kOpenSettingsRefused;
  int applied;
  do {
    applied = tcsetattr(fd, TCSANOW, &wanted);
  } while (applied != 0 && errno == EINTR);
  if (applied != 0) return kOpenSettingsRefused;
  termios got;
  if (tcgetattr(fd, &got) != 0 || !TermiosTook(wanted, got)) return kOpenSettingsRefused;

  // DTR goes off until the owner raises it. RTS goes off and on again, except
  // with RTS/CTS flow, where the port keeps it on by itself.
  ModemLines(fd, TIOCMBIC, flow == kFlowRtsCts ? TIOCM_DTR : TIOCM_DTR | TIOCM_RTS);
  ReadIntervalMs = readIntervalMs;
  MultiplierMs = multiplierMs;
  ConstantMs = constantMs;
  ModemLines(fd, TIOCMBIS, TIOCM_RTS);
  return kOpenOk;
}

bool CCRsCom::Close() {
  if (!IsOpen()) return true;
  ModemLines(Handle, TIOCMBIC, TIOCM_RTS);
  // Someone else may still hold the device open; let later openers in.
  ioctl(Handle, TIOCNXCL);
  close(Handle);  // also drops the lock; never retried, the fd is gone
  Handle = -1;
  return true;
}

bool CCRsCom::Write(const void* bytes, int32_t count) {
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
    if (n < 0 && ClassifyIoError(errno) == IoErrorAction::Fail) {
      SleepUntil(deadline);
      return false;
    }
    // No room yet: wait for it within the time-out.
    const int ready = WaitFor(fd, POLLOUT, deadline);
    if (ready == 0) return false;
    if (ready < 0) {
      SleepUntil(deadline);
      return false;
    }
  }
  return true;
}

bool CCRsCom::Read(void* buffer, int32_t count) {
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
    SleepUntil(deadline);
    out[0] = '\0';
    return false;
  }
  out[got] = '\0';
  return got == count;
}

bool CCRsCom::WaitForInput(int wakeFd) {
  if (!IsOpen()) return false;
  pollfd fds[2] = {{Handle, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    const int r = poll(fds, 2, -1);
    if (r < 0 && ClassifyIoError(errno) == IoErrorAction::Retry) continue;
    if (r > 0 && fds[1].revents != 0) return false;
    // Input, hang-up or a failed poll: the next Read tells which, within its
    // time-out.
    return true;
  }
}

bool CCRsCom::WaitSent(uint32_t timeoutMs) {
  if (!IsOpen()) return false;
  constexpr int kCheckMs = 1;  // a character at 9600 baud takes about 1 ms
  const Clock::time_point deadline = Clock::now() + milliseconds(timeoutMs);
  for (;;) {
    int queued = 0;
    if (ioctl(Handle, TIOCOUTQ, &queued) != 0) return false;
    if (queued <= 0) return true;
    if (Clock::now() >= deadline) return false;
    poll(nullptr, 0, kCheckMs);
  }
}

void CCRsCom::DiscardInput() {
  if (IsOpen()) tcflush(Handle, TCIFLUSH);
}

void CCRsCom::SetRts(bool on) {
  if (!IsOpen()) return;
  ModemLines(Handle, on ? TIOCMBIS : TIOCMBIC, TIOCM_RTS);
}

void CCRsCom::SetDtr(bool on) {
  if (!IsOpen()) return;
  ModemLines(Handle, on ? TIOCMBIS : TIOCMBIC, TIOCM_DTR);
}

}  // namespace trelk
