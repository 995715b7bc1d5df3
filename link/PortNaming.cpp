// The parts of port naming that are the same on every platform; each
// platform's file resolves the devices themselves.

#include "PortNaming.h"

#include <cstdio>
#include <string>

#include "net/PortsFile.h"

namespace trelk {

bool ResolveNetworkPort(int32_t portNo, PortResolution& r) {
  const std::string address = net::MappedAddress(portNo);
  if (address.empty()) return false;
  std::snprintf(r.Device, sizeof r.Device, "%s", address.c_str());
  r.Present = true;
  return true;
}

}  // namespace trelk
