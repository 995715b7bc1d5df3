#include "NamedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "PlainFile.h"
#include "Waker.h"

namespace trelk::cli {

namespace {

// A stop ends a call that a slow file holds (PlainFile.h).
bool Stopping() { return Waker::Stopping(); }

template <typename Call>
auto UnlessStopped(Call&& call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (!(result < 0 && errno == EINTR) || Stopping()) return result;
  }
}

}  // namespace

bool ReadNamedFile(const std::string& path, size_t maxBytes, std::string& text,
                   std::string& why) {
  return ReadPlainFile(path, maxBytes, text, why, Stopping);
}

NamedOutput::~NamedOutput() {
  if (Handle >= 0) close(Handle);
}

bool NamedOutput::Open(const std::string& path, bool empty) {
  Reason.clear();
  Handle = OpenPlainFile(path, O_WRONLY | O_CREAT, Reason, Stopping);
  if (Handle < 0) return false;
  return !empty || Empty();
}

bool NamedOutput::IsOpen() const { return Handle >= 0; }

bool NamedOutput::Empty() {
  if (Handle < 0 || Failed()) return false;
  if (UnlessStopped([&] { return ftruncate(Handle, 0); }) != 0 || lseek(Handle, 0, SEEK_SET) != 0) {
    Reason = FileErrorText(errno);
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
      Reason = FileErrorText(n < 0 ? errno : ENOSPC);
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
  if (rc != 0 && !Failed()) Reason = FileErrorText(errno);
  return !Failed();
}

}  // namespace trelk::cli
