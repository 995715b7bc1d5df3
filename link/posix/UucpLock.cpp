#include "UucpLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Eintr.h"
#include "PortNaming.h"

namespace trelk {

namespace {

constexpr char kSystemDeviceDir[] = "/dev";
constexpr char kSystemLockDir[] = "/run/lock";
constexpr char kOldLockDir[] = "/var/lock";  // where /run/lock is missing
constexpr char kLockPrefix[] = "LCK..";
constexpr char kTempTemplate[] = "LTMP.XXXXXX";
// A lock file that names no process may be one its taker is writing right
// now; only once it is older than this is it taken for stale.
constexpr time_t kUnnamedGraceS = 10;
// "%10d\n": the PID in ten characters and a newline, as terminal programs
// write it and read it back.
constexpr int kPidTextSize = 11;
// The answer for a lock file that names nobody yet.
constexpr pid_t kUnnamed = -1;

// The base name of `path` ("" for none).
const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// LCK..<base name of path> in the lock directory; false when it does not fit.
bool LockPath(const char* path, char (&out)[PATH_MAX]) {
  const char* name = BaseName(path);
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    return false;
  }
  const int n = std::snprintf(out, sizeof out, "%s/%s%s", LockDir(), kLockPrefix, name);
  return n >= 0 && static_cast<size_t>(n) < sizeof out;
}

// The lock files that stand for `device`: its own name and, for an alias,
// the name of the device it leads to. How many (0..2).
int LockPaths(const char* device, char (&paths)[2][PATH_MAX]) {
  if (device == nullptr || device[0] == '\0') return 0;
  int count = 0;
  if (LockPath(device, paths[count])) ++count;
  char real[PATH_MAX];
  if (realpath(device, real) != nullptr && std::strcmp(BaseName(real), BaseName(device)) != 0 &&
      LockPath(real, paths[count])) {
    ++count;
  }
  return count;
}

// The PID a lock file holds: ASCII digits (padded, as "%10d\n"), or the
// four binary bytes of old programs. 0 when it says nothing readable;
// exists false when there is no such file.
pid_t ReadOwner(const char* path, bool& exists) {
  const int fd = RetryEintr([&] { return open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
  exists = fd >= 0 || errno != ENOENT;
  if (fd < 0) return 0;
  char text[32] = {};
  const ssize_t n = RetryEintr([&] { return read(fd, text, sizeof text - 1); });
  close(fd);
  if (n == static_cast<ssize_t>(sizeof(int32_t))) {
    int32_t binary = 0;
    std::memcpy(&binary, text, sizeof binary);
    // Text has digits, blanks and a newline only.
    const bool text4 = std::strspn(text, "0123456789 \n") == sizeof binary;
    if (binary > 0 && !text4) return static_cast<pid_t>(binary);
  }
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
}

// A process of any user: kill with signal 0 asks without sending anything.
bool Alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

bool OldEnough(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && std::time(nullptr) - st.st_mtime >= kUnnamedGraceS;
}

// The live holder of one lock file: its PID, kUnnamed for one being
// written, 0 for none. A stale one is removed on the way (which fails, and
// leaves it, when it is another user's in a sticky directory).
pid_t LiveOwner(const char* path) {
  bool exists = false;
  const pid_t pid = ReadOwner(path, exists);
  if (!exists) return 0;
  if (pid == 0) {
    if (!OldEnough(path)) return kUnnamed;
  } else if (Alive(pid)) {
    return pid;
  }
  unlink(path);  // its process ended without removing it
  return 0;
}

}  // namespace

const char* LockDir() {
  if (std::strcmp(SerialDeviceDir(), kSystemDeviceDir) != 0) return SerialDeviceDir();
  struct stat st;
  return stat(kSystemLockDir, &st) == 0 ? kSystemLockDir : kOldLockDir;
}

bool LockHeld(const char* device, pid_t& owner) {
  owner = 0;
  char paths[2][PATH_MAX];
  const int count = LockPaths(device, paths);
  const pid_t self = getpid();
  for (int i = 0; i < count; ++i) {
    const pid_t pid = LiveOwner(paths[i]);
    if (pid != 0 && pid != self) {
      owner = pid != kUnnamed ? pid : 0;
      return true;
    }
  }
  return false;
}

UucpLock::Outcome UucpLock::Take(const char* device, pid_t& owner) {
  Release();
  owner = 0;
  SkipErrno = 0;
  char paths[kNames][PATH_MAX];
  const int count = LockPaths(device, paths);
  const pid_t self = getpid();

  // Written whole under a name of our own, then linked into place: nobody
  // reads half a lock file of ours, and of two takers only one links.
  char temp[PATH_MAX];
  int fd = -1;
  const int n = std::snprintf(temp, sizeof temp, "%s/%s", LockDir(), kTempTemplate);
  if (n >= 0 && static_cast<size_t>(n) < sizeof temp) fd = mkostemp(temp, O_CLOEXEC);
  if (fd < 0) {
    SkipErrno = errno != 0 ? errno : ENAMETOOLONG;
  } else {
    char text[kPidTextSize + 1];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(self));
    const bool written = fchmod(fd, 0644) == 0 &&
                         RetryEintr([&] { return write(fd, text, kPidTextSize); }) == kPidTextSize;
    if (!written) SkipErrno = errno;
    close(fd);
    if (!written) {
      unlink(temp);
      fd = -1;
    }
  }

  Outcome outcome = Outcome::Taken;
  for (int i = 0; i < count && outcome != Outcome::Held; ++i) {
    // Two tries: the second after a stale lock was removed.
    bool done = false;
    for (int attempt = 0; attempt < 2 && !done; ++attempt) {
      if (fd >= 0 && link(temp, paths[i]) == 0) {
        std::memcpy(Taken[Count++], paths[i], sizeof Taken[0]);
        done = true;
        break;
      }
      const int err = fd >= 0 ? errno : SkipErrno;
      if (fd >= 0 && err != EEXIST) {
        SkipErrno = err;  // no lock files here: the port is used without one
        break;
      }
      const pid_t pid = LiveOwner(paths[i]);
      if (pid == self) {
        done = true;  // another port object of this process: its flock decides
      } else if (pid != 0) {
        owner = pid != kUnnamed ? pid : 0;
        outcome = Outcome::Held;
        done = true;
      } else if (fd < 0) {
        done = true;  // nobody holds it; we could not take it anyway
      }
    }
    if (!done && SkipErrno == 0) SkipErrno = EEXIST;  // a stale lock we may not remove
  }
  if (fd >= 0) unlink(temp);
  if (outcome == Outcome::Held) {
    Release();
    return outcome;
  }
  return SkipErrno != 0 ? Outcome::Skipped : Outcome::Taken;
}

void UucpLock::Release() {
  const pid_t self = getpid();
  for (int i = 0; i < Count; ++i) {
    // Only while it still names us: a forked copy of this object is not the
    // lock's owner.
    bool exists = false;
    if (ReadOwner(Taken[i], exists) == self) unlink(Taken[i]);
  }
  Count = 0;
}

}  // namespace trelk
