#include "UucpLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Eintr.h"
#include "PortHolders.h"
#include "DeviceDir.h"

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

// What one lock file says.
enum class LockKind {
  Absent,      // no such file
  Named,       // names a process (Pid)
  Unnamed,     // names nobody: being written, or left so long ago
  Unreadable,  // not a plain file, or not ours to read
};

struct LockRead {
  LockKind Kind = LockKind::Absent;
  pid_t Pid = 0;
  dev_t Dev = 0;
  ino_t Ino = 0;
  time_t Modified = 0;
  bool UidKnown = false;
  uid_t Uid = 0;
};

void NoteStat(LockRead& lock, const struct stat& st) {
  lock.Dev = st.st_dev;
  lock.Ino = st.st_ino;
  lock.Modified = st.st_mtime;
  lock.UidKnown = true;
  lock.Uid = st.st_uid;
}

// The PID in a lock file's bytes: ASCII digits (padded, as "%10d\n"), or
// the four binary bytes of old programs. 0 when it says nothing readable.
pid_t PidIn(const char* text, ssize_t n) {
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

// A plain file's handle `at` (an O_PATH descriptor) opened for reading:
// through /proc, the very file that was looked at, whatever stands at its
// name by now. Without /proc mounted, by its name again, and only if that
// is still the same file (a race with a replacement opens it then).
int OpenForReading(int at, const char* path, const struct stat& seen) {
  constexpr int kRead = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  char handle[32];
  std::snprintf(handle, sizeof handle, "/proc/self/fd/%d", at);
  int fd = RetryEintr([&] { return open(handle, kRead & ~O_NOFOLLOW); });
  if (fd >= 0 || errno != ENOENT || access("/proc/self/fd", F_OK) == 0) return fd;
  fd = RetryEintr([&] { return open(path, kRead); });
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)) {
    close(fd);
    errno = ENOENT;  // replaced meanwhile
    return -1;
  }
  return fd;
}

