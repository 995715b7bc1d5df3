#pragma once
// The one place that retries system calls a signal interrupted. A wait that
// is retried recomputes its time left from the monotonic clock, so signals
// never stretch it. POSIX only, and whole in this header: the posix/ files
// of every part use it (net/posix/ too), so it is the link's public header
// and needs no body in another folder.

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "Deadline.h"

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

// poll() until an event or until `until`, whatever signals come meanwhile.
// Returns poll's count (> 0), 0 once the time is up (never earlier), -1 on
// another failure. kNoDeadline waits without a bound.
inline int PollUntil(pollfd* fds, nfds_t count, Deadline until) {
  for (;;) {
    const Deadline now = Now();
    if (until != kNoDeadline && now >= until) return 0;
    // Milliseconds for poll(), rounded up so that a wait never ends early.
    int ms = -1;
    if (until != kNoDeadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      ms = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
    }
    const int r = poll(fds, count, ms);
    if (r > 0) return r;
    if (r < 0 && errno != EINTR) return -1;
    // EINTR, or poll's own rounding: the clock, not poll, decides when time is up.
  }
}

}  // namespace trelk
