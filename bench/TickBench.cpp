/*
 * Times the window's own thread in three broker situations. TickRows starts one simulated unit in
 * a scratch directory, points the serial device lookup there, and has MeasureOnce run each
 * situation once per round. MeasureOnce prepares the broker file, builds the window, pumps events
 * while recording timer ticks, then destroys it. The broker file's path travels through an
 * environment variable, so that is set before the window is built.
 */
#include "TickBench.h"

#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppHost.h"
#include "Layout.h"
#include "PortNaming.h"
#include "Proc.h"
#include "SimUnit.h"
#include "Targets.h"
#include "Tcp.h"
#include "TempDir.h"
#include "UnitMain.h"

namespace trelk::bench {

namespace {

constexpr int kComNo = 1;
constexpr int kTickSeconds = 3;
constexpr int kNormalWaitMs = 5000;
constexpr char kBrokerConfVar[] = "TRELK_BROKER_CONF";

enum class Away { None, Down, Blackholed };
constexpr Away kAways[] = {Away::None, Away::Down, Away::Blackholed};

const char* AwayName(Away a) {
  switch (a) {
    case Away::None:
      return "no broker file";
    case Away::Down:
      return "broker down";
    case Away::Blackholed:
      return "broker blackholed";
  }
  return "?";
}

struct TickRun {
  double MakeMs = 0;
  double WorstLateMs = 0;  // the longest gap between two ticks, less the interval
  int Ticks = 0;
  double CloseMs = 0;
  std::string Error;
};

// The first error skips the measuring that would follow, but the window is still closed and the
// variable unset, so the next run starts clear of this one.
TickRun MeasureOnce(Away away, const std::string& dir) {
  TickRun run;
  test::TcpBlackhole hole;
  const std::string conf = dir + "/broker.conf";
  // All runs share the directory, so the previous case's file has to go; with Away::None the
  // variable then names a file that does not exist.
  std::remove(conf.c_str());
  int port = 0;
  if (away != Away::None) {
    port = away == Away::Down ? test::FreeTcpPort() : hole.Open();
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the window is built.
    std::ofstream(conf) << "broker = mqtt://127.0.0.1:" << port << "\nbench = bench-tick\n";
  }
  setenv(kBrokerConfVar, conf.c_str(), 1);
  const SteadyTime made = Now();
  auto form = std::make_unique<TFormMain>();
  run.MakeMs = MillisBetween(made, Now());
  std::vector<SteadyTime> ticks;
  QObject::connect(form->TimerCom, &QTimer::timeout, [&ticks] { ticks.push_back(Now()); });
  if (!ShowExposed(*form)) run.Error = "the window was never exposed";
  if (run.Error.empty() && !PumpUntil([&] { return form->Com->IsPortOpen(); }, kNormalWaitMs)) {
    run.Error = "the port was never opened";
  }
  if (run.Error.empty()) {
    // Drops the ticks that came while the window was shown and the port opened; only gaps inside
    // the timed period count.
    ticks.clear();
    Pump(kTickSeconds * 1000);
    run.Ticks = static_cast<int>(ticks.size());
    for (size_t i = 1; i < ticks.size(); ++i) {
      // Ticks at 0, 100 and 230 ms with a 100 ms interval give gaps of 100 and 130, so 30 ms late.
      // Gaps shorter than the interval leave the figure at 0 or above.
      run.WorstLateMs = std::max(run.WorstLateMs, MillisBetween(ticks[i - 1], ticks[i]) -
                                                      view::kTimerIntervalMs);
    }
    // Fewer than two ticks make no gap, and the untouched 0 would read as perfect timing.
    if (run.Ticks < 2) run.Error = "the window's timer never ticked";
    // Else the figure would be a window that never tried the blackhole.
    if (away == Away::Blackholed && !test::TcpConnectedTo(port)) {
      run.Error = "the window is not connected to the blackhole";
    }
  }
  const SteadyTime closing = Now();
  // Destroying the window is what is timed. It also has to happen before the function ends: the
  // tick lambda refers to `ticks`, which is declared after `form` and would be destroyed first.
  form.reset();
  run.CloseMs = MillisBetween(closing, Now());
  unsetenv(kBrokerConfVar);
  return run;
}

}  // namespace

Rows TickRows(const Plan& plan) {
  EnsureApplication();
  test::TempDir dir;
  SetSerialDeviceDir(dir.path().c_str());
  sim::SimUnit unit;
  const bool started = unit.Start(dir.path(), kComNo);
  Rows rows;
  std::vector<Row> late, made, closed;
  // The three vectors get their rows in the order of kAways, so index k below means the same
  // situation in each.
  for (const Away a : kAways) {
    const std::string what = AwayName(a);
    late.emplace_back("Window's refresh ticks, worst lateness over " +
                          std::to_string(kTickSeconds) + " s, unit sending, " + what,
                      "ms");
    late.back().Target = kTickLateMs;
    late.back().AtMost = true;
    made.emplace_back("Window made (broker file read, line joined), " + what, "ms");
    made.back().HasTarget = false;
    closed.emplace_back("Window closed (line let go), " + what, "ms");
    closed.back().Target = kLineCloseMs;
    closed.back().AtMost = true;
  }
  for (int r = 0; r < plan.Runs && started; ++r) {
    for (size_t k = 0; k < std::size(kAways); ++k) {
      const TickRun run = MeasureOnce(kAways[k], dir.path());
      std::fprintf(stderr, "  ticks run %d, %s: made in %.1f ms, %d ticks, worst %.1f ms late, "
                   "closed in %.1f ms%s%s\n",
                   r + 1, AwayName(kAways[k]), run.MakeMs, run.Ticks, run.WorstLateMs,
                   run.CloseMs, run.Error.empty() ? "" : ": ", run.Error.c_str());
      if (!run.Error.empty()) {
        // One failed run marks the lateness row invalid even if other rounds succeed, and adds no
        // sample to any of the three rows.
        late[k].Valid = false;
        late[k].Note = run.Error;
        continue;
      }
      late[k].Runs.push_back(run.WorstLateMs);
      made[k].Runs.push_back(run.MakeMs);
      closed[k].Runs.push_back(run.CloseMs);
    }
  }
  if (!started) {
    for (Row& row : late) {
      row.Valid = false;
      row.Note = "the simulated unit did not start";
    }
  }
  unit.Stop();
  SetSerialDeviceDir(nullptr);
  for (std::vector<Row>* group : {&late, &made, &closed}) {
    rows.insert(rows.end(), group->begin(), group->end());
  }
  return rows;
}

}  // namespace trelk::bench
