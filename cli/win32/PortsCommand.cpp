// ports on Windows: COM1..COM20 (and any higher port Windows names), the
// kernel device behind each, and whether it is free, in use or absent.
// Windows tells an ordinary user no holder of a port: a held one says
// "in use".

#include <string>
#include <vector>

#include "ComPorts.h"
#include "Commands.h"
#include "ComPath.h"
#include "Json.h"
#include "NetworkPorts.h"
#include "FailureText.h"
#include "Table.h"
#include "net/PortsFile.h"

namespace trelk::cli {

namespace {

constexpr size_t kComPathSize = 128;

// The table's columns at their narrowest: port, device, present, what (the
// holder comes last, unpadded).
const std::vector<size_t> kColumnWidths = {7, 14, 9, 26};

// Empty when FormatComPath cannot make a path for the number.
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

// Only a failed query shows its number, as in "- (error 5)"; free and absent ports both give "-",
// and the present column tells them apart.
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

// A port whose query failed counts as not present.
bool Present(const ComPortInfo& port) {
  return port.State == ComPortState::Free || port.State == ComPortState::InUse;
}

}  // namespace

int RunPorts(const CliOptions& options, const std::vector<std::string>& portsFileProblems) {
  const std::vector<ComPortInfo> ports = ListComPorts();
  // Runs parallel to ports: network[i] belongs to ports[i], so neither list may be sorted or
  // filtered alone. A filled Address marks a port that is mapped to the network.
  std::vector<NetworkRow> network;
  for (const ComPortInfo& port : ports) network.push_back(ProbeMapped(port.Number));
  if (options.Json) {
    std::vector<std::string> rows;
    for (size_t i = 0; i < ports.size(); ++i) {
      const ComPortInfo& port = ports[i];
      JsonObject o;
      // A mapped port is reported by its server's answer alone, whatever Windows says of that
      // number. Its object has no "target" or "error" key, so readers must look at "state" first.
      if (!network[i].Address.empty()) {
        o.Add("port", "COM" + std::to_string(port.Number))
            .Add("device", network[i].Address)
            .Add("present", network[i].Answer == FailureCause::None)
            .Add("state", "network")
            .Add("problem", CauseKeyword(network[i].Answer));
        o.AddNull("holder");
        rows.push_back(o.Text());
        continue;
      }
      // A COM n a refused ports file names opens nothing: no device of it
      // is there for the tool.
      const bool refused = !net::RefusalOf(port.Number).empty();
      // A refused port is not present, yet "state" still tells what Windows found, so "free" can
      // stand beside a false "present".
      o.Add("port", "COM" + std::to_string(port.Number))
          .Add("device", DevicePath(port.Number))
          .Add("present", Present(port) && !refused)
          .Add("state", StateKeyword(port.State))
          .Add("target", port.Target);
      // Unlike in a network row, the key is left out of a local one when nothing was refused.
      if (refused) o.Add("problem", CauseKeyword(FailureCause::PortsFile));
      if (port.State == ComPortState::Failed) {
        o.Add("error", int64_t{port.Error});
      } else {
        o.AddNull("error");
      }
      o.AddNull("holder");
      rows.push_back(o.Text());
    }
    std::vector<std::string> problems;
    // JsonArray takes finished JSON, so each plain message is quoted first; the rows are JSON text
    // already.
    for (const auto& p : portsFileProblems) problems.push_back(JsonString(p));
    Emit(JsonObject()
             .AddRaw("ports", JsonArray(rows))
             .AddRaw("ports_file_problems", JsonArray(problems))
             .Text() +
         "\n");
    return kExitDone;
  }

  std::vector<std::vector<std::string>> table = {{"port", "device", "present", "what", "holder"}};
  for (size_t i = 0; i < ports.size(); ++i) {
    const ComPortInfo& port = ports[i];
    const std::string com = "COM" + std::to_string(port.Number);
    // The same order as in the JSON form: network address, then refusal, then the local state. A
    // change to one must be made in the other, or the two forms will disagree about a port.
    if (!network[i].Address.empty()) {
      table.push_back({com, network[i].Address,
                       network[i].Answer == FailureCause::None ? "yes" : "no",
                       NetworkWhat(network[i]), "-"});
      continue;
    }
    // The cause takes the place of the target, and the holder stays "-" even if Windows reports
    // the port in use.
    if (!net::RefusalOf(port.Number).empty()) {
      table.push_back({com, DevicePath(port.Number), "no",
                       std::string("- (") + CauseKeyword(FailureCause::PortsFile) + ")", "-"});
      continue;
    }
    table.push_back({com, DevicePath(port.Number), Present(port) ? "yes" : "no",
                     port.Target.empty() ? "-" : port.Target, HolderText(port)});
  }
  std::string text = AlignedTable(kColumnWidths, table);
  // Problems in the ports file are told below the table and leave the exit code at kExitDone.
  text += ProblemsText(portsFileProblems);
  Emit(text);
  return kExitDone;
}

}  // namespace trelk::cli
