// _trelk: the link to the unit for Python. Thin: every call maps one
// UnitLink call, the waits run without the interpreter's lock, and a
// signal's byte on the module's wake-up pipe (Python's signal.set_wakeup_fd,
// armed by the trelk package around a wait on the main thread) ends a wait
// once the signal's handler has raised. Results come back as values; the
// package (trelk/__init__.py) turns the failed ones into exceptions.

#include <fcntl.h>
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "DeviceDirVar.h"
#include "Event.h"
#include "FailureText.h"
#include "Options.h"
#include "Pattern.h"
#include "PortNaming.h"
#include "SelftestPlan.h"
#include "SelftestReport.h"
#include "UnitLink.h"
#include "Version.h"
#ifdef TRELK_PY_LINE
#include "ResultLine.h"
#endif

namespace py = pybind11;
using namespace trelk;
using trelk::unit::LineNow;
using trelk::unit::RunEnd;
using trelk::unit::UnitLink;
using trelk::unit::Verdict;
using trelk::unit::WaitEnd;

namespace {

// The wake-up pipe: its write end is handed to signal.set_wakeup_fd, its
// read end watched by the waits of the main thread. Made once per process.
int gSignalRead = -1;
// Both ends stay at -1 until MakeSignalPipe succeeds during import; neither is closed by this
// module.
int gSignalWrite = -1;

// Non-blocking because Python's signal handler writes to this pipe: a full pipe must refuse the
// byte, not stall the process. Close-on-exec keeps both ends out of programs the script starts.
// The globals are set only on success, so a failed call leaves them at -1.
bool MakeSignalPipe() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  gSignalRead = fds[0];
  gSignalWrite = fds[1];
  return true;
}

// Runs with the interpreter's lock released: true once Python's handler
// raised (the error stays set for the caller to throw).
bool SignalRaised() {
  // A wait calls this from C++ after it gave the lock away, and PyErr_CheckSignals runs Python
  // code, so the lock is taken for just this check. A handler that returns normally gives 0 and
  // the wait goes on; only one that raises ends it.
  py::gil_scoped_acquire gil;
  return PyErr_CheckSignals() != 0;
}

// The bits are already characters, so this is a plain copy in the same order, first channel first.
std::string Text(const BitLine& bits) { return std::string(bits.begin(), bits.end()); }

// Starts from all off, so a short text leaves the rest off and a long one is cut: "101" would give
// 1, 0, 1 and then off. SetOutputs and BaseOf check the text with IsBitText first, so neither case
// reaches here from them.
BitLine Bits(const std::string& text) {
  BitLine bits;
  bits.fill(kBitOff);
  for (size_t i = 0; i < bits.size() && i < text.size(); ++i) bits[i] = text[i];
  return bits;
}

// The length is checked before the characters, so an empty text fails at once. anyAllowed admits
// the "any" mark for patterns to wait for; outputs must be definite, so "1x000000" passes as a
// pattern but not as outputs or as a base.
bool IsBitText(const std::string& text, bool anyAllowed) {
  if (text.size() != static_cast<size_t>(kBitCount)) return false;
  for (char c : text) {
    if (c != kBitOn && c != kBitOff && !(anyAllowed && c == cli::kAnyInput)) return false;
  }
  return true;
}

// These words are what Python code compares against, and WaitInputsWith itself tests for "error",
// so changing one here means changing its readers too. With no default label, a compiler can warn
// when a new WaitEnd has no word.
const char* EndKeyword(WaitEnd end) {
  switch (end) {
    case WaitEnd::Met:
      return "met";
    case WaitEnd::TimedOut:
      return "timeout";
    case WaitEnd::Signal:
      return "signal";
    case WaitEnd::Failed:
      return "failed";
    case WaitEnd::Busy:
      return "busy";
    case WaitEnd::Error:
      return "error";
  }
  return "error";
}

