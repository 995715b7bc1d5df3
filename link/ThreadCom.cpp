#include "ThreadCom.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "PortNaming.h"

namespace trelk {

namespace {
// At a close, a line still going out (a click just before a pick) gets the
// time one line may take to write; what the line has not taken by then
// (held by flow control, a unit that reads nothing) is dropped, so the close
// never waits on the driver's closing wait.
constexpr uint32_t kCloseDrainMs = kLineBytes * kUnitLine.MultiplierMs + kUnitLine.ConstantMs;

// udev sets a new node's group and mode in real time, whatever clock the
// link is given: the settle window runs on the steady clock, so a test's
// clock moved by hand neither cuts it short nor holds a device in it.
int64_t SteadyMs() { return SteadyClock().NowMs(); }

// Failures that mean nothing is there to open: the link opens the port by
// itself once something appears. Every other refusal waits for a pick. A
// network server that is down, out of reach or not answering is as absent
// as an unplugged device.
bool NothingThere(FailureCause cause) {
  return cause == FailureCause::NoDevice || cause == FailureCause::AliasGone ||
         cause == FailureCause::NoUart || cause == FailureCause::NameNotFound ||
         cause == FailureCause::Refused || cause == FailureCause::Unreachable ||
         cause == FailureCause::TimedOut;
}

// A line whose write fell short: the line did not take it in time, or the
// port failed.
TCom::OutputResult OutputResultOf(const Result<void>& written) {
  return EndedBy(written, IoEnd::TimedOut) ? TCom::OutputResult::TimedOut
                                           : TCom::OutputResult::Failed;
}
}  // namespace

TCom::TCom(bool createSuspended, int32_t portNo, const MonotonicClock& clock)
    : TCom(createSuspended, portNo, std::string(), clock) {}

TCom::TCom(bool createSuspended, const std::string& device, const MonotonicClock& clock)
    : TCom(createSuspended, 0, device, clock) {}

TCom::TCom(bool createSuspended, int32_t portNo, const std::string& device,
           const MonotonicClock& clock)
    : TThread(createSuspended),
      RsCom(std::make_unique<CCRsCom>()),
      Device(device),
      PortNo(portNo),
      State(kStateReopen),
      LastRxTime(clock.NowMs()),
      Reader(*RsCom, clock, [this] { return StopRequested() || State.load() != kStateOpen; }),
      Clock(clock) {
  Notes[0].Port = portNo;
  for (int i = 0; i < kBitCount; ++i) {
    DiBits[i].store(kBitOff);
    DoBits[i].store(kBitOff);
  }
  AfterConstruction();
}

TCom::~TCom() {
  Terminate();
  OpenStop.Signal();  // out of a network open's waits
  Wake.Signal();  // out of a wait for a byte, a device or a port change
  WaitFor();
  RsCom->Close();  // a no-op after Finish
}

void TCom::StopAfterSent() {
  Terminate();
  OpenStop.Signal();
  Wake.Signal();
  WaitFor();
  if (RsCom->IsOpen()) ClosePort();
}

bool TCom::IsPortOpen() const { return State.load() == kStateOpen; }

bool TCom::IsLinkDown() const { return SilenceRule::Passed(LastRxTime.load(), Clock.NowMs()); }

bool TCom::GetDi(int n) const { return InRange(n) && DiBits[n].load() == kBitOn; }

bool TCom::GetDo(int n) const { return InRange(n) && DoBits[n].load() == kBitOn; }

void TCom::SetDo(int n, bool on) {
  if (!InRange(n)) return;
  DoBits[n].store(on ? kBitOn : kBitOff);
  SendNowOrAtOpen(OutputSource::Click);
}

bool TCom::SetOutputs(const BitLine& bits, OutputSource source) {
  for (int i = 0; i < kBitCount; ++i) DoBits[i].store(bits[i] == kBitOn ? kBitOn : kBitOff);
  return SendNowOrAtOpen(source);
}

TCom::OutputResult TCom::CarryOutputs(const BitLine& bits, OutputSource source,
                                      uint32_t leftWithinMs) {
  if (Finished.load() || State.load() != kStateOpen) return OutputResult::NotOpen;
  OutputResult result = OutputResult::NotOpen;
  WritersInFlight.fetch_add(1);
  // Looked at again once counted: Finish and a close clear the flag before
  // they wait for the writers, so a writer that sees it set may still write.
  if (PortUsable.load() && !Finished.load()) {
    for (int i = 0; i < kBitCount; ++i) DoBits[i].store(bits[i] == kBitOn ? kBitOn : kBitOff);
    const Result<void> written = WriteOutputLine(source);
    if (written) {
      result = RsCom->WaitSent(leftWithinMs) ? OutputResult::Sent : OutputResult::TimedOut;
    } else {
      result = OutputResultOf(written);
    }
  }
  if (WritersInFlight.fetch_sub(1) == 1) WritersInFlight.notify_all();
  return result;
}

TCom::OutputResult TCom::Finish(const BitLine* last, uint32_t leftWithinMs) {
  Finished.store(true);
  PortUsable.store(false);
  // Out of its waits, and ended: from here on this thread alone has the port.
  Terminate();
  OpenStop.Signal();
  Wake.Signal();
  WaitFor();
  for (int writers = WritersInFlight.load(); writers != 0; writers = WritersInFlight.load()) {
    WritersInFlight.wait(writers);
  }
  if (last == nullptr) {
    RsCom->Close();
    return OutputResult::Sent;
  }
  // The port is closed when the unit went away (hung up, unplugged): the
  // line cannot reach it, and that is told.
  if (!RsCom->IsOpen()) return OutputResult::NotOpen;
  for (int i = 0; i < kBitCount; ++i) DoBits[i].store((*last)[i] == kBitOn ? kBitOn : kBitOff);
  if (const Result<void> written = WriteOutputLine(OutputSource::Command); !written) {
    RsCom->Close();
    return OutputResultOf(written);
  }
  // Kept until it has left: a close that drops unsent output would throw
  // the last line away on a real UART or a network server.
  return RsCom->CloseAfterSent(leftWithinMs) ? OutputResult::Sent : OutputResult::TimedOut;
}

bool TCom::SendNowOrAtOpen(OutputSource source) {
  if (State.load() == kStateOpen) return SendOutputs(source);
  // Not open yet: the link thread sends the outputs once the state turns
  // open. It may have looked at the flag already, between our look at the
  // state and the flag's setting: then the state is open now, and whoever
  // takes the flag sends, so the unit gets the line once, not twice.
  OutputsUnsent.store(true);
  if (State.load() == kStateOpen && OutputsUnsent.exchange(false)) return SendOutputs(source);
  return false;
}

void TCom::ChangePort(int32_t portNo) {
  {
    std::lock_guard lock(StateLock);
    PortNo.store(portNo);
    ++PortRequests;
    State.store(kStateReopen);
  }
  OpenStop.Signal();
  Wake.Signal();
}

void TCom::RetryRefusals() {
  RetryRefused.store(true);
  Wake.Signal();  // out of a wait for a pick that has begun already
}

OpenFailure TCom::LastFailure() const {
  std::lock_guard lock(FailureLock);
  return Failure;
}

bool TCom::NoteOf(uint8_t note, int32_t& port, OpenFailure* failure) const {
  std::lock_guard lock(FailureLock);
  const Note& n = Notes[note % kLinkNotes];
  if (n.Number != note) return false;
  port = n.Port;
  if (failure != nullptr) {
    if (!n.Says) {
      *failure = OpenFailure{};
    } else {
      *failure = note == NoteNow ? Failure : *n.Kept;
    }
  }
  return true;
}

void TCom::TakeNote(int32_t port, const OpenFailure& failure) {
  // A record that says nothing (an open that succeeded, with no notes) is
  // no reason to keep.
  const bool says = failure.Step != OpenStep::None || failure.OthersUnseen ||
                    failure.LockFileErrno != 0;
  Note& now = Notes[NoteNow % kLinkNotes];
  if (now.Port == port && now.Says == says && (!says || SameFailure(Failure, failure))) return;
  if (now.Says) {
    if (!now.Kept) now.Kept = std::make_unique<OpenFailure>();
    *now.Kept = Failure;
  }
  ++NoteNow;
  Note& next = Notes[NoteNow % kLinkNotes];
  next.Number = NoteNow;
  next.Port = port;
  next.Says = says;
  next.Kept.reset();
  Recorder.SetNote(NoteNow);
}

bool TCom::SendOutputs(OutputSource source) {
  WritersInFlight.fetch_add(1);
  const bool sent =
      PortUsable.load() && !Finished.load() && WriteOutputLine(source).Ok();
  if (WritersInFlight.fetch_sub(1) == 1) WritersInFlight.notify_all();
  return sent;
}

void TCom::ClosePort() {
  PortUsable.store(false);
  // A write that saw the port usable finishes first: at once on a failed
  // port, within its time-out on a full one.
  for (int writers = WritersInFlight.load(); writers != 0; writers = WritersInFlight.load()) {
    WritersInFlight.wait(writers);
  }
  // Dropped after the wait: the port goes either way.
  (void)RsCom->CloseAfterSent(kCloseDrainMs);
}

Result<void> TCom::WriteOutputLine(OutputSource source) {
  // One write of the whole line: nothing of it (the CR LF included) follows
  // a part that failed, and a line from the other thread cannot interleave.
  BitLine bits;
  for (int i = 0; i < kBitCount; ++i) bits[i] = DoBits[i].load();
  const OutputLine line = MakeOutputLine(bits);
  const Result<void> written = RsCom->Write(line.data(), kLineBytes);
  if (written) Recorder.Sent(bits, source, StampNow());
  return written;
}

void TCom::LinkLoop() {
  // Each of the unit's lines wakes this thread for a few microseconds; on a
  // busy machine it would otherwise wait out another job's slice first.
  AskPromptWakeUp();
  while (!StopRequested()) {
    switch (State.load()) {
      case kStateReopen:
        OpenStep();
        break;
      case kStateOpen:
        if (AwaitingDevice) {
          WaitForDevice();
          break;
        }
        ReadStep();
        // The pass waited for the unit's bytes and ended on a quiet read: a
        // pause on top would only hold back a line that comes meanwhile.
        // Without the wake object the reads time out on their own, and a
        // failed port is closed by the step: either way the pass has paused.
        if (Wake.Valid()) continue;
        break;
      default:
        if (AwaitingDevice) {
          WaitForDevice();
        } else if (AwaitingHolder) {
          WaitForHolder();
        } else if (RetryRefused.load()) {
          WaitToRetry();
        } else {
          WaitForChange();
        }
        continue;  // nothing to pause for: the wait itself was the pause
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPassSleepMs));
  }
}

