#include "Eintr.h"

#include <algorithm>
#include <climits>

namespace trelk {

namespace {
// Milliseconds for poll(), rounded up so that a wait never ends early.
int PollMs(Deadline now, Deadline until) {
  if (until == kNoDeadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}
}  // namespace

int PollUntil(pollfd* fds, nfds_t count, Deadline until) {
  for (;;) {
    const Deadline now = Now();
    if (until != kNoDeadline && now >= until) return 0;
    const int r = poll(fds, count, PollMs(now, until));
    if (r > 0) return r;
    if (r < 0 && errno != EINTR) return -1;
    // EINTR, or poll's own rounding: the clock, not poll, decides when time is up.
  }
}

}  // namespace trelk
