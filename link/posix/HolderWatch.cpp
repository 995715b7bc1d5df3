#include "HolderWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "Eintr.h"
#include "PortHolders.h"
#include "UucpLock.h"

namespace trelk {

namespace {
constexpr int kProbeFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}
}  // namespace

HolderWatch::~HolderWatch() { Stop(); }

void HolderWatch::Stop() {
  if (Ended >= 0) close(Ended);
  Ended = -1;
  Holder = 0;
  RdevKnown = false;
  Device[0] = '\0';
}

void HolderWatch::Watch(pid_t holder, const char* device) {
  Stop();
  Holder = holder;
  std::snprintf(Device, sizeof Device, "%s", device ? device : "");
  struct stat st {};
  RdevKnown = stat(Device, &st) == 0 && S_ISCHR(st.st_mode);
  Rdev = RdevKnown ? st.st_rdev : 0;
  DeviceFs = RdevKnown ? st.st_dev : 0;
  if (Holder > 0) Ended = OpenPidFd(Holder);
  // A holder that has already ended (a zombie nobody reaped) leaves its
  // descriptor readable for good: waiting on it would wake the link at once,
  // again and again. The timed look stands in.
  if (Ended >= 0) {
    pollfd p{Ended, POLLIN, 0};
    if (RetryEintr([&] { return poll(&p, 1, 0); }) != 0) {
      close(Ended);
      Ended = -1;
    }
  }
}

bool HolderWatch::LooksFree() const {
  if (Holder > 0) {
    if (Ended >= 0) {
      pollfd p{Ended, POLLIN, 0};
      if (RetryEintr([&] { return poll(&p, 1, 0); }) > 0) return true;
    } else if (!ProcessLives(Holder)) {
      return true;
    }
    return !HolderHasDevice();
  }
  return !PortStillMarked();
}

// Only this holder's descriptors, matched by device number as the open does.
// Unreadable (another user's process): looks held, the marks decide.
bool HolderWatch::HolderHasDevice() const {
  if (!RdevKnown) return PortStillMarked();
  const std::string dir = "/proc/" + std::to_string(Holder) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return errno == ENOENT ? false : PortStillMarked();
  bool has = false;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    struct stat device {};
    device.st_mode = S_IFCHR;
    device.st_rdev = static_cast<dev_t>(Rdev);
    device.st_dev = static_cast<dev_t>(DeviceFs);
    if (fstatat(dirfd(d), e->d_name, &st, 0) == 0 && SameDevice(st, device)) {
      has = true;
      break;
    }
  }
  closedir(d);
  return has;
}

// What an open by the link would meet first, without settings or a scan:
// a lock file of a live program (a terminal program of another user, whose
// descriptors we may not see), the kernel's exclusive flag (refused open, or
// set on the device) and the advisory lock. Closing this descriptor is never the port's last close
// while someone holds it, so the holder's line is left as it was.
bool HolderWatch::PortStillMarked() const {
  LockOwner owner;
  if (LockHeld(Device, owner)) return true;
  const int fd = RetryEintr([&] { return open(Device, kProbeFlags); });
  if (fd < 0) return errno == EBUSY;
  bool marked = false;
  int exclusive = 0;
  if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) marked = true;
  if (!marked && RetryEintr([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) marked = true;
  close(fd);
  return marked;
}

}  // namespace trelk
