#pragma once
// What a serial device is, for the ports table: a UART and its type, a USB
// adapter with its IDs, a pseudo-terminal, or something else. Read from
// sysfs without opening the device: an open raises DTR and RTS on a real
// port, and a listing must not touch the line. The sysfs root is a
// parameter, so a test can hand in a tree of its own. POSIX only
// (posix/PortInfo.cpp, posix/PortText.cpp): the link's public platform
// header for trelk-io's ports table, beside the naming it lists.

#include <string>
#include <vector>

namespace trelk {

enum class DeviceKind {
  Missing,         // nothing at the path
  Uart,            // a UART answers (serial core reports its type)
  NoUart,          // a ttyS name with no UART behind it (type "unknown")
  UsbAdapter,      // a USB-serial adapter
  PseudoTerminal,  // the slave of a pty (as the simulated unit's)
  Other,           // a terminal of another kind, or no terminal at all
};

struct DeviceInfo {
  DeviceKind Kind = DeviceKind::Missing;
  std::string Path;     // the device as given (e.g. /dev/COM3)
  std::string Target;   // where it leads after following links (e.g. /dev/ttyUSB0)
  std::string TtyName;  // ttyUSB0; "" when not a tty known to sysfs
  std::string UartType;  // "16550A", for Uart
  std::string Driver;    // the kernel driver, when sysfs names one
  // USB adapters:
  std::string VendorId;
  std::string ProductId;
  std::string Manufacturer;
  std::string Product;
  std::string Serial;
};

constexpr char kSysfsRoot[] = "/sys";

// The device at `path` (a link is followed).
DeviceInfo DescribeDevice(const std::string& path, const std::string& sysfsRoot = kSysfsRoot);

// The tty `name` as sysfs shows it under <sysfsRoot>/class/tty/<name>;
// `ptySlave` when the device's major number is a pty slave's.
DeviceInfo DescribeTty(const std::string& name, bool ptySlave, const std::string& sysfsRoot);

// Serial core's port type number -> its name ("16550A"); "type N" for
// numbers without a name here.
std::string UartTypeName(int type);

// Every USB-serial adapter sysfs lists, by tty name; Path is <devDir>/<name>.
std::vector<DeviceInfo> ListUsbAdapters(const std::string& devDir,
                                        const std::string& sysfsRoot = kSysfsRoot);

// The udev rule line that names `adapter` COM<comNo>.
std::string UdevAliasLine(const DeviceInfo& adapter, int comNo);

// "UART 16550A", "USB 0403:6001 FT232R USB UART (serial A1B2C3)", ...
std::string DescribeKind(const DeviceInfo& info);
const char* KindKeyword(DeviceKind kind);  // "uart", "usb", "pty", ...

}  // namespace trelk
