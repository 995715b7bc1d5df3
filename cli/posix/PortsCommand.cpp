// ports: COM1..COM20 as the window resolves them, what is behind each, who
// holds it; and the udev alias line for every USB adapter.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Commands.h"
#include "FailureText.h"
#include "Json.h"
#include "PortHolders.h"
#include "PortInfo.h"
#include "NetworkPorts.h"
#include "PortNaming.h"
#include "Table.h"

namespace trelk::cli {

namespace {

// main may hand SetSerialDeviceDir another directory, but the adapter list is still taken from
// this one.
constexpr char kSystemDeviceDir[] = "/dev";  // where the kernel puts USB adapters

// RunPorts fills one for each COM number, and the table and the JSON both read it. A network row
// leaves Info and Holder at their defaults, a local row leaves Network so.
struct PortRow {
  int ComNo = 0;
  PortResolution Resolution;
  NetworkRow Network;  // the server's answer, for a COM n of the ports file
  DeviceInfo Info;
  PortHolder Holder;
};

// The table's columns at their narrowest: port, device, kernel, present,
// what (the holder comes last, unpadded).
const std::vector<size_t> kColumnWidths = {7, 22, 14, 9, 40};

// Network is tested first because such a row has no Info to describe, even when its server does
// not answer. An absent local port with a known cause shows that cause in brackets; one without a
// cause falls through to DescribeKind.
std::string KindText(const PortRow& row) {
  if (row.Resolution.Kind == PortKind::Network) return NetworkWhat(row.Network);
  if (!row.Resolution.Present && row.Resolution.Problem != FailureCause::None) {
    return std::string("- (") + CauseKeyword(row.Resolution.Problem) + ")";
  }
  return DescribeKind(row.Info);
}

// The kernel's device behind the name: /dev/ttyUSB0 for a udev alias,
// /dev/pts/4 for a simulated unit; "-" when it leads nowhere.
std::string KernelDevice(const PortRow& row) {
  // A network row has no Target, so it gives "-" even when its server answers.
  if (!row.Resolution.Present || row.Info.Target.empty()) return "-";
  return row.Info.Target;
}

// A Pid of 0 or less means that no holder was found. Pid 812 with the command cat gives "812 cat".
std::string HolderText(const PortHolder& holder) {
  if (holder.Pid <= 0) return "-";
  return std::to_string(holder.Pid) + " " + holder.Command;
}

// The COM number an adapter already has, or the first one free for it.
int ComFor(const DeviceInfo& adapter, const std::vector<PortRow>& rows) {
  // Compares the kernel's device, not the name, so an alias counts: if COM3 leads to /dev/ttyUSB0,
  // the adapter behind /dev/ttyUSB0 gets 3. Rows come in ascending order, so the lowest number
  // wins when two lead to one device.
  for (const auto& row : rows) {
    if (row.Resolution.Present && row.Info.Target == adapter.Target) return row.ComNo;
  }
  // A number the ports file maps to the network is not offered, even while its server is silent.
  for (const auto& row : rows) {
    if (!row.Resolution.Present && row.Resolution.Kind == PortKind::Local) return row.ComNo;
  }
  // Reached when each row is present or a network port; the caller still gets a number within the
  // range.
  return kLastComPort;
}

}  // namespace

// The problems were gathered by main before any port was resolved. They are printed with the
// result and do not change the exit code, which is kExitDone in both forms.
int RunPorts(const CliOptions& options, const std::vector<std::string>& portsFileProblems) {
  std::vector<PortRow> rows;
  for (int n = kFirstComPort; n <= kLastComPort; ++n) {
    PortRow row;
    row.ComNo = n;
    row.Resolution = ResolvePort(n);
    if (row.Resolution.Kind == PortKind::Network) {
      // The probe's answer overwrites Present and Problem, so the code below reads a network row
      // as it reads a local one: FailureCause::None means present, anything else is the reason for
      // "no".
      row.Network = ProbeResolved(row.Resolution);
      row.Resolution.Present = row.Network.Answer == FailureCause::None;
      row.Resolution.Problem = row.Network.Answer;
      rows.push_back(row);
      // The steps below need a device path, which a network port does not have.
      continue;
    }
    // An empty name leaves Info at its defaults, and the JSON then calls the kind "missing". A
    // named but absent device is still described.
    if (row.Resolution.Device[0] != '\0') row.Info = DescribeDevice(row.Resolution.Device);
    struct stat st;
    // stat follows links, so st tells of the device behind an alias. If the device went away since
    // ResolvePort, or the name is no character device, Holder stays empty and prints as "-" or
    // null.
    if (row.Resolution.Present && stat(row.Resolution.Device, &st) == 0 && S_ISCHR(st.st_mode)) {
      FindHolder(st, row.Holder);
    }
    rows.push_back(row);
  }
  // Both forms below need the adapters, and ComFor needs the rows complete, so this list is used
  // only after the loop.
  std::vector<DeviceInfo> adapters = ListUsbAdapters(kSystemDeviceDir);

  if (options.Json) {
    std::vector<std::string> ports;
    for (const auto& row : rows) {
      JsonObject o;
      // The kind is "network", the keyword from Info when there is a device name, or "missing".
      // The "-" that KernelDevice gives for the table becomes an empty string here.
      o.Add("port", "COM" + std::to_string(row.ComNo))
          .Add("device", ResolvedName(row.Resolution))
          .Add("present", row.Resolution.Present)
          .Add("problem", CauseKeyword(row.Resolution.Problem))
          .Add("kind", row.Resolution.Kind == PortKind::Network ? "network"
                       : row.Resolution.Device[0] ? KindKeyword(row.Info.Kind)
                                                  : "missing")
          .Add("description", KindText(row))
          .Add("target", row.Info.Target)
          .Add("kernel_device", KernelDevice(row) == "-" ? "" : KernelDevice(row))
          .Add("udev_rule", std::string(row.Resolution.Rule));
      // The key is there in every row, null without a holder, so a reader need not test for it.
      if (row.Holder.Pid > 0) {
        o.AddRaw("holder", JsonObject()
                               .Add("pid", int64_t{row.Holder.Pid})
                               .Add("command", std::string(row.Holder.Command))
                               .Text());
      } else {
        o.AddNull("holder");
      }
      ports.push_back(o.Text());
    }
    std::vector<std::string> usb;
    for (const auto& adapter : adapters) {
      usb.push_back(JsonObject()
                        .Add("device", adapter.Path)
                        .Add("vendor_id", adapter.VendorId)
                        .Add("product_id", adapter.ProductId)
                        .Add("manufacturer", adapter.Manufacturer)
                        .Add("product", adapter.Product)
                        .Add("serial", adapter.Serial)
                        .Add("udev_rule", UdevAliasLine(adapter, ComFor(adapter, rows)))
                        .Text());
    }
    // AddRaw and JsonArray are given finished JSON. The rows above are that already, while these
    // plain messages must first be quoted.
    std::vector<std::string> problems;
    for (const auto& p : portsFileProblems) problems.push_back(JsonString(p));
    Emit(JsonObject()
             .AddRaw("ports", JsonArray(ports))
             .AddRaw("usb_adapters", JsonArray(usb))
             .AddRaw("ports_file_problems", JsonArray(problems))
             .Text() +
         "\n");
    return kExitDone;
  }

  std::vector<std::vector<std::string>> table = {
      {"port", "device", "kernel", "present", "what", "holder"}};
  // Collected while the table is built and printed below it, as a rule line would not fit in a
  // column.
  std::string ruled;
  for (const auto& row : rows) {
    const std::string name = ResolvedName(row.Resolution);
    const std::string device = name.empty() ? "-" : name;
    const std::string com = "COM" + std::to_string(row.ComNo);
    table.push_back({com, device, KernelDevice(row), row.Resolution.Present ? "yes" : "no",
                     KindText(row), HolderText(row.Holder)});
    if (row.Resolution.Rule[0] != '\0') {
      ruled += "  " + com + ": " + row.Resolution.Rule + "\n";
    }
  }
  std::string text = AlignedTable(kColumnWidths, table);
  text += "\nCOM n is the alias COM<n> when it is there. A COM n that a udev rule makes\n"
          "names that rule's adapter only: unplugged, it names no device. Otherwise\n"
          "COM n is ttyS<n-1> when a UART answers there.\n";
  if (!ruled.empty()) text += "Made by udev rules:\n" + ruled;
  if (adapters.empty()) {
    text += "\nNo USB-serial adapter found.\n";
  } else {
    text += "\nUSB-serial adapters; a udev rule line each (e.g. in "
            "/etc/udev/rules.d/99-trelk.rules):\n";
    for (const auto& adapter : adapters) {
      text += "  " + adapter.Path + ": " + DescribeKind(adapter) + "\n";
      text += "  " + UdevAliasLine(adapter, ComFor(adapter, rows)) + "\n";
    }
  }
  text += ProblemsText(portsFileProblems);
  Emit(text);
  return kExitDone;
}

}  // namespace trelk::cli
