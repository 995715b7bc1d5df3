/*
 * Tells what kind of serial device a path or tty name stands for, from its device number and the
 * sysfs tree. A path is resolved through its aliases to the final name, which is then looked up
 * under class/tty; a USB ancestor decides first, and the UART type only if there is none. The
 * listing runs the same lookup over each tty name and keeps the USB adapters. Failed lookups show
 * as a less specific kind or empty fields, not as an error result.
 */
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "PortInfo.h"
#include "UartType.h"

namespace trelk {

namespace fs = std::filesystem;

namespace {

// Unix98 pty slaves use majors 136..143.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

// First line of a sysfs attribute, without its newline; "" when absent.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return "";
  // getline already drops the newline; this removes what may stand before it, such as padding
  // spaces.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

struct TypeName {
  int Type;
  const char* Name;
};
// Numbers from the kernel's serial_core interface.
constexpr TypeName kUartTypes[] = {
    {1, "8250"},     {2, "16450"},    {3, "16550"},     {4, "16550A"},   {5, "Cirrus"},
    {6, "16650"},    {7, "16650V2"},  {8, "16750"},     {9, "Startech"}, {10, "16C950"},
    {11, "16654"},   {12, "16850"},   {13, "RSA"},      {14, "NS16550A"}, {15, "XScale"},
    {17, "Octeon"},  {18, "AR7"},     {19, "U6_16550A"}, {20, "Tegra"},  {21, "XR17D15X"},
    {22, "LPC3220"}, {23, "8250_CIR"}, {24, "XR17V35X"}, {25, "BCM TruManage"},
    {29, "RT2880"},  {30, "16550A FSL64"},
};

}  // namespace

// Numbers missing from the table stay readable: 4 gives "16550A", 16 gives "type 16".
std::string UartTypeName(int type) {
  for (const auto& entry : kUartTypes) {
    if (entry.Type == type) return entry.Name;
  }
  return "type " + std::to_string(type);
}

// The caller must say whether this is a pseudo-terminal, because a name like "3" from /dev/pts/3
// does not show it. Such a device returns before sysfs is read.
DeviceInfo DescribeTty(const std::string& name, bool ptySlave, const std::string& sysfsRoot) {
  DeviceInfo info;
  info.TtyName = name;
  if (ptySlave) {
    info.Kind = DeviceKind::PseudoTerminal;
    return info;
  }
  const fs::path tty = fs::path(sysfsRoot) / "class" / "tty" / name;
  std::error_code ec;
  info.Kind = DeviceKind::Other;
  // A character device that is no tty, such as /dev/null, has no entry here and stays Other.
  if (!fs::exists(tty, ec)) return info;

  const fs::path device = tty / "device";
  if (fs::exists(device, ec)) {
    // The driver's name is the last part of the link's target: one ending in drivers/ftdi_sio
    // gives "ftdi_sio".
    const fs::path driver = fs::read_symlink(device / "driver", ec);
    if (!ec) info.Driver = driver.filename().string();
    // The USB device is the first directory above the port with vendor and
    // product IDs: the interface for CDC ACM, the interface's parent for
    // usb-serial ports.
    fs::path at = fs::canonical(device, ec);
    const fs::path root = fs::canonical(sysfsRoot, ec);
    // The climb needs the canonical path: "device" is a link, and parent_path on the link itself
    // would lead back into class/tty instead of up the device tree. It ends at the sysfs root, so
    // a port without USB above it falls through to the UART type.
    for (; !ec && !at.empty() && at != root && at != at.root_path(); at = at.parent_path()) {
      if (fs::exists(at / "idVendor", ec) && fs::exists(at / "idProduct", ec)) {
        info.Kind = DeviceKind::UsbAdapter;
        info.VendorId = ReadAttribute(at / "idVendor");
        info.ProductId = ReadAttribute(at / "idProduct");
        info.Manufacturer = ReadAttribute(at / "manufacturer");
        info.Product = ReadAttribute(at / "product");
        info.Serial = ReadAttribute(at / "serial");
        return info;
      }
    }
  }
  // A result below kPortUnknown matches neither branch and leaves the kind as Other.
  const int type = ReadUartType((tty / "type").c_str());
  if (type == kPortUnknown) {
    info.Kind = DeviceKind::NoUart;
  } else if (type > kPortUnknown) {
    info.Kind = DeviceKind::Uart;
    info.UartType = UartTypeName(type);
  }
  return info;
}

DeviceInfo DescribeDevice(const std::string& path, const std::string& sysfsRoot) {
  DeviceInfo info;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    info.Path = path;
    return info;  // Missing, a dangling alias included
  }
  char resolved[PATH_MAX];
  // sysfs knows only the final name, so an alias pointing to /dev/ttyUSB0 must be looked up as
  // ttyUSB0. If resolving fails, the path itself is used.
  const std::string target = realpath(path.c_str(), resolved) ? resolved : path;
  if (!S_ISCHR(st.st_mode)) {
    info.Kind = DeviceKind::Other;
  } else {
    const unsigned devMajor = major(st.st_rdev);
    const bool pty = devMajor >= kPtySlaveMajorFirst && devMajor <= kPtySlaveMajorLast;
    info = DescribeTty(fs::path(target).filename().string(), pty, sysfsRoot);
  }
  // Set after DescribeTty, whose result replaces the whole of info.
  info.Path = path;
  info.Target = target;
  return info;
}

// If class/tty cannot be opened, ec takes the error and the list is empty. Paths are put together
// from devDir and the name, without a look at whether the node exists.
std::vector<DeviceInfo> ListUsbAdapters(const std::string& devDir, const std::string& sysfsRoot) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(sysfsRoot) / "class" / "tty", ec)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is not fixed, so sorting gives a stable list. It goes by character: ttyUSB10
  // comes before ttyUSB2.
  std::sort(names.begin(), names.end());
  std::vector<DeviceInfo> adapters;
  for (const auto& name : names) {
    DeviceInfo info = DescribeTty(name, false, sysfsRoot);
    if (info.Kind != DeviceKind::UsbAdapter) continue;
    info.Path = (fs::path(devDir) / name).string();
    info.Target = info.Path;
    adapters.push_back(info);
  }
  return adapters;
}

}  // namespace trelk
