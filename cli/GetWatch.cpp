// get and watch: they read the unit and never send it anything; on several
// units each reads its own, at once.

#include <algorithm>
#include <cstdio>

#include "Clock.h"
#include "Commands.h"
#include "Format.h"
#include "SilenceRule.h"  // kNever
#include "Units.h"
#include "WallClock.h"

namespace trelk::cli {

namespace {

// Reads units without sending: get prints the first valid line and ends, while watch prints each
// change until its count, its end time, a stop or a port failure. Both entry points pass the list
// from UnitRuns to RunEachUnit, which calls the per-unit function with a Waker for that unit. Each
// call opens its own UnitPort and keeps its state in locals, so units share the options and the
// output but no reading state. Lines are asked for only after a successful open.
std::string Bits(const BitLine& bits) { return std::string(bits.begin(), bits.end()); }

int GetOne(const CliOptions& options, const UnitRun& unit, Waker& waker) {
  const std::string& label = unit.Label;
  UnitPort port(waker);
  if (!port.Open(unit.Target)) return ReportPortFailure(options, label, port.Failure());

  BitLine bits;
  // The deadline is set after the open, so time spent opening the port does not eat into
  // TimeoutMs.
  switch (port.NextLine(SteadyClock().NowMs() + options.TimeoutMs, bits)) {
    case UnitPort::Next::Line:
      Emit(unit.Lines(options.Json, GetOutput(options.Json, label, port.Device(), Bits(bits))));
      return kExitDone;
    case UnitPort::Next::Failed:
      return ReportPortFailure(options, label, port.Failure());
    case UnitPort::Next::Timeout:
    case UnitPort::Next::Down:  // not asked for
    case UnitPort::Next::Stopped:
      break;
  }
  EmitError("trelk-io: " + label + ": no valid line from the unit within " +
            std::to_string(options.TimeoutMs) + " ms\n");
  if (options.Json) Emit(NoLineJson(label, port.Device(), options.TimeoutMs));
  return kExitNoLine;
}

int WatchOne(const CliOptions& options, const UnitRun& unit, Waker& waker) {
  const std::string& label = unit.Label;
  UnitPort port(waker);
  if (!port.Open(unit.Target)) return ReportPortFailure(options, label, port.Failure());

  const int64_t start = SteadyClock().NowMs();
  const EventTime startStamp = StampNow();
  const int64_t endAt = options.DurationMs > 0 ? start + options.DurationMs : SilenceRule::kNever;
  std::string inputs;  // "" until the first valid line
  int64_t printed = 0;

  // Prints one event; true when the watch goes on.
  const auto report = [&](WatchEvent event) {
    WatchRecord record;
    if (options.TimesGiven) {
      record.Time = StampText(options.Times, StampNow(), startStamp, options.Json, WallClockAt);
      record.TimeKey = StampKey(options.Times);
    } else {
      record.Time = WallClockNow(options.Json);
    }
    record.Event = event;
    record.Down = port.Down();
    record.Inputs = inputs;
    if (unit.Several) record.Port = label;
    if (!Emit(unit.Lines(options.Json, WatchOutput(options.Json, record)))) return false;
    ++printed;
    // Every kind of event counts, the line going down included. With Count 3 the third print gives
    // 3 < 3, false, and the watch ends; 0 means no limit.
    return options.Count == 0 || printed < options.Count;
  };

  // The port tells the line going down (the silence since the open or the
  // last valid line); a line after it is the line back to normal.
  bool down = false;
  for (;;) {
    BitLine bits;
    switch (port.NextLine(endAt, bits, true)) {
      case UnitPort::Next::Line: {
        const std::string now = Bits(bits);
        const bool first = inputs.empty();
        const bool wasDown = down;
        // Compared before inputs is overwritten, and inputs is overwritten before report, which
        // reads it for the record.
        const bool changed = now != inputs;
        inputs = now;
        down = false;
        // One line gives at most one event. The first valid line is First even after a Down for
        // silence since the open. A line that ends a later silence is Normal even when its inputs
        // differ too; the record carries the new inputs, so that change is not lost.
        if (first) {
          if (!report(WatchEvent::First)) return kExitDone;
        } else if (wasDown) {
          if (!report(WatchEvent::Normal)) return kExitDone;
        } else if (changed) {
          if (!report(WatchEvent::Inputs)) return kExitDone;
        }
        break;
      }
      case UnitPort::Next::Down:
        down = true;
        if (!report(WatchEvent::Down)) return kExitDone;
        break;
      case UnitPort::Next::Timeout:
        return kExitDone;
      case UnitPort::Next::Stopped:
        return kExitDone;
      case UnitPort::Next::Failed:
        return ReportPortFailure(options, label, port.Failure());
    }
  }
}

}  // namespace

int RunGet(const CliOptions& options, Waker& waker) {
  return RunEachUnit(UnitRuns(options), waker, [&](const UnitRun& unit, Waker& own) {
    return GetOne(options, unit, own);
  });
}

int RunWatch(const CliOptions& options, Waker& waker) {
  return RunEachUnit(UnitRuns(options), waker, [&](const UnitRun& unit, Waker& own) {
    return WatchOne(options, unit, own);
  });
}

}  // namespace trelk::cli
