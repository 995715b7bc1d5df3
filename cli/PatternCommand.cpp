// pulse, blink and pattern: timed output lines from a plan, each sent at its
// offset from the start (so a late line never delays the next one), and
// every output off at the end, on a failure the port allows it, and on
// Ctrl-C, SIGTERM or a hang-up.

#include <cstdio>

#include "Clock.h"
#include "Commands.h"
#include "NamedFile.h"
#include "Pattern.h"

namespace trelk::cli {

namespace {

BitLine FromText(const std::string& text) {
  BitLine bits;
  bits.fill('0');
  for (size_t i = 0; i < bits.size() && i < text.size(); ++i) bits[i] = text[i];
  return bits;
}

// A pattern file of a million bytes holds some 80,000 steps: more is no
// pattern but a wrong name (a log, an image), refused before it fills memory.
constexpr size_t kMaxPatternFileBytes = 1'000'000;

// Builds the plan from the command line (and the file); false with a
// message for a bad file, before the port is touched.
bool MakePlan(const CliOptions& options, PatternPlan& plan, std::string& message) {
  const BitLine base = FromText(options.FromBits);
  switch (options.Cmd) {
    case Command::Pulse:
      plan = PulsePlan(base, options.Channel - 1, options.PulseMs);
      return true;
    case Command::Blink:
      plan = BlinkPlan(base, options.Channel - 1, options.PeriodMs, options.Count);
      return true;
    case Command::Pattern: {
      std::string text;
      std::string why;
      if (!ReadNamedFile(options.PatternPath, kMaxPatternFileBytes, text, why)) {
        message = "cannot read " + options.PatternPath + ": " + why;
        return false;
      }
      if (!ParsePatternFile(text, base, plan, message)) {
        message = options.PatternPath + ": " + message;
        return false;
      }
      return true;
    }
    default:
      message = "not a pattern command";
      return false;
  }
}

enum class Wait { Due, Stopped, Failed };

// Sleeps until dueMs (SteadyClock), taking in the unit's lines meanwhile so
// that a hang-up shows at once.
Wait WaitUntilDue(UnitPort& port, int64_t dueMs) {
  for (;;) {
    BitLine ignored;
    switch (port.NextLine(dueMs, ignored)) {
      case UnitPort::Next::Line:
      case UnitPort::Next::Down:  // not asked for
        continue;
      case UnitPort::Next::Timeout:
        return Wait::Due;
      case UnitPort::Next::Stopped:
        return Wait::Stopped;
      case UnitPort::Next::Failed:
        return Wait::Failed;
    }
  }
}

}  // namespace

int RunPattern(const CliOptions& options, Waker& waker) {
  PatternPlan plan;
  std::string message;
  if (!MakePlan(options, plan, message)) {
    std::fprintf(stderr, "trelk-io: %s\n", message.c_str());
    return kExitUsage;
  }
  const PortTarget target = OutputTarget(options);
  const std::string label = TargetLabel(target);
  UnitPort port(waker);
  if (!port.Open(target)) return ReportPortFailure(options, label, port.Failure());

  BitLine allOff;
  allOff.fill('0');
  const int64_t start = SteadyClock().NowMs();
  bool stopped = false;
  bool failed = false;
  bool lastWasOff = false;  // nothing sent yet: the end sends the all-off line
  TimedLine line;
  for (int64_t n = 0; !stopped && !failed && PlanLine(plan, n, line); ++n) {
    const Wait wait = n == 0 ? Wait::Due : WaitUntilDue(port, start + line.AtMs);
    if (wait == Wait::Stopped) stopped = true;
    if (wait == Wait::Failed) failed = true;
    if (wait != Wait::Due) break;
    if (!port.SendLine(line.Bits)) failed = true;
    lastWasOff = line.Bits == allOff;
  }
  const int64_t end = PlanEndMs(plan);
  if (!stopped && !failed && end >= 0) {
    const Wait wait = WaitUntilDue(port, start + end);
    stopped = wait == Wait::Stopped;
    failed = wait == Wait::Failed;
  }
  // The safe end: every output off, whatever stopped the pattern, as long as
  // the port still takes a line.
  if (!failed && !lastWasOff && !port.SendLine(allOff)) failed = true;
  if (!failed && !port.CloseAfterSent(kSentWaitMs)) failed = true;
  if (failed) return ReportPortFailure(options, label, port.Failure());
  if (stopped) {
    std::fprintf(stderr, "trelk-io: %s: stopped before the end; every output is off\n",
                 label.c_str());
    // A blink without a count runs until stopped: that is its end.
    const bool endless = end < 0;
    return endless ? kExitDone : kExitCheckFailed;
  }
  return kExitDone;
}

}  // namespace trelk::cli
