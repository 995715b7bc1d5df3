// The unit's identity from sysfs, as the ports table reads it: never by
// opening the device.

#include <unistd.h>

#include "PortInfo.h"
#include "SelftestReport.h"

namespace trelk::cli {

UnitIdentity IdentifyUnit(const std::string& port, const std::string& device) {
  UnitIdentity id;
  id.Port = port;
  id.Device = device;
  if (device.empty()) return id;
  const DeviceInfo info = DescribeDevice(device);
  id.Kind = KindKeyword(info.Kind);
  id.VendorId = info.VendorId;
  id.ProductId = info.ProductId;
  id.Serial = info.Serial;
  id.Manufacturer = info.Manufacturer;
  id.Product = info.Product;
  return id;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace trelk::cli
