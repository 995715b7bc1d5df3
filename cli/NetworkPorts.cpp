/*
 * Looks up the network address mapped to a COM number, probes it, and words the result and the
 * ports file's problems for the table.
 */
#include "NetworkPorts.h"

#include "FailureText.h"
#include "net/NetPort.h"
#include "net/PortsFile.h"

namespace trelk::cli {

NetworkRow ProbeMapped(int comNo) {
  NetworkRow row;
  row.Address = net::MappedAddress(comNo);
  // Without an address nothing is probed and Answer stays None, so callers must look at Address
  // first.
  if (!row.Address.empty()) row.Answer = net::ProbeAddress(row.Address.c_str());
  return row;
}

std::string NetworkWhat(const NetworkRow& row) {
  if (row.Answer == FailureCause::None) return "network, answers";
  return std::string("network, no answer (") + CauseKeyword(row.Answer) + ")";
}

std::string ProblemsText(const std::vector<std::string>& problems) {
  if (problems.empty()) return {};
  std::string text = "\nRefused in the ports file:\n";
  for (const auto& p : problems) text += "  " + p + "\n";
  return text;
}

}  // namespace trelk::cli