// Same scheme for calls that run something instead of waiting for a condition. Shared endings such
// as "signal", "failed" and "busy" keep the spelling used for WaitEnd.
const char* EndKeyword(RunEnd end) {
  switch (end) {
    case RunEnd::Done:
      return "done";
    case RunEnd::Signal:
      return "signal";
    case RunEnd::Failed:
      return "failed";
    case RunEnd::NoLine:
      return "noline";
    case RunEnd::Busy:
      return "busy";
  }
  return "failed";
}

// The descriptor a main thread's wait watches. A signal that came before
// Python's wake-up pointed at it left no byte there: its handler runs now,
// before the wait, instead of after it.
int SignalFd(bool interruptible) {
  // Must be called while the interpreter's lock is still held, since it may run handlers and
  // throw. Without interruptible the wait gets -1, no descriptor to watch.
  if (!interruptible) return -1;
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  return gSignalRead;
}

// A signal that raised ends the call with its exception (KeyboardInterrupt).
void ThrowIfSignalled(bool signalled) {
  // Needs the lock back, because it reads Python's error state. A wait that ended on a signal with
  // no error set does not throw here, and the caller returns "signal" as a plain value.
  if (signalled && PyErr_Occurred() != nullptr) throw py::error_already_set();
}

// The waiting methods share one order: check arguments and call SignalFd with the lock, release it
// in an inner block around the UnitLink call, then raise or build the result once the block has
// given it back. Touching a Python object inside such a block would be a race, unless the lock is
// taken again first, as SignalRaised and the judge in WaitInputsWith do.
class Link {
 public:
  Link(int port, const std::string& device)
      : Unit(std::make_shared<UnitLink>(trelk::unit::Target{port, device})) {}

  std::string Label() const { return Unit->Label(); }
  std::string Device() const { return Unit->Device(); }
  bool Closed() const { return Unit->Closed(); }

  // The snapshot is a C++ value made without the lock; pybind11 turns it into a Python object
  // after the return, when the lock is held again.
  LineNow Now() {
    py::gil_scoped_release nogil;
    return Unit->Now();
  }

  // All three parts come from one copy of the failure, so keyword, text and device describe the
  // same attempt.
  std::tuple<std::string, std::string, std::string> Failure() const {
    const OpenFailure failure = Unit->Failure();
    return {CauseKeyword(failure.Cause), DescribeFailure(failure), failure.Device};
  }

  // The text is already a C++ string here, so converting it after the release touches nothing of
  // Python's.
  bool SetOutputs(const std::string& bits) {
    if (!IsBitText(bits, false)) throw py::value_error("outputs: eight of 0 and 1");
    py::gil_scoped_release nogil;
    return Unit->SetOutputs(Bits(bits));
  }

  std::string WaitOpen(double waitSeconds, bool interruptible) {
    RunEnd end;
    const int signalFd = SignalFd(interruptible);
    {
      py::gil_scoped_release nogil;
      // Unit->WaitOpen takes a length of time where Unit->Wait takes a deadline, so the current
      // time is subtracted again: 2.5 seconds becomes about 2,500,000 µs. It is worked out after
      // SignalFd, so a handler that ran there does not use up the wait.
      end = Unit->WaitOpen(trelk::unit::DeadlineAfterUs(waitSeconds) - MonoNowUs(),
                           signalFd, SignalRaised);
    }
    ThrowIfSignalled(end == RunEnd::Signal);
    return EndKeyword(end);
  }

  // Until the inputs match a pattern of 0, 1 and x (any).
  std::pair<std::string, LineNow> WaitInputs(const std::string& pattern, double timeout,
                                             bool interruptible) {
    if (!IsBitText(pattern, true)) throw py::value_error("inputs: eight of 0, 1 and x");
    // Runs without the interpreter's lock, so it may use C++ values only. Inputs not yet known
    // never match, not even a pattern of eight x. Capturing by reference is fine because Wait
    // returns before pattern goes away.
    const trelk::unit::Check check = [&](const LineNow& line) {
      return line.InputsKnown && cli::InputsMatch(pattern, Text(line.Inputs)) ? Verdict::Yes
                                                                              : Verdict::No;
    };
    return Wait(check, timeout, trelk::unit::FailOn::AnyDown, interruptible);
  }

