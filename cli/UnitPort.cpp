#include "UnitPort.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "FailureText.h"
#include "PortNaming.h"
#include "UnitLine.h"

namespace trelk::cli {

namespace {
constexpr char kComPrefix[] = "COM";

void CopyPath(char (&to)[PATH_MAX], const std::string& from) {
  std::strncpy(to, from.c_str(), sizeof to - 1);
  to[sizeof to - 1] = '\0';
}
}  // namespace

std::string TargetLabel(const PortTarget& target) {
  return target.Device.empty() ? kComPrefix + std::to_string(target.Port) : target.Device;
}

UnitPort::UnitPort(Waker& waker)
    : Wake(waker), Reader(Com, SteadyClock(), [&waker] { return waker.StopRequested(); }) {}

bool UnitPort::Open(const PortTarget& target) {
  LastFailure = OpenFailure{};
  // Resolved once: the open takes what was seen, and the records name it.
  const PortResolution where = target.Device.empty() ? ResolvePort(target.Port)
                                                     : ResolveDevice(target.Device.c_str());
  // A network open's waits end at once on a stop; only a stop sets the
  // waker now.
  Wake.Disarm();
  const int32_t result = Com.Open(where, kUnitLine, Wake.Fd());
  DevicePath = target.Device.empty() ? ResolvedName(where) : target.Device;
  if (result != kOpenOk) {
    LastFailure = Com.LastFailure();
    if (LastFailure.Device[0] == '\0') CopyPath(LastFailure.Device, DevicePath);
    Com.Close();
    return false;
  }
  // Terminal programs cannot see the port in use without our lock file:
  // worth a word on standard error, no reason to refuse the unit.
  if (const std::string note = NoLockFileNote(Com.LastFailure()); !note.empty()) {
    std::fprintf(stderr, "trelk-io: %s: %s\n", TargetLabel(target).c_str(), note.c_str());
  }
  // On Linux the kernel raised both at the open already (at every open with
  // a non-zero baud rate), so a raise missing here would not show there.
  Com.SetRts(true);
  Com.SetDtr(true);
  // What the driver kept from before the open is not the unit's next line.
  Com.DiscardInput();
  // The silence that makes the line down counts from here, as in the window.
  Reader.Start(SteadyClock().NowMs(), DevicePath);
  return true;
}

// A write or wait of the open port failed: the reason its result gave
// (hung up, gone, timed out), as the link's record says it. The
// first failure is kept: what a later call on the port it closed says
// (EBADF) is no news to the operator.
void UnitPort::NoteIoFailure(const IoFault& fault) {
  if (LastFailure.Step != OpenStep::None) return;
  LastFailure = TransferFailure(fault.Errno, DevicePath.c_str());
}

UnitPort::Next UnitPort::NextLine(int64_t deadlineMs, BitLine& bits, bool tellDown) {
  for (;;) {
    // The deadline also sets the waker, as a stop does; without one the
    // waker waits for a stop alone.
    if (deadlineMs == SilenceRule::kNever) {
      Wake.Disarm();
    } else {
      Wake.ArmAt(deadlineMs);
    }
    const LineResult next = Reader.Next(Wake.Fd(), deadlineMs, tellDown);
    switch (OutcomeOf(next)) {
      case LineOutcome::Line:
        bits = next.Value();
        return Next::Line;
      case LineOutcome::Down:
        return Next::Down;
      case LineOutcome::TimedOut:
        return Next::Timeout;
      case LineOutcome::Stopped:
        // The waker: a stop, or the deadline's own expiry, which the next
        // pass tells as the time-out.
        if (Wake.StopRequested()) return Next::Stopped;
        continue;
      case LineOutcome::Failed:
        // The device hung up or went away: waiting again would return at
        // once, over and over.
        if (LastFailure.Step == OpenStep::None) LastFailure = Reader.Failure();
        Com.Close();
        return Next::Failed;
    }
  }
}

bool UnitPort::SendLine(const BitLine& bits) {
  const OutputLine line = MakeOutputLine(bits);
  const Result<void> written = Com.Write(line.data(), kLineBytes);
  if (written) return true;
  NoteIoFailure(written.Error());
  return false;
}

bool UnitPort::CloseAfterSent(uint32_t timeoutMs) {
  const Result<void> sent = Com.CloseAfterSent(timeoutMs);
  if (sent) return true;
  NoteIoFailure(sent.Error());
  return false;
}

}  // namespace trelk::cli
