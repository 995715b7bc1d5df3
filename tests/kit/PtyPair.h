#pragma once
// A pseudo-terminal pair whose far end the test or the benchmark plays itself
// on the master, with no thread of its own between the link and the clock;
// the port under test opens the slave through an alias (<dir>/COM<n>) as it
// would a real port.

#include <termios.h>

#include <chrono>
#include <string>
#include <vector>

#include "Wait.h"

namespace trelk::test {

class PtyPair {
 public:
  PtyPair() = default;
  ~PtyPair();  // closes both ends and removes the aliases it made
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // Opens the pair and puts the slave in raw mode. The pair keeps no slave
  // descriptor (a port under test in another process would see it as a
  // holder); the settings are read and set through a short-lived one.
  bool Open();
  // Makes <dir>/<name> a symbolic link to the slave.
  bool Publish(const std::string& dir, const std::string& name);

  const std::string& SlavePath() const { return Slave; }
  bool SlaveSettings(termios& t) const;
  bool SetSlaveSettings(const termios& t);

  // The far end sends, all bytes or false.
  bool Send(const std::string& bytes);
  // The far end collects until `count` bytes came or the bound passed,
  // sleeping in poll like a reader waiting for data; `last`, when given, is
  // set to when the final byte was read.
  std::string Receive(size_t count, int timeoutMs = kGenerousMs,
                      std::chrono::steady_clock::time_point* last = nullptr);
  // A slave descriptor held by the pair, opened on first use, for a run
  // without a port under test. Until then the pair holds only the master, as
  // a real unit holds nothing of the host's device.
  int SlaveFd();
  // The far end goes away: the master closes and the slave is hung up.
  void HangUp();

 private:
  int OpenSlave() const;

  int Master = -1;
  int HeldSlave = -1;
  std::string Slave;
  std::vector<std::string> Aliases;
};

}  // namespace trelk::test
