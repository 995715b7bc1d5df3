// The closes of CCRsCom that are the same on every platform; each
// platform's file has the Release and WaitSent they build on.

#include "RsCom.h"

namespace trelk {

bool CCRsCom::Close() { return Release(true); }

bool CCRsCom::CloseAfterSent(uint32_t timeoutMs) {
  if (!IsOpen()) return true;
  const bool sent = WaitSent(timeoutMs);
  // Flushing a pty's output also drops what its far end has not read yet,
  // so a line that has left is not flushed after it.
  Release(!sent);
  return sent;
}

}  // namespace trelk
