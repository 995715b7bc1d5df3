#pragma once
// The unit's end of a pseudo-terminal, driven by the benchmark itself: no
// thread of its own between the link and the clock. The slave is published as
// <dir>/COM<n>, where the link finds it like a real port.

#include <string>

#include "Proc.h"

namespace trelk::bench {

class UnitPty {
 public:
  UnitPty() = default;
  ~UnitPty();
  UnitPty(const UnitPty&) = delete;
  UnitPty& operator=(const UnitPty&) = delete;

  bool Open(const std::string& dir, int comNo);

  // Writes all of bytes in one write when the pty takes them (a pty takes a
  // whole line at once), else in pieces.
  bool Write(const std::string& bytes);
  // Collects exactly `count` bytes within timeoutMs, waiting in poll like a
  // reader that sleeps until data comes; `last` is when the final byte was
  // read. Fewer bytes on time-out.
  std::string Read(size_t count, int timeoutMs, SteadyTime* last = nullptr);
  // The slave end, opened on first use: lets a run without the link use it.
  // Until then the unit holds only the master, as a real unit holds nothing
  // of the host's device, so a tool in another process finds no other opener.
  int SlaveFd();

 private:
  int Master = -1;
  int Slave = -1;
  std::string SlaveName;
  std::string Alias;
};

}  // namespace trelk::bench
