#include "ThreadCom.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace trelk {

namespace {
constexpr char kOff = '0';
constexpr char kOn = '1';
constexpr char kLineEnd[] = {kCr, kLf};
}  // namespace

TCom::TCom(bool createSuspended, int32_t portNo, const MonotonicClock& clock)
    : TThread(createSuspended),
      RsCom(std::make_unique<CCRsCom>()),
      PortNo(portNo),
      State(kStateReopen),
      LastRxTime(clock.NowMs()),
      Clock(clock),
      WakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  for (int i = 0; i < kBitCount; ++i) {
    DiBits[i].store(kOff);
    DoBits[i].store(kOff);
  }
  Rx.Reset();
  AfterConstruction();
}

TCom::~TCom() {
  Terminate();
  WakeLinkThread();  // out of a wait for a byte or for a port change
  WaitFor();
  RsCom->Close();
  if (WakeFd >= 0) close(WakeFd);
}

void TCom::WakeLinkThread() {
  const uint64_t one = 1;
  (void)!write(WakeFd, &one, sizeof one);  // a full counter is awake anyway
}

void TCom::DrainWake() {
  uint64_t count;
  (void)!read(WakeFd, &count, sizeof count);
}

bool TCom::IsPortOpen() const { return State.load() == kStateOpen; }

bool TCom::IsLinkDown() const { return Clock.NowMs() - LastRxTime.load() >= kSilenceLimitMs; }

bool TCom::GetDi(int n) const { return InRange(n) && DiBits[n].load() == kOn; }

bool TCom::GetDo(int n) const { return InRange(n) && DoBits[n].load() == kOn; }

void TCom::SetDo(int n, bool on) {
  if (!InRange(n)) return;
  DoBits[n].store(on ? kOn : kOff);
  // Only the window leaves the open state, so the port cannot close under us.
  if (State.load() == kStateOpen) WriteOutputLine();
}

void TCom::ChangePort(int32_t portNo) {
  {
    std::lock_guard lock(StateLock);
    PortNo.store(portNo);
    ++PortRequests;
    State.store(kStateReopen);
  }
  WakeLinkThread();
}

OpenFailure TCom::LastFailure() const {
  std::lock_guard lock(FailureLock);
  return Failure;
}

void TCom::WriteOutputLine() {
  char bits[kBitCount];
  for (int i = 0; i < kBitCount; ++i) bits[i] = DoBits[i].load();
  RsCom->Write(bits, kBitCount);
  RsCom->Write(kLineEnd, sizeof kLineEnd);
}

void TCom::LinkLoop() {
  while (!StopRequested()) {
    switch (State.load()) {
      case kStateReopen:
        OpenStep();
        break;
      case kStateOpen:
        ReadStep();
        break;
      default:
        WaitForChange();
        continue;  // nothing to pause for: the wait itself was the pause
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPassSleepMs));
  }
}

void TCom::OpenStep() {
  uint64_t request;
  int32_t port;
  {
    std::lock_guard lock(StateLock);
    request = PortRequests;
    port = PortNo.load();
  }
  if (RsCom->IsOpen()) RsCom->Close();
  const int32_t result = RsCom->Open(port, kBaudRate, kDataBits, kParityOff, kStopBitsOne,
                                     kFlowNone, kReadIntervalMs, kTimeoutMultiplierMs,
                                     kTimeoutConstantMs);
  {
    std::lock_guard lock(FailureLock);
    Failure = RsCom->LastFailure();
  }
  int32_t next = kStateFailed;
  if (result == kOpenOk) {
    RsCom->SetRts(true);
    RsCom->SetDtr(true);
    for (int i = 0; i < kBitCount; ++i) {
      DiBits[i].store(kOff);
      DoBits[i].store(kOff);
    }
    Rx.Reset();
    WriteOutputLine();
    LastRxTime.store(Clock.NowMs());
    next = kStateOpen;
  }
  // A port change made during this open wins: stay in the reopen state and
  // open the port it asked for on the next pass.
  std::lock_guard lock(StateLock);
  if (request == PortRequests) State.store(next);
}

void TCom::ReadStep() {
  // A quiet line costs no wake-ups: sleep until the unit sends, the port
  // hangs up, or a port change or stop comes. Without the wake descriptor
  // fall back to reads that time out on their own.
  if (WakeFd >= 0 && !RsCom->WaitForInput(WakeFd)) {
    DrainWake();
    return;
  }
  BitLine bits;
  // Ends on a quiet (or failed) read, and also after any byte once a stop or
  // a port change is pending, so a unit that never pauses cannot hold it.
  while (RsCom->Read(Rx.NextSlot(), 1)) {
    if (Rx.Commit(bits)) {
      LastRxTime.store(Clock.NowMs());
      for (int i = 0; i < kBitCount; ++i) DiBits[i].store(bits[i]);
    }
    if (StopRequested() || State.load() != kStateOpen) return;
  }
}

void TCom::WaitForChange() {
  // A failed open is not retried by itself: sleep until a port change or a
  // stop request, instead of waking every millisecond.
  if (WakeFd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPassSleepMs));
    return;
  }
  pollfd wake{WakeFd, POLLIN, 0};
  while (State.load() == kStateFailed && !StopRequested()) {
    poll(&wake, 1, -1);  // EINTR included: the loop looks again
    DrainWake();
  }
}

}  // namespace trelk
