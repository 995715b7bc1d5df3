#pragma once
// The one place that retries system calls a signal interrupted. A wait that
// is retried recomputes its time left from the monotonic clock, so signals
// never stretch it. POSIX only (posix/Eintr.cpp): the posix/ files of every
// part use it, so it is the link's public header.

#include <poll.h>

#include <cerrno>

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
int PollUntil(pollfd* fds, nfds_t count, Deadline until);

}  // namespace trelk
