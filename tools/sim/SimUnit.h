#pragma once
// A simulated I/O unit on the master side of a pseudo-terminal. The slave side
// is published as <dir>/COM<n>, where the link finds it like a real port.
// Used by trelk-unit-sim and, as the same code, by the tests.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trelk::sim {

class SimUnit {
 public:
  // How the unit behaves on its own timer.
  enum class Mode {
    Normal,    // its input line ("xxxxxxxx\r\n") every period
    Silent,    // sends nothing
    Garbage,   // random bytes every period, never a valid line
    Overlong,  // 150 '1' then CR LF every period
    NoCr,      // eight bits then LF only, every period
    Flood,     // valid input lines back to back, without any pause
  };

  SimUnit();
  ~SimUnit();  // Stop()
  SimUnit(const SimUnit&) = delete;
  SimUnit& operator=(const SimUnit&) = delete;

  // Opens a pty pair, links <dir>/COM<comNo> to the slave and starts the unit.
  bool Start(const std::string& dir, int comNo, int periodMs = 200);
  // Stops the unit, closes the pty and removes the alias.
  void Stop();

  std::string AliasPath() const;  // <dir>/COM<n>
  std::string SlavePath() const;  // /dev/pts/N

  void SetInputs(const std::string& bits);  // eight '0'/'1'
  std::string Inputs() const;
  void SetMode(Mode mode);
  void SetPeriodUs(int64_t periodUs);
  void SendRaw(const std::string& bytes);  // written at once, as they stand

  // The far end goes away, as when a USB unit is unplugged: the master closes.
  void HangUp();
  // A new pty comes up behind the same alias.
  bool Replug();

  std::string Received() const;                  // every byte the unit got
  std::vector<std::string> ReceivedLines() const;  // each ended by LF, CR LF kept
  bool WaitForLines(size_t count, int timeoutMs) const;
  void ClearReceived();
  uint64_t LinesSent() const;  // valid input lines sent so far

 private:
  struct Impl;
  Impl* P;
};

}  // namespace trelk::sim
