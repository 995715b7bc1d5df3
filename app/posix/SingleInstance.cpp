#include "SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

std::string ExecutableFileName() {
  std::string path(kPathMax, '\0');
  const ssize_t n = readlink(kSelfExe, path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool PreparePrivateDir(const std::string& path) {
  if (mkdir(path.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & kGroupOtherBits) == 0;
}

std::string LockDirectory(const std::string& base) {
  if (base.empty()) return {};
  const std::string own =
      base + "/" + kPrivateDirPrefix + std::to_string(static_cast<unsigned long>(geteuid()));
  return PreparePrivateDir(own) ? own : std::string();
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
  const int fd = RetryEintr([&] {
    return open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kLockFileMode);
  });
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
