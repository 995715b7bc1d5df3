#pragma once
// The unit's line as every reader takes it: the link thread, trelk-io's
// commands and serve (through the link thread). Joins the open port, the
// line gatherer, the silence rule and the wait beside a waker with its
// deadline, and gives one outcome a call. The port is read for whatever
// waits, in one call, and the wait sleeps between lines: a line costs one
// wake-up, and a quiet line none.

#include <cstdint>
#include <functional>
#include <string>

#include "Clock.h"
#include "LineGatherer.h"
#include "OpenFailure.h"
#include "PortResult.h"
#include "RsCom.h"
#include "SilenceRule.h"
#include "UnitLine.h"
#include "Wake.h"

namespace trelk {

// What one call of LineReader::Next gave.
enum class LineOutcome : uint8_t {
  Line,      // a valid line came: its bits
  Down,      // the silence limit passed without one (once a silence; only when asked)
  TimedOut,  // the caller's deadline passed first
  Stopped,   // the waker ended the wait, or the owner's stop came between two bytes
  Failed,    // the line hung up or failed: Failure() says why; a new open goes on
};

// Why a call of LineReader::Next gave no line.
struct LineEnd {
  LineOutcome Outcome = LineOutcome::Failed;  // Down, TimedOut, Stopped or Failed
  IoFault Fault;  // Failed: how the port's call failed, errno's value inside
};

// A line's bits, or why none came: the port's one result type.
using LineResult = Result<BitLine, LineEnd>;

// The outcome `result` tells: Line when it holds one.
inline LineOutcome OutcomeOf(const LineResult& result) {
  return result ? LineOutcome::Line : result.Error().Outcome;
}

class LineReader {
 public:
  // True once the owner wants the read to end (a stop, a port change):
  // looked at between every two bytes, so a unit that never pauses cannot
  // hold the reader.
  using StopAsked = std::function<bool()>;

  // What one read takes from the port at most: a few lines, which arrive
  // together when a pty or a USB adapter delivers them in one piece.
  static constexpr int32_t kChunkBytes = 64;

  LineReader(CCRsCom& port, const MonotonicClock& clock, StopAsked stop);

  // The port was opened at `atMs` (on the reader's clock) for `device`:
  // nothing gathered, nothing waiting, no failure, the silence counting
  // from here.
  void Start(int64_t atMs, const std::string& device);

  // The next outcome by deadlineMs on the reader's clock (SilenceRule::kNever:
  // none). Sleeps in the port's wait for input beside `wake`; with
  // kNoWakeHandle a timed read of one byte is the wait instead, and a quiet
  // one ends the call (TimedOut). Down is told only when tellDown.
  LineResult Next(WakeHandle wake, int64_t deadlineMs, bool tellDown);

  // The time of the last valid line, or of the start.
  int64_t LastLineMs() const { return LastLine; }
  // Down now, by the silence rule (as last told).
  bool Down() const { return Silence.Down(); }
  // Why the read failed (the failed call's error as the link's record says
  // it); Step None until a read failed.
  const OpenFailure& Failure() const { return Fault; }

 private:
  // The outcome, and the line's bits in `bits` when it is Line.
  LineOutcome Take(WakeHandle wake, int64_t deadlineMs, bool tellDown, BitLine& bits);
  // The read failed as `fault` says.
  LineOutcome FailWith(const IoFault& fault);
  // Down or TimedOut when due at `now`, else nothing (Line: none due).
  bool Due(int64_t now, int64_t deadlineMs, bool tellDown, LineOutcome& outcome);

  CCRsCom& Port;
  const MonotonicClock& Clock;
  StopAsked Stop;
  LineGatherer Rx;
  SilenceRule Silence;
  int64_t LastLine = 0;
  std::string Device;
  OpenFailure Fault;
  IoFault LastFault;  // of the call that failed last
  // Read but not gathered yet: the rest of a chunk after a line.
  char Chunk[kChunkBytes + 1] = {};
  int32_t ChunkAt = 0;
  int32_t ChunkLength = 0;
};

}  // namespace trelk
