// selftest: each paired output on alone, its input and only its input must
// follow; every output off at the end, whatever ends the run.

#include <algorithm>
#include <cstdio>

#include "Clock.h"
#include "Commands.h"
#include "Format.h"
#include "NamedFile.h"
#include "SelftestPlan.h"
#include "SelftestReport.h"
#include "UnitLine.h"
#include "Units.h"
#include "Version.h"
#include "WallClock.h"

namespace trelk::cli {

namespace {

enum class Judged { Match, Mismatch, NoLine, Stopped, Failed };

struct Look {
  Judged Result = Judged::NoLine;
  std::string Seen;
};

// Reads the inputs until the settle time is over. With `early`, a line that
// matches before then ends the look at once. Otherwise the first line after
// the settle time is judged: it left the unit after the inputs had their
// time, which a unit that reports slower than the settle time needs.
Look Judge(UnitPort& in, const std::string& expected, int settleMs, bool early) {
  Look look;
  BitLine bits;
  const int64_t settleEnd = SteadyClock().NowMs() + settleMs;
  for (;;) {
    switch (in.NextLine(settleEnd, bits)) {
      case UnitPort::Next::Line:
        look.Seen.assign(bits.begin(), bits.end());
        if (early && InputsMatch(expected, look.Seen)) {
          look.Result = Judged::Match;
          return look;
        }
        continue;
      case UnitPort::Next::Timeout:
      case UnitPort::Next::Down:  // not asked for
        break;
      case UnitPort::Next::Stopped:
        look.Result = Judged::Stopped;
        return look;
      case UnitPort::Next::Failed:
        look.Result = Judged::Failed;
        return look;
    }
    break;
  }
  switch (in.NextLine(SteadyClock().NowMs() + kSilenceLimitMs, bits)) {
    case UnitPort::Next::Line:
      look.Seen.assign(bits.begin(), bits.end());
      look.Result = InputsMatch(expected, look.Seen) ? Judged::Match : Judged::Mismatch;
      break;
    case UnitPort::Next::Timeout:
    case UnitPort::Next::Down:  // not asked for
      look.Result = Judged::NoLine;
      break;
    case UnitPort::Next::Stopped:
      look.Result = Judged::Stopped;
      break;
    case UnitPort::Next::Failed:
      look.Result = Judged::Failed;
      break;
  }
  return look;
}

BitLine LineOf(const std::string& text) {
  BitLine bits;
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = text[i];
  return bits;
}

}  // namespace

// The run itself; `run` gathers what the reports need.
static int RunSelftestOn(const CliOptions& options, const UnitRun& unit, Waker& waker,
                         SelftestRun& run) {
  const PortTarget outTarget = unit.Target;
  const std::string& outLabel = unit.Label;
  UnitPort out(waker);
  const bool opened = out.Open(outTarget);
  run.Unit = IdentifyUnit(outLabel, out.Device());
  if (!opened) {
    run.Ending = "port failed";
    return ReportPortFailure(options, outLabel, out.Failure());
  }

  UnitPort separate(waker);
  UnitPort* in = &out;
  std::string inLabel = outLabel;
  if (options.InPort != 0 || !options.InDevice.empty()) {
    const PortTarget inTarget{options.InPort, options.InDevice};
    inLabel = TargetLabel(inTarget);
    run.InPort = inLabel;
    if (!separate.Open(inTarget)) {
      run.Ending = "port failed";
      return ReportPortFailure(options, inLabel, separate.Failure());
    }
    in = &separate;
  }

  const std::vector<ChannelPair>& pairs = options.Pairs;
  const std::string allOff = OutputsFor(pairs, -1);
  bool outputsOff = true;  // what the unit was last told, as far as we know
  bool outFailed = false;
  const auto send = [&](int active) {
    const std::string line = OutputsFor(pairs, active);
    // Counted as on until the line is known to have gone.
    outputsOff = false;
    if (!out.SendLine(LineOf(line))) {
      outFailed = true;
      return false;
    }
    outputsOff = line == allOff;
    return true;
  };

  // Several units: the header went out once, before them.
  if (!options.Json && !unit.Several) Emit(SelftestHeader());
  std::vector<SelftestRow> rows;
  bool pass = true;
  std::string ending;
  Judged stop = Judged::Match;  // why the run ended early, Match when it did not

  // Every output off; the inputs as they are then are the baseline.
  std::string baseline;
  const int64_t baselineFrom = SteadyClock().NowMs();
  if (send(-1)) {
    SelftestRow row;
    row.Expected = ExpectedInputs(pairs, -1, "");
    const Look look = Judge(*in, row.Expected, options.SettleMs, false);
    if (look.Result == Judged::Match || look.Result == Judged::Mismatch) {
      row.Seen = look.Seen;
      row.Pass = look.Result == Judged::Match;
      row.Note = DescribeMismatch(pairs, row.Expected, row.Seen);
      row.DurationMs = SteadyClock().NowMs() - baselineFrom;
      baseline = look.Seen;
      pass = pass && row.Pass;
      rows.push_back(row);
      if (!options.Json) Emit(unit.Lines(false, SelftestRowText(row)));
    } else {
      stop = look.Result;
    }
  }

  for (size_t k = 0; k < pairs.size() && stop == Judged::Match && !outFailed; ++k) {
    const int active = static_cast<int>(k);
    SelftestRow row;
    row.Output = pairs[k].Output;
    row.Input = pairs[k].Input;
    row.Expected = ExpectedInputs(pairs, active, baseline);
    const int64_t from = SteadyClock().NowMs();
    if (!send(active)) break;
    const Look on = Judge(*in, row.Expected, options.SettleMs, true);
    if (on.Result != Judged::Match && on.Result != Judged::Mismatch) {
      stop = on.Result;
      break;
    }
    if (!send(-1)) break;
    const std::string offExpected = ExpectedInputs(pairs, -1, baseline);
    const Look off = Judge(*in, offExpected, options.SettleMs, true);
    if (off.Result != Judged::Match && off.Result != Judged::Mismatch) {
      stop = off.Result;
      break;
    }
    row.DurationMs = SteadyClock().NowMs() - from;
    row.Seen = on.Seen;
    row.OffSeen = off.Seen;
    row.Pass = on.Result == Judged::Match && off.Result == Judged::Match;
    row.Note = DescribeMismatch(pairs, row.Expected, row.Seen);
    const std::string offNote = DescribeMismatch(pairs, offExpected, row.OffSeen);
    if (!offNote.empty()) row.Note += (row.Note.empty() ? "" : "; ") + ("when off: " + offNote);
    pass = pass && row.Pass;
    rows.push_back(row);
    if (!options.Json) Emit(unit.Lines(false, SelftestRowText(row)));
  }

  // A failed read on the one port closed it: nothing more goes out there.
  if (stop == Judged::Failed && in == &out) outFailed = true;
  // Every output off before leaving, also when interrupted.
  if (!outFailed && !outputsOff) send(-1);
  // The last line must reach the unit, not be dropped by the close.
  if (!outFailed) out.CloseAfterSent(kSentWaitMs);

  run.Rows = rows;
  // The final line (text) or object (JSON), naming the unit when several run.
  const auto result = [&](bool passed, const std::string& why) {
    return unit.Lines(options.Json, SelftestResult(options.Json, rows, passed, why,
                                                   unit.Several ? outLabel : ""));
  };
  // The first failure is the one told: a failed read stops the run before
  // anything else is sent, so only the all-off line can fail after it.
  if (stop == Judged::Failed) {
    run.Ending = "port failed";
    return ReportPortFailure(options, inLabel, in->Failure());
  }
  if (outFailed) {
    run.Ending = "port failed";
    return ReportPortFailure(options, outLabel, out.Failure());
  }
  switch (stop) {
    case Judged::NoLine:
      ending = "no valid line from the unit";
      run.Ending = ending;
      EmitError("trelk-io: " + inLabel + ": no valid line from the unit within " +
                std::to_string(options.SettleMs + static_cast<int>(kSilenceLimitMs)) + " ms\n");
      Emit(result(false, ending));
      return kExitNoLine;
    case Judged::Stopped:
      run.Ending = "interrupted";
      Emit(result(false, "interrupted"));
      return kExitCheckFailed;
    case Judged::Failed:  // told above
    case Judged::Match:
    case Judged::Mismatch:
      break;
  }
  run.Pass = pass;
  Emit(result(pass, ""));
  return pass ? kExitDone : kExitCheckFailed;
}

namespace {

// A report named on the command line: opened before any port is, so that a
// name that takes no report (a directory, a FIFO, a device, a directory
// nobody may write) is told before the unit is driven; written at the end.
class ReportFile {
 public:
  explicit ReportFile(const std::string& path) : Path(path) {}
  bool Wanted() const { return !Path.empty(); }
  // False (and told) when it cannot be opened.
  bool Open() {
    if (!Wanted() || File.Open(Path, false)) return true;
    ReportOutputFailure(Path, File.Why());
    return false;
  }
  // False (and told) when the whole report did not reach the file.
  bool Write(const std::string& text) {
    if (!Wanted()) return true;
    const bool written = File.Empty() && File.Write(text);
    if (File.Close() && written) return true;
    ReportOutputFailure(Path, File.Why());
    return false;
  }

