/*
 * Measures what the history window costs: the CPU time of the window's thread in four states of
 * that window, and the resident memory of its copy of a full event record. The CPU part runs the
 * real main window against a simulated unit in a temporary device directory; the memory part needs
 * no window, only a ring and a store. HistoryRows repeats both for each run of the plan and
 * gathers the figures into rows, where an error makes the rows it touches invalid.
 */
#include "HistoryBench.h"

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <QTimer>
#include <cstdio>

#include "AppHost.h"
#include "EventRing.h"
#include "HistoryWindow.h"
#include "PortNaming.h"
#include "Proc.h"
#include "SimUnit.h"
#include "Stats.h"
#include "Store.h"
#include "Targets.h"
#include "TempDir.h"
#include "ThreadCom.h"
#include "UnitMain.h"

namespace trelk::bench {

namespace {

constexpr int kComNo = 1;
constexpr int kUnitPeriodMs = 20;
constexpr int kToggleMs = 500;  // a unit at work: an input changes twice a second
constexpr int kNormalWaitMs = 5000;
// Pumped before each measurement, so the one-time cost of opening, scrolling or hiding stays out
// of the figure.
constexpr int kSettleMs = 500;
constexpr double kMb = 1024.0 * 1024.0;

int64_t ThreadCpuNs() {
  // This clock counts the calling thread only. Pump runs the event loop on that same thread, so
  // work done on other threads is left out.
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The window's thread's CPU over `seconds` of its event loop, % of one core.
double ThreadCpuPercent(int seconds) {
  const int64_t cpu0 = ThreadCpuNs();
  const SteadyTime start = Now();
  Pump(seconds * 1000);
  const double wallUs = MicrosBetween(start, Now());
  // Nanoseconds to microseconds, then over the measured wall time, as the loop may run longer than
  // asked. 20 ms of CPU in 10 s: 20,000 / 10,000,000 * 100 = 0.2 %.
  return static_cast<double>(ThreadCpuNs() - cpu0) / 1000.0 / wallUs * 100.0;
}

double ResidentMb() { return static_cast<double>(StatusKb(getpid(), "VmRSS")) * 1024.0 / kMb; }

}  // namespace

HistoryCpu MeasureHistoryCpu(int seconds) {
  HistoryCpu c;
  EnsureApplication();
  test::TempDir dir;
  // Set before the form exists, so its port is looked up in the temporary directory; both returns
  // undo it while that directory still stands.
  SetSerialDeviceDir(dir.path().c_str());
  sim::SimUnit unit;
  unit.SetInputs("00000000");
  if (!unit.Start(dir.path(), kComNo, kUnitPeriodMs)) {
    c.Error = "the simulated unit did not start";
    SetSerialDeviceDir(nullptr);
    return c;
  }
  {
    // The block ends the timer and the form before unit.Stop(), so the window never outlives its
    // unit.
    TFormMain form;
    QTimer toggle;
    bool on = false;
    QObject::connect(&toggle, &QTimer::timeout, [&] {
      on = !on;
      unit.SetInputs(on ? "10000001" : "00000001");
    });
    if (!ShowExposed(form) ||
        !PumpUntil([&] { return form.PanelCom->Caption() == QStringLiteral("正常"); },
                   kNormalWaitMs)) {
      c.Error = "the window never showed the unit's line";
    } else {
      toggle.start(kToggleMs);
      Pump(kSettleMs);
      // Has to be the first of the four: after ShowHistory() the never-opened state is gone.
      c.Closed = ThreadCpuPercent(seconds);
      form.ShowHistory();
      // The measurements go on after this error, but HistoryRows then drops all four figures of
      // the run.
      if (!ShowExposed(*form.History)) c.Error = "the history window was never exposed";
      Pump(kSettleMs);
      c.Following = ThreadCpuPercent(seconds);
      form.History->View().Scroll(MonoNowUs(), -1);
      form.History->Refresh();
      Pump(kSettleMs);
      c.Held = ThreadCpuPercent(seconds);
      form.History->hide();
      Pump(kSettleMs);
      c.Hidden = ThreadCpuPercent(seconds);
      toggle.stop();
    }
  }
  unit.Stop();
  SetSerialDeviceDir(nullptr);
  return c;
}

HistoryMemory MeasureHistoryMemory() {
  HistoryMemory m;
  // As for the ring's own figure: fresh pages, not ones an earlier part freed.
  constexpr int kMmapThreshold = 128 * 1024;
  // Setting the threshold also stops glibc from raising it as large blocks are freed; a raised one
  // could serve the copy from reused heap pages that are already resident.
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  EventRing ring(kEventRingCapacity);
  Event e;
  e.Kind = EventKind::Edge;
  // Twice the capacity, so the store meets a ring that is full.
  for (size_t i = 0; i < 2 * ring.Capacity(); ++i) {
    // Every event an edge, channels in turn: the most level changes a full
    // record can bring.
    e.Time.MonoUs = static_cast<int64_t>(i) * 1000;
    e.Channel = static_cast<uint8_t>(i % kBitCount);
    // The level flips after each round of channels: channel 0 is high at i = 0, low at kBitCount,
    // high again at 2 * kBitCount.
    e.Level = (i / kBitCount) % 2 == 0;
    ring.Add(e);
  }
  // Read once the ring is filled, so its pages are already counted and the difference is the
  // store's alone.
  const double before = ResidentMb();
  {
    history::Store store(ring.Capacity());
    store.Pull(ring);
    m.ResidentMb = ResidentMb() - before;
    m.StatedMb = static_cast<double>(store.MemoryBytes()) / kMb;
    if (store.Events().size() != ring.Capacity()) m.Error = "the copy does not hold a full ring";
  }
  return m;
}

Rows HistoryRows(const Plan& plan, int seconds) {
  const std::string how = ", unit's inputs changing twice a second";
  Row closed("Window's thread CPU, history window never opened" + how, "%");
  closed.Target = kCpuPercent;
  Row following("Window's thread CPU, history window open, following the present" + how, "%");
  // Reported without a limit, unlike the other three states.
  following.HasTarget = false;
  Row held("Window's thread CPU, history window open, held on the past" + how, "%");
  held.Target = kCpuPercent;
  Row hidden("Window's thread CPU, history window hidden" + how, "%");
  hidden.Target = kCpuPercent;
  Row memory("History window's copy of a full record (" + std::to_string(kEventRingCapacity) +
                 " events, all edges), resident",
             "MB");
  memory.AtMost = true;
  for (int r = 0; r < plan.Runs; ++r) {
    // Taken before this run's own work can add to it.
    const double load = LoadAverage();
    const HistoryCpu c = MeasureHistoryCpu(seconds);
    if (!c.Error.empty()) {
      // Nothing sets these back, so one failed run leaves all four rows invalid, even if later
      // runs add figures.
      closed.Valid = following.Valid = held.Valid = hidden.Valid = false;
      closed.Note = c.Error;
      std::fprintf(stderr, "  run %d: %s\n", r + 1, c.Error.c_str());
    } else {
      closed.Runs.push_back(c.Closed);
      following.Runs.push_back(c.Following);
      held.Runs.push_back(c.Held);
      hidden.Runs.push_back(c.Hidden);
      std::fprintf(stderr,
                   "  run %d: window's thread %.3f %% closed, %.3f %% following, %.3f %% held, "
                   "%.3f %% hidden (load %.2f)\n",
                   r + 1, c.Closed, c.Following, c.Held, c.Hidden, load);
    }
    const HistoryMemory m = MeasureHistoryMemory();
    // The limit is the size the store itself states; the last run's value stands.
    memory.Target = m.StatedMb;
    if (!m.Error.empty()) {
      memory.Valid = false;
      memory.Note = m.Error;
    }
    memory.Runs.push_back(m.ResidentMb);
    std::fprintf(stderr, "  run %d: history's copy of a full record %.2f MB (stated %.2f MB)\n",
                 r + 1, m.ResidentMb, m.StatedMb);
  }
  return {closed, following, held, hidden, memory};
}

}  // namespace trelk::bench
