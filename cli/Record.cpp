// record: the unit's input edges and line changes as they happen, in the
// record's own events, written as text, CSV, JSON Lines or a value change
// dump. Sends nothing. Several units write one record, each event naming
// its port.

#include <mutex>

#include "Clock.h"
#include "Commands.h"
#include "EventRecorder.h"
#include "EventRing.h"
#include "NamedFile.h"
#include "RecordWriter.h"
#include "SilenceRule.h"
#include "ThreadCom.h"
#include "Units.h"
#include "Version.h"
#include "WallClock.h"

namespace trelk::cli {

namespace {

// The command takes each event out of the ring as soon as it is in: a few
// slots are plenty (a line brings at most eight edges).
constexpr size_t kRecordRingSlots = 64;

// Where the record goes: standard output or a plain file, each event in
// whole writes as it comes, so that a record cut short keeps all it had. A
// file that fails is told at the end with its reason; standard output
// tells its own (Emit).
class RecordSink {
 public:
  bool Open(const std::string& path) {
    Path = path;
    return path.empty() || File.Open(path, true);
  }
  const std::string& Why() const { return File.Why(); }
  bool Put(const std::string& text) {
    if (Path.empty()) return Emit(text);
    return text.empty() || File.Write(text);
  }
  // The command's code once the record is over, worse when the file took
  // less than it was given (also when only its close says so).
  int End(int code) {
    if (Path.empty() || File.Close()) return code;
    return WorstExit(code, ReportOutputFailure(Path, File.Why()));
  }

 private:
  std::string Path;  // "": standard output
  NamedOutput File;
};

// What the units of one record share: the output and the writer (the dump
// keeps one time line and one set of values for all of them). A unit takes
// the lock for its events' text and their one write, never across its port.
struct SharedRecord {
  std::mutex Lock;
  RecordSink& Sink;
  RecordWriter& Writer;
  bool Started = false;  // the header is out: the end may follow
  bool Closed = false;   // the output took no more: every unit ends
};

int RecordOne(const CliOptions& options, const UnitRun& unit, Waker& waker,
              SharedRecord& shared) {
  const std::string& label = unit.Label;
  UnitPort port(waker);
  if (!port.Open(unit.Target)) return ReportPortFailure(options, label, port.Failure());

  EventRing ring(kRecordRingSlots);
  EventRecorder recorder(ring);
  // One unit writes the header once its port is open, as it always did;
  // several have theirs written before they start.
  if (!unit.Several) {
    // A failed output is told once the record is over (RecordSink::End).
    if (!shared.Sink.Put(shared.Writer.Header())) {
      shared.Closed = true;
      return kExitDone;
    }
    shared.Started = true;
  }
  recorder.Opened();

  const int index = static_cast<int>(unit.Index);
  uint64_t next = 0;
  // Writes what the recorder added; false once the record is to end (its
  // count reached, or the output closed).
  const auto drain = [&] {
    std::vector<Event> events;
    uint64_t missed = 0;
    next = ring.CopySince(next, events, kRecordRingSlots, missed);
    const std::lock_guard<std::mutex> hold(shared.Lock);
    if (shared.Closed) return false;
    for (const Event& e : events) {
      if (!shared.Sink.Put(shared.Writer.Write(index, e))) {
        shared.Closed = true;
        // The other units learn of it now, not at their next event.
        if (unit.Several) Waker::StopAll();
        return false;
      }
      if (options.Count > 0 && shared.Writer.Edges(index) >= options.Count) return false;
    }
    return true;
  };
  const int64_t start = SteadyClock().NowMs();
  const int64_t endAt = options.DurationMs > 0 ? start + options.DurationMs : SilenceRule::kNever;
  int exitCode = kExitDone;
  for (bool going = true; going;) {
    BitLine bits;
    // The silence counts from the open, as in the window: the port tells it.
    switch (port.NextLine(endAt, bits, true)) {
      case UnitPort::Next::Line:
        recorder.Line(bits, StampNow());
        break;
      case UnitPort::Next::Down:
        recorder.Silent(StampNow());
        break;
      case UnitPort::Next::Timeout:
        going = false;
        break;
      case UnitPort::Next::Stopped:
        going = false;
        break;
      case UnitPort::Next::Failed:
        recorder.Lost(LineState::Down, port.Failure().Cause, StampNow());
        exitCode = ReportPortFailure(options, label, port.Failure());
        going = false;
        break;
    }
    if (!drain()) going = false;
  }
  return exitCode;
}

}  // namespace

int RunRecord(const CliOptions& options, Waker& waker) {
  RecordSink sink;
  if (!sink.Open(options.OutputPath)) return ReportOutputFailure(options.OutputPath, sink.Why());
  const std::vector<UnitRun> units = UnitRuns(options);
  std::vector<std::string> labels;
  for (const UnitRun& unit : units) labels.push_back(unit.Label);
  RecordWriter writer(options.Format, options.Times, labels, StampNow(),
                      std::string("trelk-io ") + kVersion, WallClockAt);
  SharedRecord shared{{}, sink, writer};
  if (units.size() > 1) {
    if (!sink.Put(writer.Header())) return sink.End(kExitDone);
    shared.Started = true;
  }
  const int code = RunEachUnit(units, waker, [&](const UnitRun& unit, Waker& own) {
    return RecordOne(options, unit, own, shared);
  });
  // A record whose output failed gets no end: it would read as whole.
  if (shared.Started && !shared.Closed) sink.Put(writer.Finish(StampNow()));
  return sink.End(code);
}

}  // namespace trelk::cli
