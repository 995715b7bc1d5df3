#include "PortHolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Eintr.h"

namespace trelk {

namespace {

constexpr char kProcDir[] = "/proc";

// The process number a /proc entry names; 0 for anything else.
pid_t PidOf(const char* name) {
  char* end = nullptr;
  const long pid = std::strtol(name, &end, 10);
  return (end != name && *end == '\0' && pid > 0) ? static_cast<pid_t>(pid) : 0;
}

// The majors of the pseudo-terminals' far ends (/dev/pts/N).
bool IsPtySlave(dev_t rdev) {
  const unsigned m = major(rdev);
  return m >= UNIX98_PTY_SLAVE_MAJOR && m < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT;
}

bool HasDeviceOpen(int procFd, const char* pidName, const struct stat& device) {
  char fdDirName[NAME_MAX + 8];
  std::snprintf(fdDirName, sizeof fdDirName, "%s/fd", pidName);
  const int fdDir = openat(procFd, fdDirName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdDir < 0) return false;  // gone meanwhile, or not ours to see
  DIR* fds = fdopendir(fdDir);
  if (fds == nullptr) {
    close(fdDir);
    return false;
  }
  bool found = false;
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st;
    // Follows the descriptor's link to what it has open: sockets and pipes
    // answer too, but only a character device of that number matches.
    if (fstatat(dirfd(fds), entry->d_name, &st, 0) == 0 && SameDevice(st, device)) {
      found = true;
      break;
    }
  }
  closedir(fds);
  return found;
}

void ReadCommand(int procFd, const char* pidName, char (&command)[kHolderCommandSize]) {
  command[0] = '\0';
  char commName[NAME_MAX + 8];
  std::snprintf(commName, sizeof commName, "%s/comm", pidName);
  const int fd = openat(procFd, commName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t n = RetryEintr([&] { return read(fd, command, sizeof command - 1); });
  close(fd);
  if (n <= 0) return;
  command[n] = '\0';
  if (char* nl = std::strchr(command, '\n')) *nl = '\0';
}

}  // namespace

bool SameDevice(const struct stat& open, const struct stat& device) {
  return S_ISCHR(open.st_mode) && open.st_rdev == device.st_rdev &&
         (!IsPtySlave(device.st_rdev) || open.st_dev == device.st_dev);
}

bool FindHolder(const struct stat& device, PortHolder& holder) {
  holder = PortHolder{};
  DIR* proc = opendir(kProcDir);
  if (proc == nullptr) return false;
  const pid_t self = getpid();
  bool found = false;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = PidOf(entry->d_name);
    if (pid == 0 || pid == self) continue;
    if (!HasDeviceOpen(dirfd(proc), entry->d_name, device)) continue;
    holder.Pid = pid;
    ReadCommand(dirfd(proc), entry->d_name, holder.Command);
    found = true;
    break;
  }
  closedir(proc);
  return found;
}

PortHolder HolderOf(pid_t pid) {
  PortHolder holder;
  holder.Pid = pid;
  const int proc = open(kProcDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return holder;
  char pidName[16];
  std::snprintf(pidName, sizeof pidName, "%d", static_cast<int>(pid));
  ReadCommand(proc, pidName, holder.Command);
  close(proc);
  return holder;
}

char StatState(const char* text) {
  const char* close = std::strrchr(text, ')');
  if (close == nullptr || close[1] != ' ' || close[2] == '\0') return '\0';
  return close[2];
}

bool ProcessLives(pid_t pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
#ifdef SYS_pidfd_open
  // Readable once the whole process has ended, zombie or not: a leader
  // that ended while its other threads run on still holds what they hold.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    const int ready = RetryEintr([&] { return poll(&p, 1, 0); });
    close(pidfd);
    return ready == 0;
  }
  if (errno == ESRCH) return false;
#endif
  // A kernel without pidfds: the state letter (Z, or X while it goes).
  char path[32];
  std::snprintf(path, sizeof path, "%s/%d/stat", kProcDir, static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  char text[512];
  const ssize_t n = RetryEintr([&] { return read(fd, text, sizeof text - 1); });
  close(fd);
  if (n <= 0) return true;
  text[n] = '\0';
  const char state = StatState(text);
  return state != 'Z' && state != 'X';
}

bool AllProcessesVisible() {
  // PID 1 belongs to root: whoever may list its descriptors is root...
  if (access("/proc/1/fd", R_OK | X_OK) != 0) return false;
  // ...but what another user's descriptor leads to is shown only to a
  // process that may trace it: root without CAP_SYS_PTRACE (a hardened
  // service, a container) lists the numbers and sees nothing behind them.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, caps) != 0) return false;
  return (caps[CAP_SYS_PTRACE / 32].effective & (1u << (CAP_SYS_PTRACE % 32))) != 0;
}

}  // namespace trelk
