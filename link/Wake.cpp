#include "Wake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace trelk {

namespace {
using Clock = std::chrono::steady_clock;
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

bool LinkWake::Wait(int64_t timeoutMs) {
  if (!Valid()) return false;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::min(timeoutMs, kMaxWaitMs));
  for (;;) {
    int pollMs = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollMs = static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
    }
    pollfd p{Handle, POLLIN, 0};
    const int r = poll(&p, 1, pollMs);
    if (r > 0) {
      Clear();
      return true;
    }
    if (r < 0 && errno != EINTR) return false;
    // A signal or the time-out: the clock decides whether time is up.
  }
}

}  // namespace trelk
