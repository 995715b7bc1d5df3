#include "WaitAny.h"

#include <poll.h>

#include <cerrno>

namespace trelk::line {

void WaitAny(const std::vector<WakeHandle>& handles, int64_t timeoutMs) {
  std::vector<pollfd> fds;
  for (const WakeHandle h : handles) fds.push_back({h, POLLIN, 0});
  const int timeout = timeoutMs < 0 ? -1 : static_cast<int>(timeoutMs);
  // A signal ends the wait early: the caller looks at everything anyway.
  (void)poll(fds.data(), fds.size(), timeout);
}

}  // namespace trelk::line
