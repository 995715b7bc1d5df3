#include "RecordBench.h"

#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <random>
#include <thread>

#include "EventRing.h"
#include "Proc.h"
#include "SimUnit.h"

namespace trelk::bench {

namespace {
constexpr int kComNo = 1;
constexpr int kUnitPeriodMs = 100;  // the unit talks while the pattern runs
constexpr int kMinStepMs = 15;      // a little more than one line time
constexpr int kMaxStepMs = 120;
constexpr int kRunWaitMs = 60'000;
constexpr double kMb = 1024.0 * 1024.0;

double ResidentMb() { return static_cast<double>(StatusKb(getpid(), "VmRSS")) * 1024.0 / kMb; }
}  // namespace

RingMemory MeasureFullRing() {
  RingMemory m;
  // Earlier parts freed rings of their own links, which raised the
  // allocator's threshold for mapping blocks of their own: the ring would
  // reuse pages those touched and show nothing. A fixed threshold gives it
  // fresh pages, as the tool's single link gets at its start.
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

PatternTiming MeasurePatternError(const std::string& program, int steps, unsigned seed) {
  PatternTiming t;
  TempDir dir;
  sim::SimUnit unit;
  if (!dir.Ok() || !unit.Start(dir.Path(), kComNo, kUnitPeriodMs)) {
    t.Error = "cannot start the simulated unit";
    return t;
  }
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> length(kMinStepMs, kMaxStepMs);
  std::uniform_int_distribution<int> bit(0, 1);
  const std::string file = dir.Path() + "/steps.txt";
  std::vector<int64_t> atMs;
  std::vector<std::string> lines;
  {
    std::ofstream out(file);
    int64_t at = 0;
    std::string previous;
    for (int s = 0; s < steps; ++s) {
      std::string bits;
      do {  // each step changes the line, so the unit sees every one
        bits.clear();
        for (int b = 0; b < kBitCount; ++b) bits += bit(rng) ? '1' : '0';
      } while (bits == previous || (s == steps - 1 && bits == std::string(kBitCount, '0')));
      previous = bits;
      const int ms = length(rng);
      out << bits << ' ' << ms << '\n';
      atMs.push_back(at);
      lines.push_back(bits + "\r\n");
      at += ms;
    }
    atMs.push_back(at);  // every output off at the end
    lines.push_back(std::string(kBitCount, '0') + "\r\n");
  }
  Child child;
  if (!child.Start({program, "pattern", file}, {{"TRELK_DEVICE_DIR", dir.Path()}})) {
    t.Error = "cannot start " + program;
    return t;
  }
  if (!unit.WaitForLines(lines.size(), kRunWaitMs)) {
    t.Error = "the unit got " + std::to_string(unit.ReceivedLines().size()) + " of " +
              std::to_string(lines.size()) + " lines";
    return t;
  }
  if (unit.ReceivedLines() != lines) {
    t.Error = "the unit got other lines than the pattern's";
    return t;
  }
  const std::vector<int64_t> times = unit.ReceivedLineTimesUs();
  for (size_t i = 1; i < times.size(); ++i) {
    const double achievedMs = static_cast<double>(times[i] - times[0]) / 1000.0;
    t.ErrorMs.push_back(std::fabs(achievedMs - static_cast<double>(atMs[i])));
  }
  return t;
}

}  // namespace trelk::bench