  // Until a callable says true of the inputs (called with the lock held).
  std::pair<std::string, LineNow> WaitInputsWith(const py::function& judge, double timeout,
                                                 bool interruptible) {
    // The lock is taken only once there are inputs to show, and just for the call. Any truth value
    // will do as an answer. An exception from the judge, or from turning its answer into a bool,
    // must not travel through UnitLink's wait, so it is parked in Python's error state and
    // reported as Verdict::Error. That state belongs to the thread, so the check has to run on the
    // calling one.
    const trelk::unit::Check check = [&](const LineNow& line) {
      if (!line.InputsKnown) return Verdict::No;
      py::gil_scoped_acquire gil;
      try {
        return py::bool_(judge(Text(line.Inputs))) ? Verdict::Yes : Verdict::No;
      } catch (py::error_already_set& error) {
        error.restore();  // raised again by the caller, with its traceback
        return Verdict::Error;
      }
    };
    auto result = Wait(check, timeout, trelk::unit::FailOn::AnyDown, interruptible);
    // The judge's exception is still set at this point, and throwing now hands it on instead of a
    // result.
    if (result.first == "error") throw py::error_already_set();
    return result;
  }

  // Until the line's state is `state` ("normal", "down", "failed").
  std::pair<std::string, LineNow> WaitState(const std::string& state, double timeout,
                                            bool interruptible) {
    // Compared with StateKeyword's own words, so the spelling accepted here is the one
    // LineNow.state returns.
    LineState wanted;
    if (state == StateKeyword(LineState::Normal)) {
      wanted = LineState::Normal;
    } else if (state == StateKeyword(LineState::Down)) {
      wanted = LineState::Down;
    } else if (state == StateKeyword(LineState::Failed)) {
      wanted = LineState::Failed;
    } else {
      throw py::value_error("state: normal, down or failed");
    }
    // A state counts only once the line has stated one; until then the State field is ignored,
    // even if it happens to equal the wanted one.
    const trelk::unit::Check check = [wanted](const LineNow& line) {
      return line.Stated && line.State == wanted ? Verdict::Yes : Verdict::No;
    };
    // FailOn::Nothing because "down" and "failed" are themselves states to wait for; the rule the
    // input waits use would end the wait as a failure instead.
    return Wait(check, timeout, trelk::unit::FailOn::Nothing, interruptible);
  }

  // Python counts channels from 1 and the plans from 0, so channel 3 is passed on as 2. The range
  // check comes first and keeps the result within 0 to 7. An empty base means the present outputs,
  // see BaseOf.
  std::string Pulse(int channel, int64_t ms, const std::string& base, bool interruptible) {
    CheckChannel(channel);
    CheckMs(ms, 1);
    return Run(cli::PulsePlan(BaseOf(base), channel - 1, ms), interruptible);
  }

  // A count of 0 is valid and means blinking until something stops it, so only negative counts are
  // refused. The shortest period has its own limit, higher up the call than the 1 ms of a pulse.
  std::string Blink(int channel, int64_t periodMs, int64_t count, const std::string& base,
                    bool interruptible) {
    CheckChannel(channel);
    CheckMs(periodMs, cli::kMinBlinkPeriodMs);
    if (count < 0) throw py::value_error("count: 0 (until stopped) or more");
    return Run(cli::BlinkPlan(BaseOf(base), channel - 1, periodMs, count), interruptible);
  }

  // The text is parsed in full before anything runs, so a mistake in its last line raises the
  // parser's message with no output changed.
  std::string Pattern(const std::string& text, const std::string& base, bool interruptible) {
    cli::PatternPlan plan;
    std::string message;
    if (!cli::ParsePatternFile(text, BaseOf(base), plan, message)) throw py::value_error(message);
    return Run(plan, interruptible);
  }

