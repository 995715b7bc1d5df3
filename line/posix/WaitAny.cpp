#include "WaitAny.h"

#include <poll.h>

#include <cerrno>
#include <cstddef>

namespace trelk::line {

void WaitAny(const std::vector<WakeHandle>& handles, int64_t timeoutMs, std::vector<bool>* fired) {
  std::vector<pollfd> fds;
  fds.reserve(handles.size());
  for (const WakeHandle h : handles) fds.push_back({static_cast<int>(h), POLLIN, 0});
  const int timeout = timeoutMs < 0 ? -1 : static_cast<int>(timeoutMs);
  // A signal ends the wait early: the caller looks at everything anyway.
  (void)poll(fds.data(), fds.size(), timeout);
  if (fired == nullptr) return;
  fired->assign(handles.size(), false);
  for (std::size_t i = 0; i < fds.size(); ++i) (*fired)[i] = fds[i].revents != 0;
}

}  // namespace trelk::line
