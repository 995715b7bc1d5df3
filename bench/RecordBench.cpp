#include "RecordBench.h"

#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "EventRing.h"
#include "Child.h"
#include "Proc.h"
#include "TempDir.h"
#include "SimUnit.h"
#include "LinkBench.h"
#include "Stats.h"
#include "Targets.h"

namespace trelk::bench {

namespace {
constexpr int kComNo = 1;
constexpr int kUnitPeriodMs = 100;  // the unit talks while the pattern runs
constexpr int kMinStepMs = 15;      // a little more than one line time
constexpr int kMaxStepMs = 120;
constexpr int kRunWaitMs = 60'000;
constexpr double kMb = 1024.0 * 1024.0;
constexpr double kShownAtLeast = 0.9;  // of the ring's size, once it is full

// The ring is anonymous memory, so only that is counted: in a fresh
// process the first run of the ring's code faults in pages of the program
// and libc as well (64 kB at a time, with fault-around), which are not the
// record's.
double ResidentMb() { return static_cast<double>(StatusKb(getpid(), "RssAnon")) * 1024.0 / kMb; }
}  // namespace

namespace {
// In this process as it stands.
RingMemory MeasureFullRingHere() {
  RingMemory m;
  // A fixed threshold for mapping blocks of their own gives the ring fresh
  // pages, as the tool's single link gets at its start.
  constexpr int kMmapThreshold = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  const double before = ResidentMb();
  {
    EventRing ring(kEventRingCapacity);
    m.EmptyMb = ResidentMb() - before;
    Event e;
    for (size_t i = 0; i < 2 * ring.Capacity(); ++i) {
      e.Time.MonoUs = static_cast<int64_t>(i);
      ring.Add(e);
    }
    m.FullMb = ResidentMb() - before;
    m.StatedMb = static_cast<double>(ring.MemoryBytes()) / kMb;
    if (ring.Dropped() != ring.Capacity()) m.Error = "the ring did not drop its oldest events";
  }
  return m;
}
}  // namespace

RingMemory MeasureFullRing() {
  // In a fresh process of its own (this program again, with
  // kRingChildArgument): earlier parts of this one (windows made in it,
  // links with rings of their own) left freed blocks in the heap that a
  // ring of this size was served from, pages already resident, so it showed
  // nothing at all. A fork would share that heap; an exec starts anew, as
  // the tool's single link does.
  RingMemory m;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    m.Error = "no pipe for the measuring process";
    return m;
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], STDOUT_FILENO);
    execl("/proc/self/exe", "trelk-bench", kRingChildArgument, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; child > 0 && (n = read(ends[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<size_t>(n));
  }
  close(ends[0]);
  int status = -1;
  if (child > 0) waitpid(child, &status, 0);
  int dropped = 0;
  if (status != 0 || std::sscanf(text.c_str(), "%lf %lf %lf %d", &m.EmptyMb, &m.FullMb,
                                 &m.StatedMb, &dropped) != 4) {
    m = RingMemory{};
    m.Error = "the measuring process gave no figures";
    return m;
  }
  if (dropped == 0) m.Error = "the ring did not drop its oldest events";
  // A full ring writes every slot: far less than its size resident means
  // the figure is not the ring's (memory already resident was reused), and
  // the row must not pass on it.
  if (m.Error.empty() && m.FullMb < kShownAtLeast * m.StatedMb) {
    m.Error = "the full ring's pages did not show (memory already resident was reused)";
  }
  return m;
}

int RunRingChild() {
  const RingMemory m = MeasureFullRingHere();
  std::printf("%.6f %.6f %.6f %d\n", m.EmptyMb, m.FullMb, m.StatedMb, m.Error.empty() ? 1 : 0);
  return 0;
}

PatternTiming MeasurePatternError(const std::string& program, int steps, unsigned seed) {
  PatternTiming t;
  test::TempDir dir;
  sim::SimUnit unit;
  if (!dir.Ok() || !unit.Start(dir.path(), kComNo, kUnitPeriodMs)) {
    t.Error = "cannot start the simulated unit";
    return t;
  }
  // A given seed yields the same steps again, so a run can be repeated.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> length(kMinStepMs, kMaxStepMs);
  std::uniform_int_distribution<int> bit(0, 1);
  const std::string file = dir.path() + "/steps.txt";
  std::vector<int64_t> atMs;
  std::vector<std::string> lines;
  {
    // The block closes the file, so that everything is written out before the child reads it.
    std::ofstream out(file);
    int64_t at = 0;
    std::string previous;
    for (int s = 0; s < steps; ++s) {
      std::string bits;
      do {  // each step changes the line, so the unit sees every one
        bits.clear();
        // The last step must not be all off, because the closing all-off line would then change
        // nothing.
        for (int b = 0; b < kBitCount; ++b) bits += bit(rng) ? '1' : '0';
      } while (bits == previous || (s == steps - 1 && bits == std::string(kBitCount, '0')));
      previous = bits;
      const int ms = length(rng);
      out << bits << ' ' << ms << '\n';
      // Stored before the step's length is added, as a line is due when its step begins: steps of
      // 20, 50 and 30 ms are due at 0, 20 and 70, and the closing line at 100.
      atMs.push_back(at);
      lines.push_back(bits + "\r\n");
      at += ms;
    }
    atMs.push_back(at);  // every output off at the end
    lines.push_back(std::string(kBitCount, '0') + "\r\n");
  }
  test::Child child;
  if (!child.Start({program, "pattern", file}, {{"TRELK_DEVICE_DIR", dir.path()}})) {
    t.Error = "cannot start " + program;
    return t;
  }
  // At most 120 ms a step, 60 steps take no more than 7.2 s, well within the wait.
  if (!unit.WaitForLines(lines.size(), kRunWaitMs)) {
    t.Error = "the unit got " + std::to_string(unit.ReceivedLines().size()) + " of " +
              std::to_string(lines.size()) + " lines";
    return t;
  }
  // Line i is compared with due time i below, so one extra or altered line would make the errors
  // meaningless.
  if (unit.ReceivedLines() != lines) {
    t.Error = "the unit got other lines than the pattern's";
    return t;
  }
  const std::vector<int64_t> times = unit.ReceivedLineTimesUs();
  // Times count from the first line, which leaves the child's start-up out. That line's own error
  // would be 0 by definition, so it is skipped.
  for (size_t i = 1; i < times.size(); ++i) {
    const double achievedMs = static_cast<double>(times[i] - times[0]) / 1000.0;
    // Early and late count alike: a line due at 100 ms that arrives at 98.5 or 101.5 gives 1.5.
    t.ErrorMs.push_back(std::fabs(achievedMs - static_cast<double>(atMs[i])));
  }
  return t;
}

namespace {

constexpr int kPatternSteps = 60;

}  // namespace

Rows RecordRows(const Plan& plan, const std::string& program) {
  const std::string edge = "Input line written by the unit → its edges in the link's record";
  Row median(edge + ", median", "µs");
  median.HasTarget = false;
  Row p99(edge + ", p99", "µs");
  p99.Target = kEdgeToRecordP99Us;
  Row empty("Event record, resident memory of an empty record (" +
                std::to_string(trelk::kEventRingCapacity) + " slots reserved)",
            "MB");
  empty.HasTarget = false;
  Row full("Event record, resident memory with a full ring (" +
               std::to_string(trelk::kEventRingCapacity) + " events, oldest dropped)",
           "MB");
  full.AtMost = true;
  const std::string pattern = "trelk-io pattern, line at the unit vs its asked time (" +
                              std::to_string(kPatternSteps) + " steps of 15–120 ms)";
  Row patternMedian(pattern + ", median error", "ms");
  patternMedian.HasTarget = false;
  Row patternP99(pattern + ", p99 error", "ms");
  patternP99.HasTarget = false;
  Row patternMax(pattern + ", max error", "ms");
  patternMax.Target = kLineTimeMs;
  patternMax.AtMost = true;
  for (int r = 0; r < plan.Runs; ++r) {
    double load = LoadAverage();
    // The seed moves on with each run, so runs differ from one another but can be repeated from
    // the plan's seed.
    const LatencyRun run = MeasureEdgeToRecord(plan.Samples, plan.Seed + static_cast<unsigned>(r));
    // A failure here spoils only the latency rows; the memory and pattern parts of the same run
    // still go ahead.
    if (!run.Error.empty()) {
      median.Valid = p99.Valid = false;
      p99.Note = run.Error;
      std::fprintf(stderr, "  run %d, edge to record: %s\n", r + 1, run.Error.c_str());
    } else {
      const Summary s = Summarize(run.Micros);
      median.Runs.push_back(s.Median);
      p99.Runs.push_back(s.P99);
      std::fprintf(stderr, "  run %d: edge in the record after median %.0f µs, p99 %.0f µs, "
                   "max %.0f µs (load %.2f)\n", r + 1, s.Median, s.P99, s.Max, load);
    }
    const RingMemory memory = MeasureFullRing();
    // The limit is the size the ring itself states, so it is known only after measuring; the last
    // run's value stays in the row.
    full.Target = memory.StatedMb;
    if (!memory.Error.empty()) {
      full.Valid = false;
      full.Note = memory.Error;
    }
    empty.Runs.push_back(memory.EmptyMb);
    full.Runs.push_back(memory.FullMb);
    std::fprintf(stderr, "  run %d: record empty %.2f MB, full %.2f MB (stated %.2f MB)\n", r + 1,
                 memory.EmptyMb, memory.FullMb, memory.StatedMb);
    // Read again, because the parts before may have taken long enough for the load to change.
    load = LoadAverage();
    const PatternTiming timing =
        MeasurePatternError(program, kPatternSteps, plan.Seed + static_cast<unsigned>(r));
    if (!timing.Error.empty()) {
      patternMedian.Valid = patternP99.Valid = patternMax.Valid = false;
      patternMax.Note = timing.Error;
      std::fprintf(stderr, "  run %d, pattern: %s\n", r + 1, timing.Error.c_str());
      continue;
    }
    const Summary s = Summarize(timing.ErrorMs);
    patternMedian.Runs.push_back(s.Median);
    patternP99.Runs.push_back(s.P99);
    patternMax.Runs.push_back(s.Max);
    std::fprintf(stderr, "  run %d: pattern lines off their time by median %.2f ms, p99 %.2f ms, "
                 "max %.2f ms (load %.2f)\n", r + 1, s.Median, s.P99, s.Max, load);
  }
  return {median, p99, empty, full, patternMedian, patternP99, patternMax};
}

}  // namespace trelk::bench
