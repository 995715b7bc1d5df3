#include "SendTimer.h"

#include <algorithm>

namespace trelk::sim {

bool SendTimer::Fire(int64_t nowUs, Mode mode, int64_t periodUs) {
  if (mode == Mode::Silent || (mode != Mode::Flood && nowUs < DueUs)) return false;
  LastUs = nowUs;
  DueUs += periodUs;
  if (DueUs <= nowUs) DueUs = nowUs + periodUs;  // fell behind: no burst
  return true;
}

int64_t SendTimer::WaitUs(int64_t nowUs, Mode mode, bool sending, int64_t boundUs) const {
  switch (mode) {
    case Mode::Silent:
      return boundUs;
    case Mode::Flood:
      return sending ? boundUs : 0;  // refill as soon as the pty took the last batch
    default:
      return std::min(boundUs, std::max<int64_t>(0, DueUs - nowUs));
  }
}

}  // namespace trelk::sim