TCom::PortRequest TCom::PendingRequest() {
  std::lock_guard lock(StateLock);
  return {PortRequests, PortNo.load()};
}

void TCom::OpenStep() {
  const PortRequest pending = PendingRequest();
  SettleUntil = 0;
  RefusedRetryMs = kRefusedRetryFirstMs;  // a new pick starts the back-off anew
  TryOpen(pending.Request, pending.Port);
}

// Opens `port` for the request `request`. A pick made meanwhile wins: the
// state is then left to it. Returns true when the port is open.
bool TCom::TryOpen(uint64_t request, int32_t port) {
  if (RsCom->IsOpen()) ClosePort();
  Tried = Device.empty() ? ResolvePort(port) : ResolveDevice(Device.c_str());
  // A network open's waits end at once on OpenStop: a stop or a pick never
  // waits behind a server that takes the connection and says nothing. Both
  // set what they ask for before they signal, so one that comes after this
  // look ends the open, and one before it is seen here.
  OpenStop.Clear();
  {
    std::lock_guard lock(StateLock);
    if (StopRequested() || request != PortRequests) return false;
  }
  const int32_t result =
      RsCom->Open(Tried, kUnitLine, OpenStop.Valid() ? OpenStop.Native() : kNoWakeHandle);
  // Cut short: the unit gets nothing and nothing is told; the loop ends,
  // or the pick's open takes over.
  if (result != kOpenOk && OpenWasStopped(RsCom->LastFailure())) return false;
  const OpenFailure& failure = RsCom->LastFailure();
  {
    std::lock_guard lock(FailureLock);
    TakeNote(port, failure);
    Failure = failure;
  }
  if (result == kOpenOk) {
    // The unit reads only while both are up. On Linux the kernel has raised
    // them at the open already (as at every open with a non-zero baud
    // rate): a raise missing here would not show there.
    RsCom->SetRts(true);
    RsCom->SetDtr(true);
    for (int i = 0; i < kBitCount; ++i) {
      DiBits[i].store(kBitOff);
      DoBits[i].store(kBitOff);
    }
    Recorder.Opened();
    OutputsUnsent.store(false);  // what was set before the open is dropped by it
    // A line that fails here fails the reads too, which tell it.
    (void)WriteOutputLine(OutputSource::Open);
    LastRxTime.store(Clock.NowMs());
    Reader.Start(LastRxTime.load(), ResolvedName(Tried));
    {
      std::lock_guard lock(StateLock);
      if (request != PortRequests) return false;  // reopened for the pick on the next pass
      AwaitingDevice = false;
      AwaitingHolder = false;
      SettleUntil = 0;
      NetRetryMs = kDeviceRetryMs;
      RefusedRetryMs = kRefusedRetryFirstMs;
      // Usable before open: a setter that sees the state open can write.
      PortUsable.store(true);
      State.store(kStateOpen);
    }
    // A click between the all-off line and the open state was stored but
    // not sent: send the outputs as they are now.
    if (OutputsUnsent.exchange(false)) (void)WriteOutputLine(OutputSource::Click);
    return true;
  }

  bool wait = NothingThere(failure.Cause);
  if (failure.Cause == FailureCause::Permission && AwaitingDevice) {
    // Just appeared: udev may not have set the node's group and mode yet.
    if (SettleUntil == 0) SettleUntil = SteadyMs() + kUdevSettleMs;
    wait = SteadyMs() < SettleUntil;
  }
  LineState shown = LineState::Failed;
  {
    std::lock_guard lock(StateLock);
    if (request != PortRequests) return false;
    AwaitingDevice = wait;
    // A device held by another program is taken once that program lets go
    // (a prober, a terminal program the operator quits).
    AwaitingHolder = !wait && failure.Cause == FailureCause::InUse &&
                     Tried.Kind != PortKind::Network;
    // A port lost after an open stays in the open state while its device is
    // awaited; any other failure shows as a failed port.
    if (wait && State.load() == kStateOpen) {
      shown = LineState::Down;
    } else {
      State.store(kStateFailed);
    }
  }
  if (AwaitingHolder) {
    Holder.Watch(failure.HolderPid, failure.Device);
  } else {
    Holder.Stop();
  }
  Recorder.Lost(shown, failure.Cause, StampNow());
  return false;
}

