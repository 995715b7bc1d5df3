/*
 * Starts the real watch command on a private device directory and measures it from outside in two
 * ways. The CPU run lets a simulated unit send by itself and writes watch's output to a file. The
 * latency run writes each input line to the pseudo-terminal itself and times it until the printed
 * line comes back through a pipe. Both wait for watch's first line before they measure, and report
 * trouble in Error. WatchRows runs the pair once per planned run and gathers five rows.
 */
#include "WatchBench.h"

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "LineGatherer.h"
#include "Proc.h"
#include "Child.h"
#include "TempDir.h"
#include "SimUnit.h"
#include "PtyPair.h"
#include "Stats.h"
#include "Targets.h"

namespace trelk::bench {

namespace {

constexpr int kComNo = 1;
constexpr char kDeviceDirVar[] = "TRELK_DEVICE_DIR";
constexpr char kInputs[] = "10100101";
constexpr char kLineEnd[] = "\r\n";
constexpr char kInputsEvent[] = " inputs ";
constexpr int kFirstWaitMs = 5000;    // for watch to open the port and print the first line
constexpr int kSettleMs = 1500;       // from the start until the CPU window opens
constexpr int kPrimeEveryMs = 100;    // the unit's line until watch has printed its first
constexpr int kPrintWaitMs = 1000;    // for a change to be printed
// Counted as negative indexes in the latency loop.
constexpr int kWarmUp = 10;           // changes made first and not kept
// Pauses between changes: well inside the link's 1000 ms silence limit.
constexpr int kMinGapMs = 5;
constexpr int kMaxGapMs = 50;
constexpr int kLookEveryMs = 10;
constexpr size_t kReadChunk = 512;

std::vector<std::string> WatchArgs(const std::string& program) {
  return {program, "--port", std::to_string(kComNo), "watch"};
}

// Lines from the read end of a pipe, each as soon as its LF is there.
class PipeLines {
 public:
  explicit PipeLines(int fd) : Fd(fd) {}
  // The next whole line (without LF); false when none came within timeoutMs.
  bool Next(int timeoutMs, std::string& line) {
    const SteadyTime end = Now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // The buffer is searched before the clock is checked, so a line already read is returned
      // even when the time is up. Bytes after the LF stay for the next call: reading "a\nb\n" at
      // once serves two calls.
      const size_t lf = Buffer.find('\n');
      if (lf != std::string::npos) {
        line = Buffer.substr(0, lf);
        Buffer.erase(0, lf + 1);
        return true;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Now()).count();
      if (left <= 0) return false;
      pollfd p{Fd, POLLIN, 0};
      // A time-out or an interrupted poll goes round again, and the deadline test above decides
      // whether to give up.
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[kReadChunk];
      const ssize_t n = read(Fd, buf, sizeof buf);
      if (n == 0) return false;  // watch ended
      if (n > 0) Buffer.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int Fd;
  std::string Buffer;
};

// Bit 0 comes first, the reverse of usual binary notation: 6 gives 011 and then zeros.
std::string Bits(int value) {
  std::string bits(kBitCount, '0');
  for (int b = 0; b < kBitCount; ++b) bits[b] = (value >> b) & 1 ? '1' : '0';
  return bits;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size test must come first, since the subtraction would wrap around for a text shorter than
  // tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

WatchCpu MeasureWatchCpu(const std::string& program, int windowSeconds) {
  WatchCpu figures;
  test::TempDir dir;
  sim::SimUnit unit;
  // Set before Start, so that the first line watch sees already carries the pattern looked for
  // below.
  unit.SetInputs(kInputs);
  if (!dir.Ok() || !unit.Start(dir.path(), kComNo)) {
    figures.Error = "the simulated unit did not start";
    return figures;
  }
  const std::string output = dir.path() + "/watch.txt";
  test::Child watch;
  const SteadyTime started = Now();
  if (!watch.Start(WatchArgs(program), {{kDeviceDirVar, dir.path()}}, output)) {
    figures.Error = "cannot start " + program;
    return figures;
  }
  // Watch prints its first line once the port is open and a line came.
  const SteadyTime end = Now() + std::chrono::milliseconds(kFirstWaitMs);
  std::string first;
  // The file is opened afresh on each look, as watch fills it meanwhile. An early end of watch
  // stops the wait at once.
  while (first.empty() && Now() < end && watch.Running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kLookEveryMs));
    std::ifstream in(output);
    std::getline(in, first);
  }
  // Covers a time-out and an early exit as well, as first is then still empty.
  if (first.find(kInputs) == std::string::npos) {
    figures.Error = "watch printed no first line: \"" + first + "\"";
    return figures;
  }
  // Counted from the start of watch, not from its first line, to keep start-up work out of the
  // window. If the first line took longer than 1500 ms, this returns at once.
  std::this_thread::sleep_until(started + std::chrono::milliseconds(kSettleMs));
  CpuWindow cpu;
  // A process that has died or never got the port would use almost no CPU and pass for a good
  // result.
  if (!watch.Running() || !HoldsPts(watch.Pid()) || !cpu.Begin(watch.Pid())) {
    figures.Error = "watch is not running with the port open";
    return figures;
  }
  std::this_thread::sleep_for(std::chrono::seconds(windowSeconds));
  if (!watch.Running() || !cpu.End(watch.Pid(), figures.CpuPercent, figures.CpuPercentPrecise)) {
    figures.Error = "watch ended during the window";
  }
  watch.Kill(SIGTERM);
  // Watch may only listen. This covers the whole run, not just the window, and replaces an error
  // set before.
  if (!unit.Received().empty()) figures.Error = "watch sent bytes to the unit";
  return figures;
}

WatchLatency MeasureWatchLatency(const std::string& program, int changes, unsigned seed) {
  WatchLatency run;
  test::TempDir dir;
  test::PtyPair unit;
  if (!dir.Ok() || !unit.Open() || !unit.Publish(dir.path(), "COM" + std::to_string(kComNo))) {
    run.Error = "cannot make the pseudo-terminal";
    return run;
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    run.Error = "cannot make a pipe";
    return run;
  }
  test::ChildStreams streams;
  streams.Out = dir.path() + "/errors.txt";  // standard error alone: the lines go to the pipe
  streams.OutFd = out[1];
  test::Child watch;
  const bool started = watch.Start(WatchArgs(program), {{kDeviceDirVar, dir.path()}}, streams);
  // Our copy of the write end has to go, or the read end would never report end of file after
  // watch exits.
  close(out[1]);
  PipeLines printed(out[0]);
  std::string line;
  if (!started) {
    run.Error = "cannot start " + program;
  } else {
    // Until watch has the port open and has printed the first line.
    int shown = 1;
    const SteadyTime end = Now() + std::chrono::milliseconds(kFirstWaitMs);
    bool first = false;
    while (!first && Now() < end) {
      // Repeated because lines sent before watch listens may go unseen. It is the same pattern
      // each time, so the inputs have not changed when timing begins.
      unit.Send(Bits(shown) + kLineEnd);
      first = printed.Next(kPrimeEveryMs, line);
    }
    if (!first) run.Error = "watch printed no first line";
    // A given seed replays the same pauses and patterns.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> gap(kMinGapMs, kMaxGapMs);
    std::uniform_int_distribution<int> pattern(0, (1 << kBitCount) - 1);
    // With 200 changes the loop runs 210 times, from -10 to 199, and keeps those from 0 on. It is
    // skipped altogether when the first line never came.
    for (int i = -kWarmUp; i < changes && run.Error.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(gap(rng)));
      int next = shown;
      while (next == shown) next = pattern(rng);
      const std::string bits = Bits(next);
      // Taken before the write, so the sample holds the unit's write, watch's work and the wake-up
      // of this reader.
      const SteadyTime start = Now();
      if (!unit.Send(bits + kLineEnd)) {
        run.Error = "the unit could not write";
        break;
      }
      if (!printed.Next(kPrintWaitMs, line)) {
        run.Error = "change " + std::to_string(i) + " was not printed within " +
                    std::to_string(kPrintWaitMs) + " ms";
        break;
      }
      // The clock stops before the line is checked, which keeps the comparison out of the sample.
      const double ms = MillisBetween(start, Now());
      // Catches a late or foreign line that would otherwise be timed as the answer to this change,
      // and shift the ones after it.
      if (line.find(kInputsEvent) == std::string::npos || !EndsWith(line, bits)) {
        run.Error = "change " + std::to_string(i) + " printed as \"" + line + "\", not " + bits;
        break;
      }
      shown = next;
      if (i >= 0) run.Ms.push_back(ms);
    }
  }
  watch.Kill(SIGTERM);
  // Closed only after the kill: without a reader, watch's next print would raise SIGPIPE.
  close(out[0]);
  return run;
}

Rows WatchRows(const Plan& plan, const std::string& program, int windowSeconds,
               int changes) {
  Row cpu("CPU, trelk-io watch, unit sending every 200 ms (stat)", "%");
  cpu.Target = kCpuPercent;
  Row fine("CPU, trelk-io watch, unit sending every 200 ms (schedstat)", "%");
  fine.Target = kCpuPercent;
  const std::string name = "Input line written by the unit → trelk-io watch prints it";
  Row median(name + ", median", "ms");
  // Shown for information; p99 and max are the ones held to the limit.
  median.HasTarget = false;
  Row p99(name + ", p99", "ms");
  p99.Target = kWatchPrintMs;
  Row worst(name + ", max", "ms");
  worst.Target = kWatchPrintMs;
  for (int r = 0; r < plan.Runs; ++r) {
    double load = LoadAverage();
    const WatchCpu usage = MeasureWatchCpu(program, windowSeconds);
    if (!usage.Error.empty()) {
      // One failed run makes both CPU rows invalid for good, even if other runs gave figures.
      cpu.Valid = fine.Valid = false;
      cpu.Note = usage.Error;
      std::fprintf(stderr, "  run %d, CPU: %s\n", r + 1, usage.Error.c_str());
    } else {
      cpu.Runs.push_back(usage.CpuPercent);
      fine.Runs.push_back(usage.CpuPercentPrecise);
      std::fprintf(stderr, "  run %d: watch CPU %.3f %% (schedstat %.3f %%) (load %.2f)\n", r + 1,
                   usage.CpuPercent, usage.CpuPercentPrecise, load);
    }
    // Read again, as the CPU run before it took seconds and the load printed should belong to the
    // latency run.
    load = LoadAverage();
    const WatchLatency latency =
        MeasureWatchLatency(program, changes, plan.Seed + static_cast<unsigned>(r));
    if (!latency.Error.empty()) {
      // As with the CPU, one failure spoils the three latency rows, but later runs still go ahead.
      median.Valid = p99.Valid = worst.Valid = false;
      p99.Note = latency.Error;
      std::fprintf(stderr, "  run %d, latency: %s\n", r + 1, latency.Error.c_str());
      continue;
    }
    // With 200 samples p99 is the 198th in order, so the two slowest show only in max.
    const Summary s = Summarize(latency.Ms);
    median.Runs.push_back(s.Median);
    p99.Runs.push_back(s.P99);
    worst.Runs.push_back(s.Max);
    std::fprintf(stderr, "  run %d: n=%zu changes printed after median %.2f ms, p99 %.2f ms, "
                 "max %.2f ms (load %.2f)\n",
                 r + 1, s.Count, s.Median, s.P99, s.Max, load);
  }
  // This is the order of the rows in the table.
  return {cpu, fine, median, p99, worst};
}

}  // namespace trelk::bench