  // Each pair is compared with those already accepted: (1, 2), (2, 1) is fine, while (1, 1), (1,
  // 2) stops at the second because output 1 is taken. That also limits the list to eight pairs.
  // Channels stay counted from 1 here, unlike in Pulse and Blink.
  std::pair<std::string, std::vector<trelk::unit::PairResult>> Selftest(
      const std::vector<std::pair<int, int>>& pairs, int settleMs, bool interruptible) {
    std::vector<cli::ChannelPair> checked;
    for (const auto& [out, in] : pairs) {
      CheckChannel(out);
      CheckChannel(in);
      for (const cli::ChannelPair& seen : checked) {
        if (seen.Output == out || seen.Input == in) {
          throw py::value_error("pairs: each output and each input once");
        }
      }
      checked.push_back({out, in});
    }
    if (checked.empty()) throw py::value_error("pairs: at least one");
    if (settleMs < 1) throw py::value_error("settle: at least 1 ms");
    std::vector<trelk::unit::PairResult> rows;
    RunEnd end;
    const int signalFd = SignalFd(interruptible);
    {
      py::gil_scoped_release nogil;
      end = Unit->Selftest(checked, settleMs, signalFd, SignalRaised,
                           rows);
    }
    ThrowIfSignalled(end == RunEnd::Signal);
    // The rows go back with whatever keyword the run ended on, so the caller must look at the
    // keyword before taking them as a full test.
    return {EndKeyword(end), rows};
  }

  // From event number `from`: (next, missed, events), at most a batch.
  std::tuple<uint64_t, uint64_t, py::list> Events(uint64_t from) const {
    // The events are first copied into C++ storage without the lock; the Python list can only be
    // built after the block has taken it back. To read on, the caller passes the returned next as
    // from.
    std::vector<Event> got;
    uint64_t missed = 0;
    uint64_t next;
    {
      py::gil_scoped_release nogil;
      next = Unit->Events(from, got, kEventReadBatch, missed);
    }
    py::list out;
    for (const Event& e : got) {
      // Stored channels count from 0, so a stored 0 is shown as 1. The order of the tuple is what
      // Python unpacks, so a new field changes every reader.
      out.append(py::make_tuple(KindKeyword(e.Kind), int{e.Channel} + 1, e.Level,
                                SourceKeyword(e.Source), StateKeyword(e.State),
                                ReasonKeyword(e), Text(e.Bits), e.Time.MonoUs, e.Time.WallUs));
    }
    return {next, missed, out};
  }

  // Worked out anew on each call from the link's current label and device. The keys are part of
  // the Python interface.
  py::dict Identity() const {
    const cli::UnitIdentity id = cli::IdentifyUnit(Unit->Label(), Unit->Device());
    py::dict d;
    d["port"] = id.Port;
    d["device"] = id.Device;
    d["kind"] = id.Kind;
    d["vendor_id"] = id.VendorId;
    d["product_id"] = id.ProductId;
    d["serial"] = id.Serial;
    d["manufacturer"] = id.Manufacturer;
    d["product"] = id.Product;
    return d;
  }

  // The record from fromUs on as "csv" or "vcd" text.
  std::string Record(const std::string& format, int64_t fromUs) const {
    // jsonl and text are accepted as well. The match is exact, so "CSV" is a ValueError, raised
    // before the record is touched.
    RecordFormat chosen;
    if (format == "csv") {
      chosen = RecordFormat::Csv;
    } else if (format == "vcd") {
      chosen = RecordFormat::Vcd;
    } else if (format == "jsonl") {
      chosen = RecordFormat::Jsonl;
    } else if (format == "text") {
      chosen = RecordFormat::Text;
    } else {
      throw py::value_error("format: csv, vcd, jsonl or text");
    }
    py::gil_scoped_release nogil;
    // The whole span is built as one string in memory. The last argument names this module and its
    // version as the writer.
    return Unit->RecordSpan(chosen, fromUs, std::string("trelk (Python) ") + kVersion);
  }

