#include "Wake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Eintr.h"

namespace trelk {

LinkWake::LinkWake() : Handle(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LinkWake::~LinkWake() {
  if (Valid()) close(Handle);
}

bool LinkWake::Valid() const { return Handle >= 0; }

void LinkWake::Signal() {
  if (!Valid()) return;
  const uint64_t one = 1;
  (void)!write(Handle, &one, sizeof one);  // a full counter is signalled anyway
}

void LinkWake::Clear() {
  if (!Valid()) return;
  uint64_t count;
  (void)!read(Handle, &count, sizeof count);  // EAGAIN: was not signalled
}

bool LinkWake::Wait(int64_t timeoutMs, int watchFd) {
  const Deadline until =
      timeoutMs < 0 ? kNoDeadline : AfterMs(Now(), static_cast<uint64_t>(timeoutMs));
  // poll() passes over a negative descriptor: an invalid wake or no watch.
  pollfd fds[2] = {{Handle, POLLIN, 0}, {watchFd, POLLIN, 0}};
  PollUntil(fds, 2, until);
  if (Valid() && fds[0].revents != 0) {
    Clear();
    return true;
  }
  return false;
}

}  // namespace trelk
