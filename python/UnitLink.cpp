#include "UnitLink.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "EventRing.h"
#include "PortNaming.h"
#include "SelftestPlan.h"
#include "SpanText.h"
#include "WallClock.h"

namespace trelk::unit {

namespace {

BitLine AllOff() {
  BitLine bits;
  bits.fill(kBitOff);
  return bits;
}

BitLine LineOf(const std::string& text) {
  BitLine bits = AllOff();
  for (size_t i = 0; i < bits.size() && i < text.size(); ++i) bits[i] = text[i];
  return bits;
}

std::string TextOf(const BitLine& bits) { return std::string(bits.begin(), bits.end()); }

bool PortLost(const LineNow& line) {
  return line.Stated && (line.State == LineState::Failed ||
                         (line.State == LineState::Down && line.Cause != FailureCause::None));
}

bool Ends(const LineNow& line, FailOn failOn) {
  switch (failOn) {
    case FailOn::Nothing:
      return false;
    case FailOn::PortLoss:
      return PortLost(line);
    case FailOn::AnyDown:
      return line.Stated && line.State != LineState::Normal;
  }
  return false;
}

// Reads every byte waiting on a non-blocking descriptor.
void Drain(int fd) {
  char bytes[64];
  while (read(fd, bytes, sizeof bytes) > 0) {
  }
}

enum class Woke { Record, Signal, Deadline, Closed };

// Sleeps until the record's signal, a byte on signalFd, the unit's close
// or deadlineUs.
Woke Sleep(int ringFd, int closedFd, int signalFd, int64_t deadlineUs) {
  pollfd fds[3] = {{ringFd, POLLIN, 0}, {closedFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
  const nfds_t count = signalFd >= 0 ? 3 : 2;
  for (;;) {
    timespec span{};
    timespec* limit = nullptr;
    if (deadlineUs != kNoDeadline) {
      const int64_t left = deadlineUs - MonoNowUs();
      if (left <= 0) return Woke::Deadline;
      span.tv_sec = left / 1'000'000;
      span.tv_nsec = (left % 1'000'000) * 1000;
      limit = &span;
    }
    const int ready = ppoll(fds, count, limit, nullptr);
    if (ready < 0 && errno == EINTR) continue;  // the signal's byte tells, if it is ours
    if (ready <= 0) continue;                   // the deadline: looked at above
    if ((fds[1].revents & POLLIN) != 0) return Woke::Closed;
    if (count == 3 && (fds[2].revents & POLLIN) != 0) return Woke::Signal;
    return Woke::Record;
  }
}

}  // namespace

void Fold::Apply(const Event& event) {
  ++Cursor;
  switch (event.Kind) {
    case EventKind::Edge:
      // The whole line it came from: right even when the ring dropped
      // events before it, or the rest of its line is not read yet.
      Line.Inputs = event.Bits;
      Line.InputsAt = event.Time;
      break;
    case EventKind::Output:
      Line.Outputs = event.Bits;
      Line.OutputsAt = event.Time;
      if (event.Source == OutputSource::Open) {
        // A new open: no state since, until its first line or a silence.
        // What the port said before it (failed, gone) is over.
        Line.Opened = true;
        Line.InputsKnown = false;
        Line.Stated = false;
        Line.State = LineState::Normal;
        Line.Cause = FailureCause::None;
      }
      break;
    case EventKind::Line:
      Line.Stated = true;
      Line.State = event.State;
      Line.Cause = event.Cause;
      Line.StateAt = event.Time;
      if (event.State == LineState::Normal) {
        Line.Inputs = event.Bits;
        Line.InputsAt = event.Time;
        Line.InputsKnown = true;
      } else {
        Line.InputsKnown = false;
      }
      break;
  }
}

int64_t DeadlineAfterUs(double seconds) {
  if (!(seconds >= 0) || std::isinf(seconds)) return kNoDeadline;  // NaN too
  constexpr double kLongest = 1e12;  // microseconds: beyond any test's wait
  return MonoNowUs() + static_cast<int64_t>(std::min(seconds * 1e6, kLongest));
}

UnitLink::UnitLink(const Target& target)
    : ClosedFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), Where(target) {
  Shared.Line.Inputs = AllOff();
  Shared.Line.Outputs = AllOff();
  if (target.Port > 0) {
    Name = "COM" + std::to_string(target.Port);
    Com = std::make_unique<TCom>(false, target.Port);
  } else {
    Name = target.Device;
    Com = std::make_unique<TCom>(false, target.Device);
  }
}

UnitLink::~UnitLink() {
  if (!InOwner()) {
    // The link's thread is the parent's: nothing here to stop or join, and
    // the port's descriptor goes with this process.
    (void)Com.release();
    return;
  }
  Close();
  if (ClosedFd >= 0) close(ClosedFd);
}

bool UnitLink::SetOutputs(const BitLine& bits) {
  // Counted before the look at the flag: a close that set it waits for
  // this line, so its all-off line is the last.
  SettersInFlight.fetch_add(1);
  const bool sent = !Closed() && Com->SetOutputs(bits, OutputSource::Command);
  if (SettersInFlight.fetch_sub(1) == 1) SettersInFlight.notify_all();
  return sent;
}

std::string UnitLink::Device() const {
  if (Where.Port <= 0) return Where.Device;
  return ResolvedName(ResolvePort(Where.Port));
}

Verdict UnitLink::CatchUp(Fold& fold, const Check* check) const {
  std::vector<Event> batch;
  for (;;) {
    batch.clear();
    uint64_t missed = 0;
    const uint64_t next = Com->Events().CopySince(fold.Cursor, batch, kEventReadBatch, missed);
    // Dropped before we read them: the fold goes on from the oldest kept.
    fold.Cursor += missed;
    if (batch.empty()) break;
    for (size_t i = 0; i < batch.size(); ++i) {
      fold.Apply(batch[i]);
      // A line's edges share its time: judge the line once all are in.
      const bool lineEnds = i + 1 == batch.size() || batch[i + 1].Kind != EventKind::Edge ||
                            batch[i + 1].Time.MonoUs != batch[i].Time.MonoUs;
      if (check != nullptr && lineEnds) {
        const Verdict verdict = (*check)(fold.Line);
        if (verdict != Verdict::No) return verdict;
      }
    }
    fold.Cursor = next;
  }
  return check != nullptr ? (*check)(fold.Line) : Verdict::No;
}

LineNow UnitLink::Now() {
  std::lock_guard lock(FoldLock);
  CatchUp(Shared, nullptr);
  return Shared.Line;
}


uint64_t UnitLink::Events(uint64_t from, std::vector<Event>& out, size_t max,
                          uint64_t& missed) const {
  missed = 0;
  return Com->Events().CopySince(from, out, max, missed);
}

WaitEnd UnitLink::Wait(const Check& check, int64_t deadlineUs, FailOn failOn, int signalFd,
                       const Interrupted& interrupted, LineNow& at) {
  // The record's signal is taken by one waiter: a second would sleep
  // through an event the first took.
  std::unique_lock waiting(WaitLock, std::try_to_lock);
  if (!waiting.owns_lock()) return WaitEnd::Busy;
  Fold fold;
  {
    std::lock_guard lock(FoldLock);
    CatchUp(Shared, nullptr);
    fold = Shared;
  }
  const int ringFd = Com->Events().AddedSignal();
  Verdict verdict = Verdict::No;
  const Check judged = [&](const LineNow& line) {
    if (Ends(line, failOn)) return Verdict::Yes;  // told apart below
    return check(line);
  };
  for (;;) {
    // Taken before the copy, so an event after it signals again.
    Com->Events().TakeAddedSignal();
    verdict = CatchUp(fold, &judged);
    at = fold.Line;
    if (verdict == Verdict::Error) return WaitEnd::Error;
    if (verdict == Verdict::Yes) return Ends(fold.Line, failOn) ? WaitEnd::Failed : WaitEnd::Met;
    if (IsClosed.load()) return WaitEnd::Closed;
    switch (Sleep(ringFd, ClosedFd, signalFd, deadlineUs)) {
      case Woke::Record:
        break;
      case Woke::Deadline:
        // What came just before the deadline still counts.
        verdict = CatchUp(fold, &judged);
        at = fold.Line;
        if (verdict == Verdict::Error) return WaitEnd::Error;
        if (verdict == Verdict::Yes) {
          return Ends(fold.Line, failOn) ? WaitEnd::Failed : WaitEnd::Met;
        }
        return WaitEnd::TimedOut;
      case Woke::Closed:
        return WaitEnd::Closed;
      case Woke::Signal:
        Drain(signalFd);
        if (!interrupted || interrupted()) return WaitEnd::Signal;
        break;
    }
  }
}

RunEnd UnitLink::WaitOpen(int64_t waitUs, int signalFd, const Interrupted& interrupted) {
  LineNow at;
  const int64_t openBy = waitUs == kNoDeadline ? kNoDeadline : MonoNowUs() + waitUs;
  const Check open = [](const LineNow& line) {
    return line.Opened ? Verdict::Yes : Verdict::No;
  };
  WaitEnd end = Wait(open, openBy, FailOn::Nothing, signalFd, interrupted, at);
  if (end == WaitEnd::TimedOut && !at.Stated) {
    // The first attempt has not ended yet (a server slow to answer): its
    // outcome decides, not our deadline.
    const Check attempted = [](const LineNow& line) {
      return line.Opened || line.Stated ? Verdict::Yes : Verdict::No;
    };
    end = Wait(attempted, kNoDeadline, FailOn::Nothing, signalFd, interrupted, at);
  }
  if (end == WaitEnd::Signal) return RunEnd::Signal;
  if (end == WaitEnd::Busy) return RunEnd::Busy;
  if (end == WaitEnd::Closed) return RunEnd::Closed;
  if (!at.Opened) return RunEnd::Failed;
  const Check lined = [](const LineNow& line) {
    return line.InputsKnown && line.State == LineState::Normal ? Verdict::Yes : Verdict::No;
  };
  const int64_t lineBy = MonoNowUs() + kSilenceLimitMs * 1000;
  end = Wait(lined, lineBy, FailOn::PortLoss, signalFd, interrupted, at);
  switch (end) {
    case WaitEnd::Met:
      return RunEnd::Done;
    case WaitEnd::Signal:
      return RunEnd::Signal;
    case WaitEnd::Failed:
      return RunEnd::Failed;
    case WaitEnd::Busy:
      return RunEnd::Busy;
    case WaitEnd::Closed:
      return RunEnd::Closed;
    default:
      return RunEnd::NoLine;
  }
}

RunEnd UnitLink::RunPlan(const cli::PatternPlan& plan, int signalFd,
                         const Interrupted& interrupted) {
  const Check never = [](const LineNow&) { return Verdict::No; };
  const int64_t startUs = MonoNowUs();
  RunEnd end = RunEnd::Done;
  bool lastWasOff = false;
  const auto until = [&](int64_t atMs) {
    LineNow at;
    switch (Wait(never, startUs + atMs * 1000, FailOn::PortLoss, signalFd, interrupted, at)) {
      case WaitEnd::TimedOut:
        return true;
      case WaitEnd::Signal:
        end = RunEnd::Signal;
        return false;
      case WaitEnd::Busy:
        end = RunEnd::Busy;
        return false;
      case WaitEnd::Closed:
        end = RunEnd::Closed;
        return false;
      default:
        end = RunEnd::Failed;
        return false;
    }
  };
  cli::TimedLine line;
  for (int64_t n = 0; cli::PlanLine(plan, n, line); ++n) {
    // The first line goes at once; each later one at its offset from the
    // start, so a late line never delays the next.
    if (n > 0 && !until(line.AtMs)) break;
    if (!SetOutputs(line.Bits)) {
      end = IsClosed.load() ? RunEnd::Closed : RunEnd::Failed;
      break;
    }
    lastWasOff = line.Bits == AllOff();
  }
  const int64_t endMs = cli::PlanEndMs(plan);
  if (end == RunEnd::Done && endMs >= 0) until(endMs);
  // The safe end, whatever ended the run, as long as the port takes a line.
  if (!lastWasOff && !SetOutputs(AllOff()) && end == RunEnd::Done) end = RunEnd::Failed;
  return end;
}

WaitEnd UnitLink::SendAndLook(const BitLine& outputs, const Check& check, int settleMs,
                              int signalFd, const Interrupted& interrupted, LineNow& at) {
  if (!SetOutputs(outputs)) {
    at = Now();
    return WaitEnd::Failed;
  }
  return Wait(check, MonoNowUs() + int64_t{settleMs} * 1000, FailOn::AnyDown, signalFd,
              interrupted, at);
}

RunEnd UnitLink::Selftest(const std::vector<cli::ChannelPair>& pairs, int settleMs, int signalFd,
                          const Interrupted& interrupted, std::vector<PairResult>& rows) {
  RunEnd end = RunEnd::Done;
  std::string baseline;
  const auto look = [&](int active, const std::string& expected, LineNow& at) {
    const BitLine outputs = LineOf(cli::OutputsFor(pairs, active));
    const Check matches = [&](const LineNow& line) {
      // Only lines after this step's output line count.
      const bool after = line.OutputsAt.MonoUs != 0 && line.Outputs == outputs;
      return after && line.InputsKnown && cli::InputsMatch(expected, TextOf(line.Inputs))
                 ? Verdict::Yes
                 : Verdict::No;
    };
    const WaitEnd got = SendAndLook(outputs, matches, settleMs, signalFd, interrupted, at);
    switch (got) {
      case WaitEnd::Met:
        return true;
      case WaitEnd::TimedOut:
        if (!at.InputsKnown) end = RunEnd::NoLine;
        return end == RunEnd::Done;
      case WaitEnd::Signal:
        end = RunEnd::Signal;
        return false;
      case WaitEnd::Busy:
        end = RunEnd::Busy;
        return false;
      case WaitEnd::Closed:
        end = RunEnd::Closed;
        return false;
      default:
        end = IsClosed.load() ? RunEnd::Closed : PortLost(at) ? RunEnd::Failed : RunEnd::NoLine;
        return false;
    }
  };
  const auto response = [](const LineNow& at) {
    return std::max<int64_t>(0, at.InputsAt.MonoUs - at.OutputsAt.MonoUs);
  };

  // Every output off; the inputs then are the baseline.
  {
    PairResult row;
    row.Expected = cli::ExpectedInputs(pairs, -1, "");
    LineNow at;
    if (look(-1, row.Expected, at)) {
      row.Seen = TextOf(at.Inputs);
      baseline = row.Seen;
      row.Pass = cli::InputsMatch(row.Expected, row.Seen);
      row.Note = cli::DescribeMismatch(pairs, row.Expected, row.Seen);
      rows.push_back(row);
    }
  }
  for (size_t k = 0; k < pairs.size() && end == RunEnd::Done; ++k) {
    PairResult row;
    row.Output = pairs[k].Output;
    row.Input = pairs[k].Input;
    row.Expected = cli::ExpectedInputs(pairs, static_cast<int>(k), baseline);
    LineNow on;
    if (!look(static_cast<int>(k), row.Expected, on)) break;
    row.Seen = TextOf(on.Inputs);
    const bool onMatched = cli::InputsMatch(row.Expected, row.Seen);
    if (onMatched) row.ResponseUs = response(on);
    const std::string offExpected = cli::ExpectedInputs(pairs, -1, baseline);
    LineNow off;
    if (!look(-1, offExpected, off)) break;
    row.OffSeen = TextOf(off.Inputs);
    row.Pass = onMatched && cli::InputsMatch(offExpected, row.OffSeen);
    row.Note = cli::DescribeMismatch(pairs, row.Expected, row.Seen);
    const std::string offNote = cli::DescribeMismatch(pairs, offExpected, row.OffSeen);
    if (!offNote.empty()) row.Note += (row.Note.empty() ? "" : "; ") + ("when off: " + offNote);
    rows.push_back(row);
  }
  // Every output off before leaving, also when interrupted.
  SetOutputs(AllOff());
  return end;
}

std::string UnitLink::RecordSpan(RecordFormat format, int64_t fromUs,
                                 const std::string& program) const {
  const std::vector<Event> events = Com->Events().CopyAll();
  const EventTime now = StampNow();
  const int64_t wallOffsetUs = now.WallUs - now.MonoUs;
  // From fromUs to whatever the copy holds, ending now.
  SpanBounds bounds;
  bounds.From = {fromUs, fromUs + wallOffsetUs};
  bounds.End = now;
  RecordWriter writer(format, TimeStyle::Iso, {Name}, bounds.From, program, WallClockAt,
                      RecordTraces{0xFF, 0xFF});
  return SpanText(writer, events, bounds, StartWall::Record);
}

void UnitLink::Close() {
  if (!InOwner()) {
    IsClosed.store(true);
    return;
  }
  if (IsClosed.exchange(true)) return;
  // A line another thread is sending goes first (within the port's write
  // time-out); none starts after this.
  for (int setters = SettersInFlight.load(); setters != 0; setters = SettersInFlight.load()) {
    SettersInFlight.wait(setters);
  }
  const uint64_t one = 1;
  if (ClosedFd >= 0 && write(ClosedFd, &one, sizeof one) < 0) {
    // Cannot fail on a fresh eventfd; the waits look at IsClosed anyway.
  }
  // Every output off, as every trelk-io command leaves the unit; the link
  // then closes once that line has gone. The link object stays until this
  // one goes: a wait on another thread still reads its record, in which
  // nothing more happens, until its deadline or a signal.
  Com->SetOutputs(AllOff(), OutputSource::Command);
  Com->StopAfterSent();
}

}  // namespace trelk::unit