void TCom::ReadStep() {
  // A quiet line costs no wake-ups: the reader sleeps until the unit sends,
  // the port hangs up, or a port change or stop comes, and takes what waits
  // in one read. The wait also ends when the silence limit passes, for the
  // record. Without the wake object its reads time out on their own, and
  // each quiet one ends the step.
  const LineResult next =
      Reader.Next(Wake.Valid() ? Wake.Native() : kNoWakeHandle, SilenceRule::kNever, true);
  switch (OutcomeOf(next)) {
    case LineOutcome::Line: {
      const BitLine& bits = next.Value();
      LastRxTime.store(Reader.LastLineMs());
      for (int i = 0; i < kBitCount; ++i) DiBits[i].store(bits[i]);
      Recorder.Line(bits, StampNow());
      break;
    }
    case LineOutcome::Down:
      Recorder.Silent(StampNow());
      break;
    case LineOutcome::Stopped:
      Wake.Clear();
      break;
    case LineOutcome::TimedOut:
      break;
    case LineOutcome::Failed:
      // Hung up: the unit was unplugged. Let the device go at once, so the
      // kernel can give its name to the adapter when it comes back, and
      // wait for it.
      ClosePort();
      AwaitingDevice = true;
      SettleUntil = 0;
      break;
  }
}

