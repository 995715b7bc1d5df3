#pragma once
// Wakes the simulated unit's thread out of its wait: an eventfd that callers
// ring and the thread polls and drains.

namespace trelk::sim {

class Doorbell {
 public:
  bool Open();
  void Close();
  void Ring() const;   // never blocks
  void Drain() const;  // the thread, once awake
  int Fd() const { return Event; }

 private:
  int Event = -1;
};

}  // namespace trelk::sim
