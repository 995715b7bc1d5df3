/*
 * Builds the rows for COM n mapped to a network server and puts them into words. Both probe
 * functions start from an empty row and fill Address before Answer, so a caller tells "no server"
 * from "server answers" by Address alone.
 */
#include "NetworkPorts.h"

#include "FailureText.h"
#include "PortNaming.h"
#include "net/NetPort.h"
#include "net/PortsFile.h"

namespace trelk::cli {

NetworkRow ProbeResolved(const PortResolution& where) {
  NetworkRow row;
  if (where.Kind != PortKind::Network) return row;
  row.Address = ResolvedName(where);
  row.Answer = net::ProbeAddress(where.Address);
  return row;
}

NetworkRow ProbeMapped(int comNo) {
  NetworkRow row;
  // A refused file's COM n opens nothing: its server is not the port's.
  if (!net::RefusalOf(comNo).empty()) return row;
  net::PortMapping mapping;
  if (!net::MappingOf(comNo, mapping)) return row;
  row.Address = mapping.Address;
  row.Answer = net::ProbeAddress(mapping.Parsed);
  return row;
}

std::string NetworkWhat(const NetworkRow& row) {
  // An empty row has None here too and would read as answering, so this is for rows whose Address
  // is set.
  if (row.Answer == FailureCause::None) return "network, answers";
  return std::string("network, no answer (") + CauseKeyword(row.Answer) + ")";
}

std::string ProblemsText(const std::vector<std::string>& problems) {
  if (problems.empty()) return {};
  std::string text =
      "\nRefused in the ports file (each COM n such a file names opens nothing until it is\n"
      "mended; a bad line without a COM n refuses every COM n):\n";
  // Each problem gets its own indented line.
  for (const auto& p : problems) text += "  " + p + "\n";
  return text;
}

}  // namespace trelk::cli
