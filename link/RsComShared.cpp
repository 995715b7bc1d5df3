// The parts of CCRsCom that are the same on every platform; each platform's
// file has the Open, OpenPath, Release and WaitSent they build on.

#include "RsCom.h"

#include "net/NetPort.h"  // the destructor ends a network port too

namespace trelk {

CCRsCom::CCRsCom() = default;

CCRsCom::~CCRsCom() {
  if (IsOpen()) Close();
}

int32_t CCRsCom::Open(int32_t portNo, uint32_t baudRate, uint8_t dataBits, uint8_t parity,
                      uint8_t stopBits, int32_t flow, uint32_t readIntervalMs,
                      uint32_t multiplierMs, uint32_t constantMs) {
  return Open(portNo, LineSettings{baudRate, dataBits, parity, stopBits, flow, readIntervalMs,
                                   multiplierMs, constantMs});
}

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