 private:
  std::string Path;
  NamedOutput File;
};

}  // namespace

int RunSelftest(const CliOptions& options, Waker& waker) {
  ReportFile json(options.ReportPath);
  ReportFile junit(options.JunitPath);
  if (!json.Open() || !junit.Open()) return kExitOutputFailed;
  const std::vector<UnitRun> units = UnitRuns(options);
  std::vector<SelftestRun> runs(units.size());
  const EventTime start = StampNow();
  if (units.size() > 1 && !options.Json) {
    size_t width = 0;
    for (const UnitRun& unit : units) width = std::max(width, unit.Label.size());
    Emit(Prefixed(PortColumn("port", width), SelftestHeader()));
  }
  const int unitsCode = RunEachUnit(units, waker, [&](const UnitRun& unit, Waker& own) {
    SelftestRun& run = runs[unit.Index];
    const EventTime began = StampNow();
    run.Started = WallClockAt(began.WallUs, true);
    run.StartedUtc = UtcSeconds(began.WallUs);
    run.Version = kVersion;
    run.Host = HostName();
    const int code = RunSelftestOn(options, unit, own, run);
    run.DurationMs = (StampNow().MonoUs - began.MonoUs) / 1000;
    return code;
  });
  int code = unitsCode;
  const int64_t durationMs = (StampNow().MonoUs - start.MonoUs) / 1000;
  // A report that cannot be written has its own code, never that of a
  // failed unit: CI must not read a unit's fault into a full disk.
  if (json.Wanted() && !json.Write(SelftestReportJson(runs, durationMs))) {
    code = WorstExit(code, kExitOutputFailed);
  }
  if (junit.Wanted() && !junit.Write(SelftestReportJunit(runs))) {
    code = WorstExit(code, kExitOutputFailed);
  }
  return code;
}

}  // namespace trelk::cli
