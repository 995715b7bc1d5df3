/*
 * Turns what is known of a serial device into text: a udev rule that gives a USB adapter a COM
 * name, a one-word keyword for its kind, and a description for people, none of them keeping state
 * between calls.
 */
#include "PortInfo.h"

namespace trelk {

std::string UdevAliasLine(const DeviceInfo& adapter, int comNo) {
  std::string line = "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + adapter.VendorId +
                     "\", ATTRS{idProduct}==\"" + adapter.ProductId + "\"";
  // Without a serial number two adapters of one model cannot be told apart;
  // the rule then names whichever comes first.
  if (!adapter.Serial.empty()) line += ", ATTRS{serial}==\"" + adapter.Serial + "\"";
  // The += adds COM5, say, to the links other rules gave the device; a plain = would replace them.
  return line + ", SYMLINK+=\"COM" + std::to_string(comNo) + "\"";
}

const char* KindKeyword(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Missing: return "missing";
    case DeviceKind::Uart: return "uart";
    case DeviceKind::NoUart: return "no-uart";
    case DeviceKind::UsbAdapter: return "usb";
    case DeviceKind::PseudoTerminal: return "pty";
    case DeviceKind::Other: return "other";
  }
  // Reached by a value no case names; without a default label, compilers can warn about a kind
  // left out.
  return "";
}

std::string DescribeKind(const DeviceInfo& info) {
  switch (info.Kind) {
    case DeviceKind::Missing:
      return "-";
    case DeviceKind::Uart:
      return "UART " + info.UartType;
    case DeviceKind::NoUart:
      return "no UART";
    case DeviceKind::PseudoTerminal:
      return "pseudo-terminal";
    case DeviceKind::Other:
      return info.TtyName.empty() ? "other" : "other (" + info.TtyName + ")";
    case DeviceKind::UsbAdapter: {
      // Empty parts are dropped with their punctuation: 1234, 5678, no product and serial A1 give
      // "USB 1234:5678 (serial A1)".
      std::string text = "USB " + info.VendorId + ":" + info.ProductId;
      if (!info.Product.empty()) text += " " + info.Product;
      if (!info.Serial.empty()) text += " (serial " + info.Serial + ")";
      return text;
    }
  }
  return "";
}

}  // namespace trelk
