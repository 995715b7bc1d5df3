#include "NamedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Waker.h"

namespace trelk::cli {

namespace {

// O_NONBLOCK: the open of a FIFO put under the name meanwhile returns at once.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0666;  // less the operator's umask, as any file made

// Makes the call again after a signal, unless the signal was a stop: a
// slow file (a network or user-space file system) that a stop interrupts
// ends the command instead of holding it.
template <typename Call>
auto UnlessStopped(Call&& call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (!(result < 0 && errno == EINTR) || Waker::Stopping()) return result;
  }
}

std::string ErrorText(int err) {
  return err == EINTR ? "a stop came before it was done" : std::strerror(err);
}

// What the name is when it is no plain file; nullptr for a plain file.
const char* NotPlain(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO or a pipe, not a plain file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a plain file";
  if (S_ISSOCK(mode)) return "is a socket, not a plain file";
  return "is not a plain file";
}

// Looks at the name, then opens it without waiting and looks at what was
// opened; the descriptor, or -1 with why.
int OpenPlain(const std::string& path, int flags, std::string& why) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (const char* problem = NotPlain(st.st_mode)) {
      why = problem;
      return -1;
    }
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    why = ErrorText(errno);
    return -1;
  }
  const int fd = UnlessStopped([&] { return open(path.c_str(), flags, kNewFileMode); });
  if (fd < 0) {
    // A FIFO put there since the look, with nobody reading it.
    why = errno == ENXIO ? NotPlain(S_IFIFO) : ErrorText(errno);
    return -1;
  }
  if (fstat(fd, &st) != 0) {
    why = ErrorText(errno);
    close(fd);
    return -1;
  }
  if (const char* problem = NotPlain(st.st_mode)) {
    why = problem;
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool ReadNamedFile(const std::string& path, size_t maxBytes, std::string& text,
                   std::string& why) {
  const int fd = OpenPlain(path, kReadFlags, why);
  if (fd < 0) return false;
  text.assign(maxBytes + 1, '\0');
  size_t total = 0;
  ssize_t got = 0;
  while (total < text.size() &&
         (got = UnlessStopped([&] { return read(fd, text.data() + total, text.size() - total); })) >
             0) {
    total += static_cast<size_t>(got);
  }
  const int err = errno;
  close(fd);
  if (got < 0) {
    why = ErrorText(err);
    return false;
  }
  if (total > maxBytes) {
    why = "is bigger than " + std::to_string(maxBytes) + " bytes";
    return false;
  }
  text.resize(total);
  return true;
}

NamedOutput::~NamedOutput() {
  if (Handle >= 0) close(Handle);
}

bool NamedOutput::Open(const std::string& path, bool empty) {
  Reason.clear();
  Handle = OpenPlain(path, kWriteFlags, Reason);
  if (Handle < 0) return false;
  return !empty || Empty();
}

bool NamedOutput::IsOpen() const { return Handle >= 0; }

bool NamedOutput::Empty() {
  if (Handle < 0 || Failed()) return false;
  if (UnlessStopped([&] { return ftruncate(Handle, 0); }) != 0 || lseek(Handle, 0, SEEK_SET) != 0) {
    Reason = ErrorText(errno);
    return false;
  }
  return true;
}

bool NamedOutput::Write(const std::string& text) {
  if (Handle < 0 || Failed()) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        UnlessStopped([&] { return write(Handle, text.data() + done, text.size() - done); });
    if (n <= 0) {
      // A write that takes nothing without an error: the disk is full.
      Reason = ErrorText(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool NamedOutput::Close() {
  if (Handle < 0) return !Failed();
  // A network file system may tell of a failed write only here; never
  // retried, the descriptor is gone whatever close says.
  const int rc = close(Handle);
  Handle = -1;
  if (rc != 0 && !Failed()) Reason = ErrorText(errno);
  return !Failed();
}

}  // namespace trelk::cli
