#pragma once
// One unit as the Python module drives it: the link (TCom) as the window
// opens it, what its record says folded into the line as it is now, and
// waits on that record that a new event, a signal or a deadline ends. No
// Python here: every call returns a result; the binding maps results to
// exceptions and releases the interpreter's lock around the waits.

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Event.h"
#include "OpenFailure.h"
#include "Options.h"  // ChannelPair
#include "Pattern.h"  // PatternPlan
#include "RecordWriter.h"
#include "ThreadCom.h"
#include "UnitLine.h"

namespace trelk::unit {

// How a wait ended.
enum class WaitEnd {
  Met,       // the condition holds; At says since which event
  TimedOut,  // the deadline passed first
  Signal,    // a signal came (the caller's wake-up descriptor): Ctrl-C
  Failed,    // the port failed or the unit went while waiting
  Busy,      // another thread waits on this unit already
  Error,     // the check itself failed (a Python callable that raised)
};

// What ends a wait besides its condition and deadline.
enum class FailOn {
  Nothing,   // a wait for a line state: every state is news
  PortLoss,  // the port failed or the device went (timed outputs)
  AnyDown,   // that, or the unit fell silent (a wait for inputs)
};

// The line as the record tells it, up to the last event read.
struct LineNow {
  LineState State = LineState::Failed;
  FailureCause Cause = FailureCause::None;
  bool Stated = false;       // a line state was recorded since the last open
  bool Opened = false;       // an open succeeded since the start
  bool InputsKnown = false;  // a valid line came since the last open or silence
  BitLine Inputs{};
  BitLine Outputs{};
  EventTime InputsAt;  // the line that made the inputs as they are
  EventTime StateAt;   // when the state became what it is
  EventTime OutputsAt; // the last output line sent
};

// A condition on the line: called after each line's events are folded in.
// Yes ends the wait; Error ends it too (the caller's check failed: a Python
// callable that raised).
enum class Verdict { No, Yes, Error };
using Check = std::function<Verdict(const LineNow&)>;
// Called when a signal's byte came on the wake-up descriptor: true when the
// wait is to end (Ctrl-C), false to wait on (a handler that only looked).
using Interrupted = std::function<bool()>;

// How long a wait may sleep, on MonoNowUs's clock.
constexpr int64_t kNoDeadline = INT64_MAX;

// Every kind of unit target: COM n, or a path or network address.
struct Target {
  int Port = 0;        // > 0: COM Port
  std::string Device;  // otherwise this
};

// One pair's result in a self-test.
struct PairResult {
  int Output = 0;  // 0: the all-off step
  int Input = 0;
  std::string Expected;
  std::string Seen;
  std::string OffSeen;
  bool Pass = false;
  int64_t ResponseUs = -1;  // output line sent → matching input line; -1 none
  std::string Note;
};

enum class RunEnd { Done, Signal, Failed, NoLine, Busy };

// The record folded into the line, event by event.
struct Fold {
  LineNow Line;
  uint64_t Cursor = 0;  // the next event's number
  void Apply(const Event& event);
};

class UnitLink {
 public:
  explicit UnitLink(const Target& target);
  ~UnitLink();
  UnitLink(const UnitLink&) = delete;
  UnitLink& operator=(const UnitLink&) = delete;

  // "COM3", or the path or address given.
  const std::string& Label() const { return Name; }
  // The device COM n resolves to now, or the path given.
  std::string Device() const;

  // Catches up with the record (no wait) and returns the line.
  LineNow Now();
  // Why the port failed, or why the device went, as the link last saw it.
  OpenFailure Failure() const { return Com->LastFailure(); }

  // Sets all eight outputs; false when the port is not open (the link then
  // sends them at its next open) or the line did not go.
  bool SetOutputs(const BitLine& bits);

  // Waits until check says Yes, at most until deadlineUs, or until a signal
  // ends it: a byte on signalFd (when >= 0) that interrupted confirms. `at`
  // is the line as it was when the wait ended.
  WaitEnd Wait(const Check& check, int64_t deadlineUs, FailOn failOn, int signalFd,
               const Interrupted& interrupted, LineNow& at);

  // The open as the window's link does it: until the port is open and a
  // valid line came. A port that is not open by waitUs (and whose first
  // attempt ended) is Failed; no line within the silence limit after the
  // open is NoLine.
  RunEnd WaitOpen(int64_t waitUs, int signalFd, const Interrupted& interrupted);

  // Timed output lines (pulse, blink, pattern): each at its offset, every
  // output off at the end and whatever ends the run.
  RunEnd RunPlan(const cli::PatternPlan& plan, int signalFd, const Interrupted& interrupted);

  // Each pair's output on alone, its input (and only its input) must
  // follow within settleMs; every output off at the end.
  RunEnd Selftest(const std::vector<cli::ChannelPair>& pairs, int settleMs, int signalFd,
                  const Interrupted& interrupted, std::vector<PairResult>& rows);

  // Every event from number `from` on, appended to out (bounded batches);
  // returns the number to ask for next.
  uint64_t Events(uint64_t from, std::vector<Event>& out, size_t max, uint64_t& missed) const;

  // What the record holds from fromUs (MonoNowUs's clock) to now as a file
  // (CSV, a value change dump...), written by the record library: the line,
  // inputs and outputs as they were at fromUs first, then every event since.
  std::string RecordSpan(RecordFormat format, int64_t fromUs, const std::string& program) const;

  // Stops the link once the last line (all off) has gone, at most one line
  // time; nothing more goes to the unit.
  void Close();
  bool Closed() const { return IsClosed.load(); }

 private:
  // Folds the record's new events into `fold`, calling check at the end of
  // each line; stops at the first verdict other than No.
  Verdict CatchUp(Fold& fold, const Check* check) const;
  // Sends the outputs and waits until check holds, the settle time is over
  // or the run must end.
  WaitEnd SendAndLook(const BitLine& outputs, const Check& check, int settleMs, int signalFd,
                      const Interrupted& interrupted, LineNow& at);

  std::unique_ptr<TCom> Com;
  std::atomic<bool> IsClosed{false};
  std::string Name;
  Target Where;
  // One waiter at a time takes the record's signal; held only by a waiter.
  std::mutex WaitLock;
  // The fold that Now() keeps; guarded by FoldLock (short: no I/O, no
  // waits, no callbacks). Waits fold into a copy of their own.
  std::mutex FoldLock;
  Fold Shared;
};

// When the port is to count as failed for an open with wait seconds:
// the deadline on MonoNowUs's clock.
int64_t DeadlineAfterUs(double seconds);

}  // namespace trelk::unit
