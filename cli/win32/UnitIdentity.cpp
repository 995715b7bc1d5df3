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

// The reports are UTF-8: the name as Windows keeps it (UTF-16), not in the
// ANSI code page, where a name outside it has no bytes at all.
std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size) || size == 0) return "";
  const int length = static_cast<int>(size);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return "";
  std::string text(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, length, text.data(), bytes, nullptr, nullptr);
  return text;
}

}  // namespace trelk::cli