// Reads a lock file without ever waiting: anyone may put anything under
// its name in a directory all may write (a FIFO whose open waits for a
// writer, and whose open releases one waiting; a symbolic link to a
// device), and only a plain file is opened at all. What stands there is
// looked at through a handle that opens nothing (O_PATH), and only a plain
// file is then opened, through that handle.
LockRead ReadLock(const char* path) {
  LockRead lock;
  const int at = RetryEintr([&] { return open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
  if (at < 0) {
    if (errno != ENOENT) lock.Kind = LockKind::Unreadable;
    return lock;
  }
  lock.Kind = LockKind::Unreadable;
  struct stat st;
  if (fstat(at, &st) != 0) {
    close(at);
    return lock;
  }
  NoteStat(lock, st);
  if (!S_ISREG(st.st_mode)) {
    close(at);
    return lock;
  }
  const int fd = OpenForReading(at, path, st);
  close(at);
  if (fd < 0) {
    if (errno == ENOENT) lock.Kind = LockKind::Absent;  // removed meanwhile
    return lock;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return lock;
  }
  if (st.st_nlink == 0) {  // removed since it was looked at: its owner let go
    close(fd);
    lock.Kind = LockKind::Absent;
    return lock;
  }
  NoteStat(lock, st);
  char text[32] = {};
  const ssize_t n = RetryEintr([&] { return read(fd, text, sizeof text - 1); });
  close(fd);
  if (n < 0) return lock;
  lock.Pid = PidIn(text, n);
  lock.Kind = lock.Pid != 0 ? LockKind::Named : LockKind::Unnamed;
  return lock;
}

// True when nobody can hold the port by this lock: its process has ended
// (or is a zombie), or it names nobody and was left long ago. A lock we
// cannot read is never stale: only its owner knows.
bool Stale(const LockRead& lock) {
  switch (lock.Kind) {
    case LockKind::Named:
      return !ProcessLives(lock.Pid);
    case LockKind::Unnamed:
      return std::time(nullptr) - lock.Modified >= kUnnamedGraceS;
    default:
      return false;
  }
}

std::atomic<StaleLockPause> gStalePause{nullptr};

// An aside name of our own in the lock directory, made as an empty file;
// false when none can be made there.
bool AsideName(char (&aside)[PATH_MAX]) {
  const int n = std::snprintf(aside, sizeof aside, "%s/%s", LockDir(), kTempTemplate);
  if (n < 0 || static_cast<size_t>(n) >= sizeof aside) return false;
  const int fd = mkostemp(aside, O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

enum class Removal {
  Gone,      // removed
  Replaced,  // what stands there now is another file: look again
  Stuck,     // not ours to remove (another user's, in a sticky directory)
};

// Removes the stale lock `seen` at `path`. Another program may have removed
// the same stale file and linked its own live lock since we read it: the
// file is moved aside in one step, what was moved is read again, and it is
// put back unless it is the stale one.
Removal RemoveStale(const char* path, const LockRead& seen) {
  if (const StaleLockPause pause = gStalePause.load()) pause(path);
  char aside[PATH_MAX];
  if (!AsideName(aside)) return Removal::Stuck;
  if (rename(path, aside) != 0) {
    const int err = errno;
    unlink(aside);
    return err == ENOENT ? Removal::Replaced : Removal::Stuck;
  }
  const LockRead moved = ReadLock(aside);
  if (moved.Dev == seen.Dev && moved.Ino == seen.Ino && Stale(moved)) {
    unlink(aside);
    return Removal::Gone;
  }
  // Back under its name, but never over a lock made there meanwhile: that
  // one holds the port now (and the moved one's owner has lost its file).
  if (link(aside, path) != 0 && errno != EEXIST) rename(aside, path);
  unlink(aside);
  return Removal::Replaced;
}

// "root", or the number when the user has no name.
void UserName(uid_t uid, char (&out)[kLockUserSize]) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    std::snprintf(out, sizeof out, "%s", found->pw_name);
  } else {
    std::snprintf(out, sizeof out, "%u", static_cast<unsigned>(uid));
  }
}

// Whether the lock file `path` holds the port, and for whom (owner.Pid 0:
// an unnamed or unreadable one). A stale one is removed on the way (which
// fails, and leaves it, when it is another user's in a sticky directory).
bool LockFileHolds(const char* path, LockOwner& owner) {
  owner = LockOwner{};
  constexpr int kLooks = 3;  // a stale lock replaced by another, twice over
  for (int look = 0; look < kLooks; ++look) {
    const LockRead lock = ReadLock(path);
    if (lock.Kind == LockKind::Absent) return false;
    if (lock.Kind == LockKind::Unreadable) {
      owner.Unreadable = true;
      std::snprintf(owner.File, sizeof owner.File, "%s", path);
      if (lock.UidKnown) UserName(lock.Uid, owner.User);
      return true;
    }
    if (!Stale(lock)) {
      owner.Pid = lock.Kind == LockKind::Named ? lock.Pid : 0;
      return true;
    }
    if (RemoveStale(path, lock) != Removal::Replaced) return false;
  }
  return true;  // stale locks keep coming: whoever makes them holds the port
}

}  // namespace

const char* LockDir() {
  if (std::strcmp(SerialDeviceDir(), kSystemDeviceDir) != 0) return SerialDeviceDir();
  struct stat st;
  return stat(kSystemLockDir, &st) == 0 ? kSystemLockDir : kOldLockDir;
}

void SetStaleLockPause(StaleLockPause pause) { gStalePause.store(pause); }

bool LockHeld(const char* device, LockOwner& owner) {
  owner = LockOwner{};
  char paths[2][PATH_MAX];
  const int count = LockPaths(device, paths);
  const pid_t self = getpid();
  for (int i = 0; i < count; ++i) {
    LockOwner found;
    if (LockFileHolds(paths[i], found) && found.Pid != self) {
      owner = found;
      return true;
    }
  }
  return false;
}

UucpLock::Outcome UucpLock::Take(const char* device, LockOwner& owner) {
  Release();
  owner = LockOwner{};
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
      LockOwner found;
      const bool held = LockFileHolds(paths[i], found);
      if (held && found.Pid == self) {
        done = true;  // another port object of this process: its flock decides
      } else if (held) {
        owner = found;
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
    const LockRead lock = ReadLock(Taken[i]);
    if (lock.Kind == LockKind::Named && lock.Pid == self) unlink(Taken[i]);
  }
  Count = 0;
}

}  // namespace trelk
