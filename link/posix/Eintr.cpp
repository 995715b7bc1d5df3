#include "Eintr.h"

#include <algorithm>
#include <climits>

namespace trelk {

namespace {
// Milliseconds for poll(), rounded up so that a wait never ends early.
int PollMs(PollClock::time_point now, PollClock::time_point until) {
  if (until == PollClock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}
}  // namespace

int PollUntil(pollfd* fds, nfds_t count, PollClock::time_point deadline) {
  for (;;) {
    const PollClock::time_point now = PollClock::now();
    if (deadline != PollClock::time_point::max() && now >= deadline) return 0;
    const int r = poll(fds, count, PollMs(now, deadline));
    if (r > 0) return r;
    if (r < 0 && errno != EINTR) return -1;
    // EINTR, or poll's own rounding: the clock, not poll, decides when time is up.
  }
}

}  // namespace trelk
