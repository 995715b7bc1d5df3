#include "LineReader.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace trelk {

namespace {

// What a failed call of the port leaves in the reader's record: a port
// found closed went as a hang-up does.
IoFault AsHangUp(const IoFault& fault) {
  return fault.End == IoEnd::Closed ? IoFault{IoEnd::Failed, 0} : fault;
}

}  // namespace

LineReader::LineReader(CCRsCom& port, const MonotonicClock& clock, StopAsked stop)
    : Port(port), Clock(clock), Stop(std::move(stop)) {}

void LineReader::Start(int64_t atMs, const std::string& device) {
  Rx.Reset();
  Silence.CountFrom(atMs);
  LastLine = atMs;
  Device = device;
  Fault = OpenFailure{};
  LastFault = IoFault{};
  ChunkAt = ChunkLength = 0;
}

LineOutcome LineReader::FailWith(const IoFault& fault) {
  LastFault = AsHangUp(fault);
  // The first failure is kept: what a later call on the port says (EBADF
  // after its close) is no news.
  if (Fault.Step == OpenStep::None) Fault = TransferFailure(LastFault.Errno, Device.c_str());
  ChunkAt = ChunkLength = 0;
  return LineOutcome::Failed;
}

bool LineReader::Due(int64_t now, int64_t deadlineMs, bool tellDown, LineOutcome& outcome) {
  // The caller's end first: what is due after it was not asked for.
  if (now >= deadlineMs) {
    outcome = LineOutcome::TimedOut;
    return true;
  }
  if (tellDown && Silence.GoesDown(now)) {
    outcome = LineOutcome::Down;
    return true;
  }
  return false;
}

LineResult LineReader::Next(WakeHandle wake, int64_t deadlineMs, bool tellDown) {
  BitLine bits{};
  const LineOutcome outcome = Take(wake, deadlineMs, tellDown, bits);
  if (outcome == LineOutcome::Line) return bits;
  return trelk::Fail(LineEnd{outcome, outcome == LineOutcome::Failed ? LastFault : IoFault{}});
}

LineOutcome LineReader::Take(WakeHandle wake, int64_t deadlineMs, bool tellDown, BitLine& bits) {
  LineOutcome due = LineOutcome::Line;
  for (;;) {
    // What came already, a byte at a time through the gatherer; a line
    // leaves the rest for the next call.
    while (ChunkAt < ChunkLength) {
      *Rx.NextSlot() = Chunk[ChunkAt++];
      if (Rx.Commit(bits)) {
        LastLine = Clock.NowMs();
        Silence.CountFrom(LastLine);
        return LineOutcome::Line;
      }
      // Bytes, but no valid line (garbage, a flood): the stop, the silence
      // and the deadline still count.
      if (Stop()) return LineOutcome::Stopped;
      if (Due(Clock.NowMs(), deadlineMs, tellDown, due)) return due;
    }
    // A port closed under the reader went as a hang-up does.
    if (!Port.IsOpen()) return FailWith(IoFault{IoEnd::Closed, EBADF});
    if (Stop()) return LineOutcome::Stopped;
    if (wake == kNoWakeHandle) {
      // No waker: the read's own time-out is the pause.
      const Result<void> read = Port.Read(Chunk, 1);
      if (read) {
        ChunkAt = 0;
        ChunkLength = 1;
        continue;
      }
      if (read.Error().End != IoEnd::TimedOut) return FailWith(read.Error());
      if (!Due(Clock.NowMs(), deadlineMs, tellDown, due)) due = LineOutcome::TimedOut;
      return due;
    }
    const int64_t now = Clock.NowMs();
    if (Due(now, deadlineMs, tellDown, due)) return due;
    const int64_t until = tellDown ? std::min(deadlineMs, Silence.DueAt()) : deadlineMs;
    const int64_t waitMs = until == SilenceRule::kNever ? kWaitForever : std::max<int64_t>(0, until - now);
    const Result<void> waited = Port.WaitForInput(wake, waitMs);
    if (EndedBy(waited, IoEnd::Woken)) return LineOutcome::Stopped;
    if (!waited && waited.Error().End != IoEnd::TimedOut) return FailWith(waited.Error());
    // Input, a hang-up or the time: whatever waits, in one call.
    const Result<int32_t> got = Port.ReadWaiting(Chunk, kChunkBytes);
    if (!got) return FailWith(got.Error());
    ChunkAt = 0;
    ChunkLength = got.Value();
  }
}

}  // namespace trelk
