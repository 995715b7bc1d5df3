#pragma once
// The ports table's rows for COM n mapped to a network address (the ports
// file): the address and whether its server answers, and the ports file's
// refused lines, the same on every platform.

#include <string>
#include <vector>

#include "OpenFailure.h"
#include "PortResolution.h"

namespace trelk::cli {

struct NetworkRow {
  std::string Address;               // "" when COM n is a local port
  FailureCause Answer = FailureCause::None;  // None: the server answers
};

// The server a resolution names, probed (a connect, closed at once); an
// empty row for a resolution that names no server (a local device, a COM n
// a refused ports file names).
NetworkRow ProbeResolved(const PortResolution& where);
// COM n's mapping, probed the same way when there is one and no refused
// ports file names COM n (Windows' table, which lists its own ports).
NetworkRow ProbeMapped(int comNo);
// "network, answers" or "network, no answer (refused)".
std::string NetworkWhat(const NetworkRow& row);
// The ports file's problems under the table; "" when there are none.
std::string ProblemsText(const std::vector<std::string>& problems);

}  // namespace trelk::cli
