// ports on Windows: COM1..COM20 (and any higher port Windows names), the
// kernel device behind each, and whether it is free, in use or absent.
// Windows tells an ordinary user no holder of a port: a held one says
// "in use".

#include <string>
#include <vector>

#include "ComPorts.h"
#include "Commands.h"
#include "CommSettings.h"
#include "Json.h"

namespace trelk::cli {

namespace {

constexpr size_t kComPathSize = 128;

std::string Pad(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string DevicePath(int32_t number) {
  char path[kComPathSize];
  return FormatComPath(number, path, sizeof path) ? path : "";
}

const char* StateKeyword(ComPortState state) {
  switch (state) {
    case ComPortState::Free:
      return "free";
    case ComPortState::InUse:
      return "in-use";
    case ComPortState::Absent:
      return "absent";
    case ComPortState::Failed:
      return "error";
  }
  return "error";
}

std::string HolderText(const ComPortInfo& port) {
  switch (port.State) {
    case ComPortState::InUse:
      return "in use";
    case ComPortState::Failed:
      return "- (error " + std::to_string(port.Error) + ")";
    default:
      return "-";
  }
}

bool Present(const ComPortInfo& port) {
  return port.State == ComPortState::Free || port.State == ComPortState::InUse;
}

}  // namespace

int RunPorts(const CliOptions& options) {
  const std::vector<ComPortInfo> ports = ListComPorts();
  if (options.Json) {
    std::vector<std::string> rows;
    for (const ComPortInfo& port : ports) {
      JsonObject o;
      o.Add("port", "COM" + std::to_string(port.Number))
          .Add("device", DevicePath(port.Number))
          .Add("present", Present(port))
          .Add("state", StateKeyword(port.State))
          .Add("target", port.Target);
      if (port.State == ComPortState::Failed) {
        o.Add("error", int64_t{port.Error});
      } else {
        o.AddNull("error");
      }
      o.AddNull("holder");
      rows.push_back(o.Text());
    }
    Emit(JsonObject().AddRaw("ports", JsonArray(rows)).Text() + "\n");
    return kExitDone;
  }

  std::string text = Pad("port", 7) + Pad("device", 14) + Pad("present", 9) +
                     Pad("what", 26) + "holder\n";
  for (const ComPortInfo& port : ports) {
    text += Pad("COM" + std::to_string(port.Number), 7) + Pad(DevicePath(port.Number), 14) +
            Pad(Present(port) ? "yes" : "no", 9) +
            Pad(port.Target.empty() ? "-" : port.Target, 26) + HolderText(port) + "\n";
  }
  Emit(text);
  return kExitDone;
}

}  // namespace trelk::cli
