#pragma once
// A pseudo-terminal pair for the serial port tests: the test plays the far
// end on the master, the port under test opens the slave through an alias.

#include <termios.h>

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
  // The far end collects until `count` bytes came or the bound passed.
  std::string Receive(size_t count, int timeoutMs = kGenerousMs);
  // The far end goes away: the master closes and the slave is hung up.
  void HangUp();

 private:
  int OpenSlave() const;

  int Master = -1;
  std::string Slave;
  std::vector<std::string> Aliases;
};

}  // namespace trelk::test