  // With the lock free, a wait on another thread can still take it for its judge or its signal
  // check while this call runs.
  void Close() {
    py::gil_scoped_release nogil;
    Unit->Close();
  }

 private:
  static void CheckChannel(int channel) {
    if (channel < 1 || channel > kBitCount) throw py::value_error("channel: 1 to 8");
  }
  // The lower limit is the caller's and appears in the message: CheckMs(0, 1) raises "time: 1 ms
  // to a day". Both limits are themselves allowed.
  static void CheckMs(int64_t ms, int64_t least) {
    if (ms < least || ms > cli::kMaxPatternMs) {
      throw py::value_error("time: " + std::to_string(least) + " ms to a day");
    }
  }
  // The empty case has to come first, since IsBitText would refuse it for its length. The outputs
  // are read once, when the plan is made; later changes do not alter the plan's base.
  BitLine BaseOf(const std::string& base) {
    if (base.empty()) return Unit->Now().Outputs;
    if (!IsBitText(base, false)) throw py::value_error("base: eight of 0 and 1");
    return Bits(base);
  }

  // The common end of Pulse, Blink and Pattern, called after their arguments have been checked. It
  // blocks until the plan ends.
  std::string Run(const cli::PatternPlan& plan, bool interruptible) {
    RunEnd end;
    const int signalFd = SignalFd(interruptible);
    {
      py::gil_scoped_release nogil;
      end = Unit->RunPlan(plan, signalFd, SignalRaised);
    }
    ThrowIfSignalled(end == RunEnd::Signal);
    return EndKeyword(end);
  }

  // The timeout becomes a fixed deadline once, so checks that say no do not extend it. The
  // snapshot is returned with every keyword, a timeout included, unless a signal's exception is
  // thrown instead.
  std::pair<std::string, LineNow> Wait(const trelk::unit::Check& check, double timeout,
                                       trelk::unit::FailOn failOn, bool interruptible) {
    LineNow at;
    WaitEnd end;
    const int signalFd = SignalFd(interruptible);
    {
      py::gil_scoped_release nogil;
      end = Unit->Wait(check, trelk::unit::DeadlineAfterUs(timeout), failOn,
                       signalFd, SignalRaised, at);
    }
    ThrowIfSignalled(end == WaitEnd::Signal);
    return {EndKeyword(end), at};
  }

  std::shared_ptr<UnitLink> Unit;
};

#ifdef TRELK_PY_LINE
// The results of a session on the line of benches.
class Results {
 public:
  // A line that cannot start raises ValueError with the reason, so Python never holds a Results
  // whose start failed.
  Results(const std::string& broker, const std::string& bench, const std::string& ca,
          const std::string& credentials) {
    std::string why;
    if (!Line.Start({broker, bench, ca, credentials}, why)) throw py::value_error(why);
  }
  std::string Bench() const { return Line.Bench(); }
  bool Publish(const std::string& unit, const std::string& payload) {
    py::gil_scoped_release nogil;
    return Line.Publish(unit, payload);
  }
  // May block for the whole timeout, so other Python threads get the lock meanwhile.
  bool Flush(int timeoutMs) {
    py::gil_scoped_release nogil;
    return Line.Flush(timeoutMs);
  }
  void Stop() {
    py::gil_scoped_release nogil;
    Line.Stop();
  }

 private:
  trelk::unit::ResultLine Line;
};
#endif

}  // namespace

