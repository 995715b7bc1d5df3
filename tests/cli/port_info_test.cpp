// What the ports table says a device is, read from a sysfs tree the test
// makes: a UART, a ttyS without one, USB adapters of both kinds, others.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "PortInfo.h"
#include "TempDir.h"

namespace trelk::cli {
namespace {

namespace fs = std::filesystem;

// Builds the tree in its constructor, under a temporary directory. The helpers take paths relative
// to Root(), and the lookups under test are given Root() in place of the system's sysfs.
class FakeSysfs {
 public:
  FakeSysfs() {
    // A serial core UART and an empty ttyS slot.
    Tty("ttyS0", "devices/platform/serial8250/tty/ttyS0");
    // The number in "type" decides what a ttyS is: 4 has a name, 0 means that no UART is there,
    // and 99 is a number without a name, so it is shown as it stands.
    Attribute("class/tty/ttyS0/type", "4");
    Tty("ttyS1", "devices/platform/serial8250/tty/ttyS1");
    Attribute("class/tty/ttyS1/type", "0");
    Tty("ttyS2", "devices/platform/serial8250/tty/ttyS2");
    Attribute("class/tty/ttyS2/type", "99");
    // usb-serial: tty -> port device under the interface, IDs on the USB device.
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    Usb(usb, "0403", "6001", "FTDI", "FT232R USB UART", "A10K1XYZ");
    // The device link leads two levels below the directory with the IDs, but for ttyACM0 only one.
    // The lookup has to climb until it finds them, not a fixed number of steps.
    Tty("ttyUSB0", usb + "/1-2:1.0/ttyUSB0");
    Driver(usb + "/1-2:1.0/ttyUSB0", "ftdi_sio");
    // CDC ACM: tty -> the interface itself; no serial number.
    const std::string acm = "devices/pci0000:00/0000:00:14.0/usb1/1-3";
    Usb(acm, "2341", "0043", "", "Uno", "");
    Tty("ttyACM0", acm + "/1-3:1.0");
    // A virtual console: no device, no type.
    fs::create_directories(Root() / "class/tty/tty1");
  }
  fs::path Root() const { return Dir.path(); }

 private:
  // The link needs its parent directory, so the directories come first.
  void Tty(const std::string& name, const std::string& devicePath) {
    fs::create_directories(Root() / devicePath);
    fs::create_directories(Root() / "class/tty" / name);
    fs::create_directory_symlink(Root() / devicePath, Root() / "class/tty" / name / "device");
  }
  // The value ends in a newline, as in the real sysfs; the expected descriptions have none, so the
  // reader must cut it.
  void Attribute(const std::string& path, const std::string& value) {
    fs::create_directories((Root() / path).parent_path());
    std::ofstream(Root() / path) << value << "\n";
  }
  // An empty maker or serial writes no file at all, so the lookup meets a missing attribute, not
  // an empty one.
  void Usb(const std::string& path, const std::string& vendor, const std::string& product,
           const std::string& maker, const std::string& name, const std::string& serial) {
    Attribute(path + "/idVendor", vendor);
    Attribute(path + "/idProduct", product);
    if (!maker.empty()) Attribute(path + "/manufacturer", maker);
    Attribute(path + "/product", name);
    if (!serial.empty()) Attribute(path + "/serial", serial);
  }
  // The driver's name is the last part of the link's target. Call Tty first: it makes devicePath,
  // and without that directory the link cannot be created.
  void Driver(const std::string& devicePath, const std::string& name) {
    fs::create_directories(Root() / "bus/usb-serial/drivers" / name);
    fs::create_directory_symlink(Root() / "bus/usb-serial/drivers" / name,
                                 Root() / devicePath / "driver");
  }
  test::TempDir Dir;
};

TEST(PortInfoTest, WhatEachTtyIs) {
  FakeSysfs sysfs;
  struct Case {
    std::string Name;
    bool Pty;
    DeviceKind Kind;
    std::string Description;
  };
  // For a pseudo-terminal the flag decides, as the tree has no entry called "3". A ttyS that is
  // absent from the tree is "other", not "no UART", which takes a type of 0.
  const Case cases[] = {
      {"ttyS0", false, DeviceKind::Uart, "UART 16550A"},
      {"ttyS1", false, DeviceKind::NoUart, "no UART"},
      {"ttyS2", false, DeviceKind::Uart, "UART type 99"},
      {"ttyUSB0", false, DeviceKind::UsbAdapter, "USB 0403:6001 FT232R USB UART (serial A10K1XYZ)"},
      {"ttyACM0", false, DeviceKind::UsbAdapter, "USB 2341:0043 Uno"},
      {"tty1", false, DeviceKind::Other, "other (tty1)"},
      {"ttyS9", false, DeviceKind::Other, "other (ttyS9)"},  // not in sysfs
      {"3", true, DeviceKind::PseudoTerminal, "pseudo-terminal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const DeviceInfo info = DescribeTty(c.Name, c.Pty, sysfs.Root().string());
    EXPECT_EQ(info.Kind, c.Kind);
    EXPECT_EQ(DescribeKind(info), c.Description);
  }
  // Manufacturer and driver are not part of the description, so they are checked on their own.
  const DeviceInfo usb = DescribeTty("ttyUSB0", false, sysfs.Root().string());
  EXPECT_EQ(usb.Manufacturer, "FTDI");
  EXPECT_EQ(usb.Driver, "ftdi_sio");
}

TEST(PortInfoTest, UsbAdaptersAndTheirAliasLines) {
  FakeSysfs sysfs;
  const auto adapters = ListUsbAdapters("/dev", sysfs.Root().string());
  // Only the two ttys with USB IDs are listed, sorted by path: ttyACM0 comes first although the
  // tree made ttyUSB0 before it. The indexes below depend on that order.
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0].Path, "/dev/ttyACM0");
  EXPECT_EQ(adapters[1].Path, "/dev/ttyUSB0");
  EXPECT_EQ(UdevAliasLine(adapters[1], 3),
            "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
            "ATTRS{serial}==\"A10K1XYZ\", SYMLINK+=\"COM3\"");
  // Without a serial number the rule has no serial match, and the vendor and product IDs alone
  // select the adapter. The second argument is the number in the COM name.
  EXPECT_EQ(UdevAliasLine(adapters[0], 4),
            "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"2341\", ATTRS{idProduct}==\"0043\", "
            "SYMLINK+=\"COM4\"");
}

TEST(PortInfoTest, DevicesByPath) {
  FakeSysfs sysfs;
  test::TempDir dir;
  const std::string plain = dir.path() + "/plain";
  std::ofstream(plain) << "x";
  // The link itself exists but its target does not. It must count as missing, so the check has to
  // follow the link.
  const std::string dangling = dir.path() + "/COM3";
  fs::create_symlink(dir.path() + "/gone", dangling);

  EXPECT_EQ(DescribeDevice(dir.path() + "/none", sysfs.Root().string()).Kind,
            DeviceKind::Missing);
  EXPECT_EQ(DescribeDevice(dangling, sysfs.Root().string()).Kind, DeviceKind::Missing);
  EXPECT_EQ(DescribeDevice(plain, sysfs.Root().string()).Kind, DeviceKind::Other);
  // /dev/null: a character device, but no tty.
  EXPECT_EQ(DescribeDevice("/dev/null", sysfs.Root().string()).Kind, DeviceKind::Other);
  EXPECT_EQ(UartTypeName(4), "16550A");
  EXPECT_EQ(UartTypeName(1), "8250");
}

}  // namespace
}  // namespace trelk::cli
