// record: the unit's input edges and line changes as they happen, in the
// record's own events, written as text, CSV, JSON Lines or a value change
// dump. Sends nothing.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Clock.h"
#include "Commands.h"
#include "EventRecorder.h"
#include "EventRing.h"
#include "RecordWriter.h"
#include "ThreadCom.h"
#include "Version.h"
#include "WallClock.h"

namespace trelk::cli {

namespace {

// The command takes each event out of the ring as soon as it is in: a few
// slots are plenty (a line brings at most eight edges).
constexpr size_t kRecordRingSlots = 64;

// Where the record goes: standard output or a file, flushed after each
// write, so that a record cut short keeps all it had.
class RecordSink {
 public:
  bool Open(const std::string& path) {
    if (path.empty()) return true;
    File = std::fopen(path.c_str(), "wb");
    return File != nullptr;
  }
  ~RecordSink() {
    if (File != nullptr) std::fclose(File);
  }
  bool Put(const std::string& text) {
    if (File == nullptr) return Emit(text);
    if (text.empty()) return true;
    const bool written = std::fwrite(text.data(), 1, text.size(), File) == text.size();
    return std::fflush(File) == 0 && written;
  }

 private:
  FILE* File = nullptr;
};

}  // namespace

int RunRecord(const CliOptions& options, Waker& waker) {
  const PortTarget target = OutputTarget(options);
  const std::string label = TargetLabel(target);
  RecordSink sink;
  if (!sink.Open(options.OutputPath)) {
    std::fprintf(stderr, "trelk-io: cannot write %s: %s\n", options.OutputPath.c_str(),
                 std::strerror(errno));
    return kExitUsage;
  }
  UnitPort port(waker);
  if (!port.Open(target)) return ReportPortFailure(options, label, port.Failure());

  EventRing ring(kRecordRingSlots);
  EventRecorder recorder(ring);
  RecordWriter writer(options.Format, options.Times, {label}, StampNow(),
                      std::string("trelk-io ") + kVersion, WallClockAt);
  if (!sink.Put(writer.Header())) return kExitDone;
  recorder.Opened();

  uint64_t next = 0;
  // Writes what the recorder added; false once the record is to end (its
  // count reached, or the output closed).
  const auto drain = [&] {
    std::vector<Event> events;
    uint64_t missed = 0;
    next = ring.CopySince(next, events, kRecordRingSlots, missed);
    for (const Event& e : events) {
      if (!sink.Put(writer.Write(0, e))) return false;
      if (options.Count > 0 && writer.Edges() >= options.Count) return false;
    }
    return true;
  };

  constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
  const int64_t start = SteadyClock().NowMs();
  const int64_t endAt = options.DurationMs > 0 ? start + options.DurationMs : kNever;
  int64_t lastValid = start;  // silence counts from the open, as in the window
  bool down = false;
  int exitCode = kExitDone;
  for (bool going = true; going;) {
    const int64_t downAt = down ? kNever : lastValid + kSilenceLimitMs;
    BitLine bits;
    switch (port.NextLine(std::min(endAt, downAt), bits)) {
      case UnitPort::Next::Line:
        lastValid = SteadyClock().NowMs();
        down = false;
        recorder.Line(bits, StampNow());
        break;
      case UnitPort::Next::Timeout: {
        const int64_t now = SteadyClock().NowMs();
        if (now >= endAt) going = false;
        if (!down && now >= lastValid + kSilenceLimitMs) {
          down = true;
          recorder.Silent(StampNow());
        }
        break;
      }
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
  sink.Put(writer.Finish(StampNow()));
  return exitCode;
}

}  // namespace trelk::cli
