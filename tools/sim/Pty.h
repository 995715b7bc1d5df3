#pragma once
// The simulated unit's pseudo-terminal and the alias (<dir>/COM<n>) under
// which a host finds its slave side, as it would find a real port; or the
// unit's end of a virtual machine's serial line.

#include <string>

namespace trelk::sim {

// One pty pair. The unit holds only the master: a unit on a real line has
// no descriptor of the host's device, and a host that looks for other
// openers of its port must find none. The slave is opened once to make the
// line raw; the settings stay with the pair while the master lives.
struct Pty {
  int Master = -1;  // non-blocking: the unit's thread never waits on it
  std::string SlavePath;
  // The far end is a stream socket (a virtual machine's serial port, QEMU's
  // socket chardev) instead of a pty: bytes pass as they are, no line
  // discipline between, no alias; its end means the machine is gone.
  bool Socket = false;

  bool IsOpen() const { return Master >= 0; }
  bool Open();
  // Connects to the listening unix socket `path`; false (errno set) when
  // nobody listens there.
  bool Connect(const std::string& path);
  void Close();
};

// Points `alias` at `target`, replacing whatever is there in one step.
bool PointAlias(const std::string& alias, const std::string& target);

// Where the symbolic link `path` points; "" when it is none.
std::string ReadLink(const std::string& path);

}  // namespace trelk::sim
