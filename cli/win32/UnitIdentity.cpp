// On Windows the report names the port and its device; the USB IDs would
// come from the device installer's tables, which trelk-io does not read.

#include <windows.h>

#include "SelftestReport.h"

namespace trelk::cli {

UnitIdentity IdentifyUnit(const std::string& port, const std::string& device) {
  UnitIdentity id;
  id.Port = port;
  id.Device = device;
  return id;
}

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return "";
  return std::string(name, size);
}

}  // namespace trelk::cli
