// CCRsCom on a port behind a network serial server: the open and close of
// the network backend, the same on every platform. Each platform's file
// hands its other calls to Net while it is set.

#include "RsCom.h"

#include <cerrno>

#include "net/NetPort.h"

namespace trelk {

int32_t CCRsCom::OpenNetwork(const char* address, const LineSettings& settings) {
  auto port = std::make_unique<net::NetPort>();
  Failed = false;
  IoError.store(0);
  const int32_t result =
      port->Open(address, settings, settings.MultiplierMs, settings.ConstantMs, Failure);
  if (result == kOpenOk) Net = std::move(port);
  return result;
}

bool CCRsCom::ReadAnsweredHere(void* buffer, int32_t count, bool& ok) {
  ok = false;
  if (Net) {
    ok = Net->Read(buffer, count);
    Failed = Net->LineFailed();
    if (Failed) IoError.store(EPIPE);
    return true;
  }
  if (!IsOpen() || buffer == nullptr) return true;
  if (count < 0) {
    static_cast<unsigned char*>(buffer)[0] = '\0';
    return true;
  }
  return false;
}

bool CCRsCom::NetWritten(bool ok) {
  if (!ok) IoError.store(EPIPE);
  return ok;
}

void CCRsCom::ReleaseNetwork(bool discardOutput) {
  Net->Close(discardOutput);
  Net.reset();
}

}  // namespace trelk
