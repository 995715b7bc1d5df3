#include "PlainFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trelk {

namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as any file made

// Makes the call again after a signal, unless the signal was a stop: a slow
// file (a network or user-space file system) that a stop interrupts lets
// the program end instead of holding it.
template <typename Call>
auto UnlessStopped(bool (*stopped)(), Call&& call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (!(result < 0 && errno == EINTR) || (stopped != nullptr && stopped())) return result;
  }
}

}  // namespace

const char* NotPlainFile(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO or a pipe, not a plain file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a plain file";
  if (S_ISSOCK(mode)) return "is a socket, not a plain file";
  return "is not a plain file";
}

std::string FileErrorText(int err) {
  return err == EINTR ? "a stop came before it was done" : std::strerror(err);
}

int OpenPlainFile(const std::string& path, int flags, std::string& why, bool (*stopped)()) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (const char* problem = NotPlainFile(st.st_mode)) {
      why = problem;
      return -1;
    }
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    why = FileErrorText(errno);
    return -1;
  }
  const int fd = UnlessStopped(stopped, [&] {
    return open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kNewFileMode);
  });
  if (fd < 0) {
    // A FIFO put there since the look, with nobody at its other end.
    why = errno == ENXIO ? NotPlainFile(S_IFIFO) : FileErrorText(errno);
    return -1;
  }
  if (fstat(fd, &st) != 0) {
    why = FileErrorText(errno);
    close(fd);
    return -1;
  }
  if (const char* problem = NotPlainFile(st.st_mode)) {
    why = problem;
    close(fd);
    return -1;
  }
  return fd;
}

bool ReadPlainFile(const std::string& path, size_t maxBytes, std::string& text, std::string& why,
                   bool (*stopped)()) {
  const int fd = OpenPlainFile(path, O_RDONLY, why, stopped);
  if (fd < 0) return false;
  text.assign(maxBytes + 1, '\0');
  size_t total = 0;
  ssize_t got = 0;
  while (total < text.size()) {
    got = UnlessStopped(stopped, [&] { return read(fd, text.data() + total, text.size() - total); });
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  const int err = errno;
  close(fd);
  if (got < 0) {
    why = FileErrorText(err);
    return false;
  }
  if (total > maxBytes) {
    why = "is bigger than " + std::to_string(maxBytes) + " bytes";
    return false;
  }
  text.resize(total);
  return true;
}

}  // namespace trelk
