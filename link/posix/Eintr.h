#pragma once
// The one place that retries system calls a signal interrupted. A wait that
// is retried recomputes its time left from the monotonic clock, so signals
// never stretch it.

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace trelk {

// Calls `call` until it ends other than by failing with EINTR; returns its
// last result (errno is that call's).
template <typename Call>
auto RetryEintr(Call&& call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

using PollClock = std::chrono::steady_clock;

// poll() until an event or until `deadline` on the monotonic clock, whatever
// signals come meanwhile. Returns poll's count (> 0), 0 once the time is up
// (never earlier), -1 on another failure. PollClock::time_point::max() waits
// without a bound; with no descriptors it is a plain sleep.
int PollUntil(pollfd* fds, nfds_t count, PollClock::time_point deadline);

// Sleeps until `deadline` (no descriptors, signals ignored).
inline void SleepUntil(PollClock::time_point deadline) { PollUntil(nullptr, 0, deadline); }

}  // namespace trelk
