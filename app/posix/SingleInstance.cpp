#include "SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "Eintr.h"

namespace trelk {

namespace {
const char kSelfExe[] = "/proc/self/exe";
// In order of preference: /run/lock is shared by every session and service
// and is not cleaned by age; /tmp where it is missing.
const char* const kLockBases[] = {"/run/lock", "/tmp"};
const char kPrivateDirPrefix[] = "trelk-check-";
const char kLockSuffix[] = ".lock";
constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kLockFileMode = 0600;
constexpr mode_t kGroupOtherBits = 0077;
constexpr size_t kPathMax = 4096;
// Set by the tools that run a program as root for someone: who asked.
const char* const kOnBehalfVars[] = {"SUDO_UID", "PKEXEC_UID"};
constexpr unsigned long kMaxUid = 0xfffffffeUL;  // (uid_t)-1 means "none"

bool ParseUid(const char* text, uid_t& uid) {
  if (!text || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > kMaxUid) return false;
  uid = static_cast<uid_t>(value);
  return true;
}

// Opens <path>, making it for owner when it is new. An existing file is taken
// only as a plain file with one name, owned by owner or by this process, so a
// planted link or hard link is never locked, let alone handed over.
int OpenLockFile(const std::string& path, uid_t owner) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = RetryEintr([&] { return open(path.c_str(), kFlags | O_CREAT | O_EXCL, kLockFileMode); });
  if (fd >= 0) {
    if (owner != geteuid() && fchown(fd, owner, static_cast<gid_t>(-1)) != 0) {
      close(fd);
      unlink(path.c_str());
      return -1;
    }
    return fd;
  }
  if (errno != EEXIST) return -1;
  fd = RetryEintr([&] { return open(path.c_str(), kFlags); });
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      (st.st_uid != owner && st.st_uid != geteuid())) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string ExecutableFileName() {
  std::string path(kPathMax, '\0');
  const ssize_t n = readlink(kSelfExe, path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

uid_t OperatorUid() {
  const uid_t self = geteuid();
  if (self != 0) return self;
  for (const char* var : kOnBehalfVars) {
    uid_t uid = 0;
    if (ParseUid(std::getenv(var), uid)) return uid;
  }
  return self;
}

bool PreparePrivateDir(const std::string& path, uid_t owner) {
  if (mkdir(path.c_str(), kPrivateDirMode) == 0) {
    if (owner != geteuid() && lchown(path.c_str(), owner, static_cast<gid_t>(-1)) != 0) {
      rmdir(path.c_str());
      return false;
    }
  } else if (errno != EEXIST) {
    return false;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == owner && (st.st_mode & kGroupOtherBits) == 0;
}

bool PreparePrivateDir(const std::string& path) { return PreparePrivateDir(path, geteuid()); }

std::string LockDirectory(const std::string& base) {
  if (base.empty()) return {};
  const uid_t owner = OperatorUid();
  const std::string own =
      base + "/" + kPrivateDirPrefix + std::to_string(static_cast<unsigned long>(owner));
  return PreparePrivateDir(own, owner) ? own : std::string();
}

std::string LockDirectory() {
  for (const char* base : kLockBases) {
    std::string dir = LockDirectory(base);
    if (!dir.empty()) return dir;
  }
  return {};
}

InstanceGuard AcquireInstanceLock(const std::string& dir, const std::string& name) {
  InstanceGuard guard;
  if (dir.empty()) return guard;
  const std::string path = dir + "/" + name + kLockSuffix;
  const int fd = OpenLockFile(path, OperatorUid());
  if (fd < 0) return guard;
  if (RetryEintr([&] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
    guard.Result = GuardResult::Acquired;
    guard.Fd = fd;
    return guard;
  }
  if (errno == EWOULDBLOCK) guard.Result = GuardResult::AlreadyRunning;
  close(fd);
  return guard;
}

GuardResult GuardSingleInstance() {
  return AcquireInstanceLock(LockDirectory(), ExecutableFileName()).Result;
}

}  // namespace trelk