PYBIND11_MODULE(_trelk, m) {
  m.doc() = "The unit's link, for the trelk package (use trelk.Unit).";
  // Comes first, so a process without the pipe fails at import instead of having waits that a
  // signal cannot end.
  if (!MakeSignalPipe()) throw py::import_error("trelk: no pipe for signals");
  // As trelk-check and trelk-io: a directory of COM<n> aliases in place of
  // /dev, read once, before any unit is opened.
  if (const char* dir = std::getenv(kDeviceDirVar); dir != nullptr && dir[0] != '\0') {
    SetSerialDeviceDir(dir);
  }
  m.attr("version") = kVersion;
  m.attr("SILENCE_LIMIT_MS") = kSilenceLimitMs;
  m.attr("DEFAULT_SETTLE_MS") = cli::kDefaultSettleMs;
  // Only the write end is given out; the read end stays with SignalFd.
  m.def("signal_fd", [] { return gSignalWrite; },
        "The descriptor for signal.set_wakeup_fd that ends the main thread's waits.");
  m.def("mono_us", &MonoNowUs, "Now on the record's steady clock (time.monotonic's), in µs.");

  py::class_<EventTime>(m, "EventTime")
      .def_readonly("mono_us", &EventTime::MonoUs)
      .def_readonly("wall_us", &EventTime::WallUs);

  // A read-only snapshot: it does not follow the unit, so fresh values need another now(). State
  // and cause are given as words and the bits as text, converted at each read.
  py::class_<LineNow>(m, "LineNow")
      .def_property_readonly("state", [](const LineNow& l) { return StateKeyword(l.State); })
      .def_property_readonly("cause",
                             [](const LineNow& l) { return std::string(CauseKeyword(l.Cause)); })
      .def_readonly("stated", &LineNow::Stated)
      .def_readonly("opened", &LineNow::Opened)
      .def_readonly("inputs_known", &LineNow::InputsKnown)
      .def_property_readonly("inputs", [](const LineNow& l) { return Text(l.Inputs); })
      .def_property_readonly("outputs", [](const LineNow& l) { return Text(l.Outputs); })
      .def_readonly("inputs_at", &LineNow::InputsAt)
      .def_readonly("state_at", &LineNow::StateAt)
      .def_readonly("outputs_at", &LineNow::OutputsAt);

  // Registered so that the rows of Selftest can be converted when its result is returned.
  py::class_<trelk::unit::PairResult>(m, "PairResult")
      .def_readonly("output", &trelk::unit::PairResult::Output)
      .def_readonly("input", &trelk::unit::PairResult::Input)
      .def_readonly("expected", &trelk::unit::PairResult::Expected)
      .def_readonly("seen", &trelk::unit::PairResult::Seen)
      .def_readonly("off_seen", &trelk::unit::PairResult::OffSeen)
      .def_readonly("passed", &trelk::unit::PairResult::Pass)
      .def_readonly("response_us", &trelk::unit::PairResult::ResponseUs)
      .def_readonly("note", &trelk::unit::PairResult::Note);

  // Only the constructor's arguments have names. The methods take theirs by position and have no
  // defaults, so a caller passes each one, interruptible included.
  py::class_<Link>(m, "Link")
      .def(py::init<int, const std::string&>(), py::arg("port"), py::arg("device"))
      .def_property_readonly("label", &Link::Label)
      .def_property_readonly("closed", &Link::Closed)
      .def("device", &Link::Device)
      .def("now", &Link::Now)
      .def("failure", &Link::Failure)
      .def("set_outputs", &Link::SetOutputs)
      .def("wait_open", &Link::WaitOpen)
      .def("wait_inputs", &Link::WaitInputs)
      .def("wait_inputs_with", &Link::WaitInputsWith)
      .def("wait_state", &Link::WaitState)
      .def("pulse", &Link::Pulse)
      .def("blink", &Link::Blink)
      .def("pattern", &Link::Pattern)
      .def("selftest", &Link::Selftest)
      .def("events", &Link::Events)
      .def("identity", &Link::Identity)
      .def("record", &Link::Record)
      .def("close", &Link::Close);

#ifdef TRELK_PY_LINE
  py::class_<Results>(m, "Results")
      .def(py::init<const std::string&, const std::string&, const std::string&,
                    const std::string&>(),
           py::arg("broker"), py::arg("bench"), py::arg("ca"), py::arg("credentials"))
      .def_property_readonly("bench", &Results::Bench)
      .def("publish", &Results::Publish)
      .def("flush", &Results::Flush)
      .def("stop", &Results::Stop);
#endif
}
