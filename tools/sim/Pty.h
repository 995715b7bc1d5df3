#pragma once
// The simulated unit's pseudo-terminal and the alias (<dir>/COM<n>) under
// which a host finds its slave side, as it would find a real port.

#include <string>

namespace trelk::sim {

// One pty pair. The unit holds only the master: a unit on a real line has
// no descriptor of the host's device, and a host that looks for other
// openers of its port must find none. The slave is opened once to make the
// line raw; the settings stay with the pair while the master lives.
struct Pty {
  int Master = -1;  // non-blocking: the unit's thread never waits on it
  std::string SlavePath;

  bool IsOpen() const { return Master >= 0; }
  bool Open();
  void Close();
};

// Points `alias` at `target`, replacing whatever is there in one step.
bool PointAlias(const std::string& alias, const std::string& target);

// Where the symbolic link `path` points; "" when it is none.
std::string ReadLink(const std::string& path);

}  // namespace trelk::sim