void TCom::WaitForChange() {
  // A refused open is not retried by itself: sleep until a port change or a
  // stop request, instead of waking every millisecond.
  if (!Wake.Valid()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPassSleepMs));
    return;
  }
  while (State.load() == kStateFailed && !StopRequested() && !RetryRefused.load()) {
    Wake.Wait(kWaitForever);
  }
}

void TCom::WaitToRetry() {
  // No directory or holder tells when a refusal ends (a group added, a
  // setting mended): look again on a timer that backs off, woken early only
  // by a pick or a stop. The record tells only a change of the reason.
  const int waitMs = RefusedRetryMs;
  RefusedRetryMs = std::min(2 * RefusedRetryMs, kRefusedRetryMaxMs);
  Wake.Wait(waitMs);
  if (StopRequested() || State.load() != kStateFailed) return;
  const auto [request, port] = PendingRequest();
  TryOpen(request, port);
}

void TCom::WaitForDevice() {
  const auto [request, port] = PendingRequest();
  // Watch first, then look: a device that appears in between still wakes
  // us. The watch follows what the last attempt saw; the look resolves once
  // more, and opens what it sees.
  const std::string armed = Tried.Device;
  Watch.Arm(armed.c_str());
  Watch.Drain();
  if (TryOpen(request, port) || !AwaitingDevice) return;

  // Sleep until something appears in the watched directories, a pick or a
  // stop; on a timer only without a whole watch, while udev settles a node, or for
  // a network server, which no directory tells of.
  if (Tried.Kind == PortKind::Network) {
    const int waitMs = NetRetryMs;
    NetRetryMs = std::min(2 * NetRetryMs, kNetRetryMaxMs);
    Wake.Wait(waitMs, Watch.Descriptor());
    return;
  }
  // A watch not armed on all it needs (a directory missing, removed or
  // moved) could miss the device: look on the timer, and arm again then.
  // Nor is one armed on another chain than the look followed (an alias
  // that now leads elsewhere): look on the timer, and arm on it then.
  const bool timed = !Watch.Armed() || SettleUntil != 0 || armed != Tried.Device;
  Wake.Wait(timed ? kDeviceRetryMs : kWaitForever, Watch.Descriptor());
}

void TCom::WaitForHolder() {
  // Sleep until the holder ends, a pick or a stop, and look at the holder
  // every kHolderLookMs; the open (with its full look for holders) runs only
  // once the port looks free.
  Wake.Wait(kHolderLookMs, Holder.Descriptor());
  if (StopRequested() || State.load() != kStateFailed || !Holder.LooksFree()) return;
  const auto [request, port] = PendingRequest();
  TryOpen(request, port);
}

}  // namespace trelk
