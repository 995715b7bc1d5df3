#include "Wake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "Eintr.h"

namespace trelk {

namespace {
// Far beyond any wait the link asks for, still without overflow in the clock.
constexpr int64_t kMaxWaitMs = int64_t{1} << 40;
}  // namespace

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
  const PollClock::time_point deadline =
      timeoutMs < 0 ? PollClock::time_point::max()
                    : PollClock::now() + std::chrono::milliseconds(std::min(timeoutMs, kMaxWaitMs));
  // poll() passes over a negative descriptor: an invalid wake or no watch.
  pollfd fds[2] = {{Handle, POLLIN, 0}, {watchFd, POLLIN, 0}};
  PollUntil(fds, 2, deadline);
  if (Valid() && fds[0].revents != 0) {
    Clear();
    return true;
  }
  return false;
}

}  // namespace trelk
