#pragma once
// TCom: the link to the I/O unit. Owns the serial port, opens it on its own
// thread, sends the wanted outputs, gathers the unit's input lines and answers
// the window's queries. The window polls; the link never calls the window.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "Clock.h"
#include "LineGatherer.h"
#include "LineSettings.h"
#include "RsCom.h"
#include "ThreadBase.h"

namespace trelk {

constexpr int64_t kSilenceLimitMs = 1000;  // unit counts as gone after this
constexpr int kPassSleepMs = 1;

// Link states.
constexpr int32_t kStateReopen = 0;
constexpr int32_t kStateOpen = 1;
constexpr int32_t kStateFailed = 99;

class TCom final : public TThread {
 public:
  TCom(bool createSuspended, int32_t portNo, const MonotonicClock& clock = SteadyClock());
  // Stops the thread (bounded by one read time-out), closes the port.
  ~TCom() override;

  // Window operations, called on the window's thread.
  bool IsPortOpen() const;
  bool IsLinkDown() const;
  bool GetDi(int n) const;
  bool GetDo(int n) const;
  void SetDo(int n, bool on);
  void ChangePort(int32_t portNo);

  // For tests and diagnostics.
  int32_t CurrentState() const { return State.load(); }
  int32_t CurrentPort() const { return PortNo.load(); }

 protected:
  void LinkLoop() override;

 private:
  void OpenStep();
  void ReadStep();
  void WaitForChange();
  void WakeLinkThread();
  void DrainWake();
  void WriteOutputLine();
  static bool InRange(int n) { return n >= 0 && n < kBitCount; }

  CCRsCom* RsCom;
  std::atomic<int32_t> PortNo;
  std::array<std::atomic<char>, kBitCount> DiBits;
  std::array<std::atomic<char>, kBitCount> DoBits;
  LineGatherer Rx;  // RxBuf and RxLen: link thread only
  std::atomic<int32_t> State;
  std::atomic<int64_t> LastRxTime;  // ms on Clock

  const MonotonicClock& Clock;
  // Hands a port change over to the link thread without losing one that
  // arrives while an open is being finished. Never held across port I/O.
  std::mutex StateLock;
  uint64_t PortRequests = 0;  // guarded by StateLock
  // Readable when a port change or a stop wants the link thread out of a
  // wait: for the unit's next byte, or for a port change after a failed open.
  int WakeFd = -1;
};

}  // namespace trelk
