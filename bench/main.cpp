// trelk-bench: how fast and how light the link, the window and the tool are,
// on a pseudo-terminal with a simulated unit. Prints a table of figures with
// their targets; --soak runs the long load test instead.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HolderBench.h"
#include "LinkBench.h"
#include "Proc.h"
#include "ProcessBench.h"
#include "ReconnectBench.h"
#include "EventRing.h"  // kEventRingCapacity
#include "RecordBench.h"
#include "RefreshBench.h"
#include "Soak.h"
#include "Stats.h"
#include "StartupBench.h"
#include "VmBench.h"
#include "WatchBench.h"

namespace {

using namespace trelk::bench;

// Targets.
constexpr double kSetDoP99Us = 1000;
constexpr double kGetDiP99Us = 2000;
constexpr double kRefreshUs = 20;
constexpr double kSteadyPaints = 0;
constexpr double kCpuPercent = 0.5;
constexpr double kPeakMb = 35;
constexpr double kStartupMs = 250;
constexpr double kReconnectMs = 1000;
constexpr double kOpenCloseMs = 100;
constexpr double kWatchPrintMs = 20;
constexpr double kEdgeToRecordP99Us = 2000;  // as for GetDi: the record rides that path
constexpr double kLineTimeMs = 10.4;          // one line on the wire at 9600 baud

// Defaults.
constexpr int kRuns = 3;
constexpr int kSamples = 1000;
constexpr int kStartupRuns = 10;
constexpr int kWindowSeconds = 10;
constexpr double kSoakMinutes = 10;
constexpr int kReturns = 5;
constexpr int kCrowd = 300;
constexpr int kLookups = 100;
constexpr int kOpens = 50;
constexpr int kWatchChanges = 200;
constexpr int kPatternSteps = 60;
constexpr unsigned kSeed = 20240601;
constexpr double kUsPerMs = 1000.0;

const std::set<std::string> kParts = {"setdo",     "getdi",   "refresh", "cpu",   "startup",
                                      "reconnect", "holders", "watch",   "record", "vm",
                                      "wine",      "network"};
// The guest's scenarios that time something, and what they measure.
constexpr char kVmScenarios[] =
    "unplug_replug,startup_adapter_unplugged,prober_lets_go,cpu_while_refused";
constexpr int kWineRuns = 5;

struct Options {
  int Runs = kRuns;
  int Samples = kSamples;
  int StartupRuns = kStartupRuns;
  int Returns = kReturns;
  int Crowd = kCrowd;
  int WatchChanges = kWatchChanges;
  std::string CliProgram = TRELK_IO_BINARY;
  std::set<std::string> Parts = kParts;
  ProcessOptions Process{TRELK_CHECK_BINARY, TRELK_BARE_BINARY, "offscreen", kWindowSeconds, false};
  std::string DumpPrefix;  // each latency run's samples to <prefix>-<part>-<run>.txt
  std::string WindowsBuild;  // a mingw-w64 build whose trelk-check.exe runs under Wine
  bool Soak = false;
  double Minutes = kSoakMinutes;
};

void Usage() {
  std::printf(
      "Usage: trelk-bench [options]\n"
      "       trelk-bench --soak [--minutes M]\n"
      "\n"
      "Measures on a pseudo-terminal with a simulated unit and prints a table.\n"
      "  --runs N           runs of each measurement (default %d)\n"
      "  --samples N        presses or lines per latency run (default %d)\n"
      "  --startup-runs N   starts of the tool, and of the bare window (default %d)\n"
      "  --only LIST        comma-separated parts: setdo,getdi,refresh,cpu,startup,\n"
      "                     reconnect,holders,watch,record,vm,wine,network\n"
      "                     (vm: real drivers in a QEMU guest, about a minute a run;\n"
      "                     network: the unit through ser2net on 127.0.0.1, RFC 2217)\n"
      "  --wine-build DIR   wine: the mingw-w64 build whose trelk-check.exe to run\n"
      "                     under Wine (scripts/bench.sh passes build-win/)\n"
      "  --returns N        reconnect: returns of the device per case and run (default %d)\n"
      "  --crowd N          holders: extra sleeping processes (default %d)\n"
      "  --watch-changes N  watch: input changes timed per run (default %d)\n"
      "  --cli PATH         the trelk-io to measure (default: the one built)\n"
      "  --platform P       Qt platform of the CPU/memory runs: offscreen (default)\n"
      "                     or xcb (on a private Xvfb)\n"
      "  --one-at-a-time    CPU/memory: run the four processes one after another\n"
      "                     instead of side by side\n"
      "  --window-seconds N CPU window (default %d)\n"
      "  --program PATH     the trelk-check to measure (default: the one built)\n"
      "  --bare PATH        the bare Qt window used for reference\n"
      "  --dump PREFIX      write every latency sample to PREFIX-<part>-<run>.txt\n"
      "  --soak             full-rate input, 20 toggles a second; checks memory,\n"
      "                     descriptors and every line (--minutes, default %.0f)\n",
      kRuns, kSamples, kStartupRuns, kReturns, kCrowd, kWatchChanges, kWindowSeconds,
      kSoakMinutes);
}

bool ParseInt(const char* text, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!end || *end || v <= 0) return false;
  value = static_cast<int>(v);
  return true;
}

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      Usage();
      std::exit(0);
    } else if (arg == "--runs" && hasValue) {
      if (!ParseInt(argv[++i], o.Runs)) return false;
    } else if (arg == "--samples" && hasValue) {
      if (!ParseInt(argv[++i], o.Samples)) return false;
    } else if (arg == "--startup-runs" && hasValue) {
      if (!ParseInt(argv[++i], o.StartupRuns)) return false;
    } else if (arg == "--returns" && hasValue) {
      if (!ParseInt(argv[++i], o.Returns)) return false;
    } else if (arg == "--crowd" && hasValue) {
      if (!ParseInt(argv[++i], o.Crowd)) return false;
    } else if (arg == "--watch-changes" && hasValue) {
      if (!ParseInt(argv[++i], o.WatchChanges)) return false;
    } else if (arg == "--cli" && hasValue) {
      o.CliProgram = argv[++i];
    } else if (arg == "--window-seconds" && hasValue) {
      if (!ParseInt(argv[++i], o.Process.WindowSeconds)) return false;
    } else if (arg == "--only" && hasValue) {
      o.Parts.clear();
      std::stringstream list(argv[++i]);
      std::string part;
      while (std::getline(list, part, ',')) {
        if (!kParts.count(part)) return false;
        o.Parts.insert(part);
      }
    } else if (arg == "--platform" && hasValue) {
      o.Process.Platform = argv[++i];
      if (o.Process.Platform != "offscreen" && o.Process.Platform != "xcb") return false;
    } else if (arg == "--one-at-a-time") {
      o.Process.OneAtATime = true;
    } else if (arg == "--program" && hasValue) {
      o.Process.Program = argv[++i];
    } else if (arg == "--bare" && hasValue) {
      o.Process.BareProgram = argv[++i];
    } else if (arg == "--wine-build" && hasValue) {
      o.WindowsBuild = argv[++i];
    } else if (arg == "--dump" && hasValue) {
      o.DumpPrefix = argv[++i];
    } else if (arg == "--soak") {
      o.Soak = true;
    } else if (arg == "--minutes" && hasValue) {
      o.Minutes = std::strtod(argv[++i], nullptr);
      if (o.Minutes <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

void Progress(const char* format, const std::string& text) {
  std::fprintf(stderr, format, text.c_str());
  std::fflush(stderr);
}

// Latency rows: one median and one p99 per run, and the floor's p99 (the same
// trip without the link) for comparison.
void LatencyRows(const char* name, const Options& o, bool setDo, double target,
                 std::vector<Row>& rows) {
  Row median(std::string(name) + ", median", "µs");
  median.HasTarget = false;
  Row p99(std::string(name) + ", p99", "µs");
  p99.Target = target;
  Row floor(std::string(name) + ", p99 without the link (floor)", "µs");
  floor.HasTarget = false;
  double pressureLo = 100;
  double pressureHi = 0;
  std::string strays;  // runs whose p99 missed the target, with their floor
  for (int r = 0; r < o.Runs; ++r) {
    const unsigned seed = kSeed + static_cast<unsigned>(r);
    double runP99 = -1;
    double runPressure = 0;
    for (bool plain : {false, true}) {
      const double load = LoadAverage();
      const int64_t pressure0 = CpuPressureUs();
      const SteadyTime start = Now();
      const LatencyRun run =
          setDo ? MeasureSetDo(o.Samples, seed, plain) : MeasureGetDi(o.Samples, seed, plain);
      const double pressure = static_cast<double>(CpuPressureUs() - pressure0) /
                              MicrosBetween(start, Now()) * 100.0;
      if (!run.Error.empty()) {
        (plain ? floor : p99).Valid = false;
        (plain ? floor : p99).Note = run.Error;
        if (!plain) median.Valid = false;
        continue;
      }
      const Summary s = Summarize(run.Micros);
      if (!o.DumpPrefix.empty()) {
        const std::string file = o.DumpPrefix + (setDo ? "-setdo" : "-getdi") +
                                 (plain ? "-floor-" : "-") + std::to_string(r + 1) + ".txt";
        if (FILE* f = std::fopen(file.c_str(), "w")) {
          for (double v : run.Micros) std::fprintf(f, "%.1f\n", v);
          std::fclose(f);
        }
      }
      if (plain) {
        floor.Runs.push_back(s.P99);
        if (runP99 >= target) {
          char text[160];
          std::snprintf(text, sizeof text, "%srun %d %.0f µs (floor %.0f µs, CPU pressure %.0f %%)",
                        strays.empty() ? "" : "; ", r + 1, runP99, s.P99, runPressure);
          strays += text;
        }
      } else {
        median.Runs.push_back(s.Median);
        p99.Runs.push_back(s.P99);
        runP99 = s.P99;
        runPressure = pressure;
        pressureLo = std::min(pressureLo, pressure);
        pressureHi = std::max(pressureHi, pressure);
      }
      std::fprintf(stderr,
                   "  run %d%s: n=%zu median %.1f µs, p99 %.1f µs, max %.1f µs "
                   "(load %.2f, CPU pressure %.0f %%)\n",
                   r + 1, plain ? ", floor" : "", s.Count, s.Median, s.P99, s.Max, load, pressure);
    }
  }
  if (!p99.Runs.empty() && p99.Note.empty()) {
    char note[160];
    std::snprintf(note, sizeof note,
                  "some task waited for a CPU during %.0f–%.0f %% of the runs (/proc/pressure/cpu)",
                  pressureLo, pressureHi);
    p99.Note = note;
    if (!strays.empty()) p99.Note += "; above the target: " + strays;
  }
  rows.push_back(median);
  rows.push_back(p99);
  rows.push_back(floor);
}

void RefreshRows(const Options& o, std::vector<Row>& rows) {
  Row cost("RefreshView per call, steady normal display (dearest model)", "µs");
  cost.Target = kRefreshUs;
  Row paints("Paint events from 100 steady refreshes", "events");
  paints.Target = kSteadyPaints;
  paints.AtMost = true;
  Row failed("RefreshView per call, steady port-failure display", "µs");
  failed.HasTarget = false;
  const RefreshResult result = MeasureRefresh(o.Runs);
  if (!result.Error.empty()) {
    cost.Valid = paints.Valid = failed.Valid = false;
    cost.Note = result.Error;
  }
  for (size_t r = 0; r < result.Runs.size(); ++r) {
    const RefreshRun& run = result.Runs[r];
    cost.Runs.push_back(run.WorstMicrosPerCall);
    paints.Runs.push_back(run.SteadyPaints);
    if (run.FailedMicrosPerCall > 0) failed.Runs.push_back(run.FailedMicrosPerCall);
    std::fprintf(stderr,
                 "  refresh run %zu: %.3f / %.3f / %.3f µs per call (models 0/1/2), %d paints from "
                 "100 steady refreshes, %d from one changing refresh (control)\n",
                 r + 1, run.PerModel[0], run.PerModel[1], run.PerModel[2], run.SteadyPaints,
                 run.ControlPaints);
    if (run.ControlPaints == 0) {
      paints.Valid = false;
      paints.Note = "the control refresh painted nothing: paint events are not observable here";
    }
  }
  if (failed.Runs.empty()) failed.Valid = false;
  rows.push_back(cost);
  rows.push_back(failed);
  rows.push_back(paints);
}

void ProcessRows(const Options& o, std::vector<Row>& rows) {
  std::string error;
  const std::vector<ProcessRound> rounds = MeasureProcesses(o.Process, o.Runs, error);
  const std::string how = ", " + o.Process.Platform;
  // The ticks of /proc/<pid>/stat come in 10 ms steps (0.1 % of a 10 s
  // window); schedstat's nanoseconds give the same figure finely.
  Row cpu[kSubjects];
  Row fine[kSubjects];
  for (int s = 0; s < kSubjects; ++s) {
    const std::string subject = SubjectName(static_cast<Subject>(s));
    cpu[s] = Row("CPU, " + subject + how + " (stat)", "%");
    cpu[s].Target = kCpuPercent;
    fine[s] = Row("CPU, " + subject + how + " (schedstat)", "%");
    fine[s].Target = kCpuPercent;
  }
  cpu[static_cast<int>(Subject::BareWindow)].HasTarget = false;
  fine[static_cast<int>(Subject::BareWindow)].HasTarget = false;
  Row peak("Peak resident memory (VmHWM) after " + std::to_string(o.Process.WindowSeconds) +
               " s, unit sending" + how,
           "MB");
  peak.Target = kPeakMb;
  Row peakBare("Peak resident memory, bare Qt window (reference)" + how, "MB");
  peakBare.HasTarget = false;
  if (!error.empty()) {
    for (Row& row : cpu) row.Valid = false;
    for (Row& row : fine) row.Valid = false;
    peak.Valid = peakBare.Valid = false;
    peak.Note = error;
  }
  for (size_t r = 0; r < rounds.size(); ++r) {
    for (int s = 0; s < kSubjects; ++s) {
      const ProcessFigures& f = rounds[r].Of[s];
      if (!f.Error.empty()) {
        cpu[s].Valid = fine[s].Valid = false;
        cpu[s].Note = f.Error;
        if (s == static_cast<int>(Subject::Sending)) peak.Valid = false;
        if (s == static_cast<int>(Subject::BareWindow)) peakBare.Valid = false;
        std::fprintf(stderr, "  round %zu, %s: %s\n", r + 1, SubjectName(static_cast<Subject>(s)),
                     f.Error.c_str());
        continue;
      }
      cpu[s].Runs.push_back(f.CpuPercent);
      fine[s].Runs.push_back(f.CpuPercentPrecise);
      if (s == static_cast<int>(Subject::Sending)) peak.Runs.push_back(f.PeakMb);
      if (s == static_cast<int>(Subject::BareWindow)) peakBare.Runs.push_back(f.PeakMb);
      std::fprintf(stderr, "  round %zu, %s: CPU %.3f %% (schedstat %.3f %%), VmHWM %.1f MB\n",
                   r + 1, SubjectName(static_cast<Subject>(s)), f.CpuPercent, f.CpuPercentPrecise,
                   f.PeakMb);
    }
  }
  for (int s = 0; s < kSubjects; ++s) {
    rows.push_back(cpu[s]);
    rows.push_back(fine[s]);
  }
  rows.push_back(peak);
  rows.push_back(peakBare);
}

// The Windows window under Wine, beside the Linux window's rows: for
// comparison, no targets (Wine is not Windows).
void WineRows(const Options& o, std::vector<Row>& rows) {
  Row painted("Wine: start to window painted, trelk-check.exe (Xvfb)", "ms");
  Row cpu("Wine: CPU, trelk-check.exe, port open, unit sending every 200 ms (stat)", "%");
  Row fine("Wine: CPU, trelk-check.exe, port open, unit sending every 200 ms (schedstat)", "%");
  Row peak("Wine: peak resident memory (VmHWM), trelk-check.exe with Wine's DLLs", "MB");
  for (Row* row : {&painted, &cpu, &fine, &peak}) row->HasTarget = false;
  if (o.WindowsBuild.empty()) {
    painted.Valid = cpu.Valid = fine.Valid = peak.Valid = false;
    painted.Note = "no --wine-build";
  } else {
    const WineWindowResult r =
        MeasureWineWindow(o.WindowsBuild, kWineRuns, o.Process.WindowSeconds);
    if (!r.Error.empty()) {
      painted.Valid = cpu.Valid = fine.Valid = peak.Valid = false;
      painted.Note = r.Error;
    }
    for (const StartupRun& run : r.Runs) {
      if (run.PaintedMs >= 0) painted.Runs.push_back(run.PaintedMs);
    }
    if (r.CpuPercent >= 0) cpu.Runs.push_back(r.CpuPercent);
    if (r.CpuPrecisePercent >= 0) fine.Runs.push_back(r.CpuPrecisePercent);
    if (r.PeakMb >= 0) peak.Runs.push_back(r.PeakMb);
    std::fprintf(stderr, "  Wine: first start (server and desktop too) painted %.1f ms\n",
                 r.Cold.PaintedMs);
  }
  rows.push_back(painted);
  rows.push_back(cpu);
  rows.push_back(fine);
  rows.push_back(peak);
}

void StartupRows(const Options& o, std::vector<Row>& rows) {
  Row painted("Start to window painted (Xvfb)", "ms");
  painted.Target = kStartupMs;
  Row mapped("Start to window mapped (Xvfb)", "ms");
  mapped.HasTarget = false;
  Row bare("Start to window painted, bare Qt window (reference)", "ms");
  bare.HasTarget = false;
  const StartupResult result =
      MeasureStartup(o.Process.Program, o.Process.BareProgram, o.StartupRuns);
  if (!result.Error.empty()) {
    painted.Valid = mapped.Valid = bare.Valid = false;
    painted.Note = result.Error;
  }
  for (const StartupRun& run : result.Tool) {
    if (run.MappedMs >= 0) mapped.Runs.push_back(run.MappedMs);
    if (run.PaintedMs >= 0) painted.Runs.push_back(run.PaintedMs);
  }
  for (const StartupRun& run : result.Bare) {
    if (run.PaintedMs >= 0) bare.Runs.push_back(run.PaintedMs);
  }
  std::fprintf(stderr, "  first (cold) start: tool mapped %.1f ms, painted %.1f ms; bare painted %.1f ms\n",
               result.ColdTool.MappedMs, result.ColdTool.PaintedMs, result.ColdBare.PaintedMs);
  rows.push_back(painted);
  rows.push_back(mapped);
  rows.push_back(bare);
}

// The latency rows again with the link on a COM n on ser2net (loopback,
// RFC 2217): the same measurement and target, no floor of its own (the
// local rows' floor is the pty's).
void NetworkLatencyRows(const char* name, const Options& o, bool setDo, double target,
                        std::vector<Row>& rows) {
  Row median(std::string(name) + ", over RFC 2217 (ser2net, loopback), median", "µs");
  median.HasTarget = false;
  Row p99(std::string(name) + ", over RFC 2217 (ser2net, loopback), p99", "µs");
  p99.Target = target;
  for (int r = 0; r < o.Runs; ++r) {
    const unsigned seed = kSeed + static_cast<unsigned>(r);
    const double load = LoadAverage();
    const LatencyRun run = setDo ? MeasureSetDo(o.Samples, seed, false, true)
                                 : MeasureGetDi(o.Samples, seed, false, true);
    if (!run.Error.empty()) {
      median.Valid = p99.Valid = false;
      p99.Note = run.Error;
      std::fprintf(stderr, "  run %d: %s\n", r + 1, run.Error.c_str());
      continue;
    }
    const Summary s = Summarize(run.Micros);
    median.Runs.push_back(s.Median);
    p99.Runs.push_back(s.P99);
    std::fprintf(stderr, "  run %d: n=%zu median %.1f µs, p99 %.1f µs, max %.1f µs (load %.2f)\n",
                 r + 1, s.Count, s.Median, s.P99, s.Max, load);
  }
  rows.push_back(median);
  rows.push_back(p99);
}

void NetworkCpuRows(const Options& o, std::vector<Row>& rows) {
  Row connected("CPU of the link thread, COM n on ser2net, connected", "%");
  connected.Target = kCpuPercent;
  Row down("CPU of the link thread, COM n on ser2net, server down (tries every 500 ms)", "%");
  down.Target = kCpuPercent;
  for (int r = 0; r < o.Runs; ++r) {
    const NetCpuRun run = MeasureNetCpu(o.Process.WindowSeconds);
    if (!run.Error.empty()) {
      connected.Valid = down.Valid = false;
      connected.Note = run.Error;
      std::fprintf(stderr, "  run %d: %s\n", r + 1, run.Error.c_str());
      continue;
    }
    connected.Runs.push_back(run.ConnectedPercent);
    down.Runs.push_back(run.DownPercent);
    std::fprintf(stderr, "  run %d: connected %.3f %%, server down %.3f %%\n", r + 1,
                 run.ConnectedPercent, run.DownPercent);
  }
  rows.push_back(connected);
  rows.push_back(down);
}

void ReconnectRows(const Options& o, ReconnectCase which, const std::string& name,
                   std::vector<Row>& rows) {
  Row median("Device back → normal again (first line accepted), " + name + ", median", "ms");
  median.Target = kReconnectMs;
  Row worst("Device back → normal again (first line accepted), " + name + ", max", "ms");
  worst.Target = kReconnectMs;
  Row open("Device back → port open again (all-off line at the unit), " + name + ", median",
           "ms");
  open.HasTarget = false;
  for (int r = 0; r < o.Runs; ++r) {
    const double load = LoadAverage();
    const ReconnectRun run = MeasureReconnect(which, o.Returns);
    if (!run.Error.empty()) {
      median.Valid = worst.Valid = open.Valid = false;
      median.Note = run.Error;
      std::fprintf(stderr, "  run %d: %s\n", r + 1, run.Error.c_str());
      continue;
    }
    const Summary normal = Summarize(run.NormalMs);
    median.Runs.push_back(normal.Median);
    worst.Runs.push_back(normal.Max);
    open.Runs.push_back(Median(run.OpenMs));
    std::string each;
    for (double v : run.NormalMs) each += " " + std::to_string(v).substr(0, 5);
    std::fprintf(stderr, "  run %d: normal after%s ms; open after median %.2f ms (load %.2f)\n",
                 r + 1, each.c_str(), Median(run.OpenMs), load);
  }
  rows.push_back(median);
  rows.push_back(worst);
  rows.push_back(open);
}

void HolderRows(const Options& o, std::vector<Row>& rows) {
  const std::string crowd = "with " + std::to_string(o.Crowd) + " extra processes";
  Row lookup("Holder look-up (scan of /proc) for a free device, machine as it is", "µs");
  lookup.HasTarget = false;
  Row lookupCrowd("Holder look-up (scan of /proc) for a free device, " + crowd, "µs");
  lookupCrowd.HasTarget = false;
  Row lookupCpu("… the same in CPU time of the looking thread, machine as it is", "µs");
  lookupCpu.HasTarget = false;
  Row lookupCpuCrowd("… the same in CPU time of the looking thread, " + crowd, "µs");
  lookupCpuCrowd.HasTarget = false;
  Row open("Open + Close of a free COM port, machine as it is", "ms");
  open.HasTarget = false;
  Row openCrowd("Open + Close of a free COM port, " + crowd, "ms");
  openCrowd.Target = kOpenCloseMs;
  int processesLo = 0;
  int processesHi = 0;
  for (int r = 0; r < o.Runs; ++r) {
    const double load = LoadAverage();
    const HolderRun run = MeasureHolders(o.Crowd, kLookups, kOpens);
    if (!run.Error.empty()) {
      lookup.Valid = lookupCrowd.Valid = open.Valid = openCrowd.Valid = false;
      lookupCpu.Valid = lookupCpuCrowd.Valid = false;
      lookup.Note = run.Error;
      std::fprintf(stderr, "  run %d: %s\n", r + 1, run.Error.c_str());
      continue;
    }
    lookup.Runs.push_back(run.Alone.LookupUs);
    lookupCrowd.Runs.push_back(run.Crowd.LookupUs);
    lookupCpu.Runs.push_back(run.Alone.LookupCpuUs);
    lookupCpuCrowd.Runs.push_back(run.Crowd.LookupCpuUs);
    open.Runs.push_back(run.Alone.OpenCloseUs / kUsPerMs);
    openCrowd.Runs.push_back(run.Crowd.OpenCloseUs / kUsPerMs);
    processesLo = r == 0 ? run.Alone.Processes : std::min(processesLo, run.Alone.Processes);
    processesHi = std::max(processesHi, run.Crowd.Processes);
    std::fprintf(stderr,
                 "  run %d: %d processes: look-up %.0f µs (CPU %.0f µs), open+close %.0f µs; "
                 "%d processes: look-up %.0f µs (CPU %.0f µs), open+close %.0f µs (load %.2f)\n",
                 r + 1, run.Alone.Processes, run.Alone.LookupUs, run.Alone.LookupCpuUs,
                 run.Alone.OpenCloseUs, run.Crowd.Processes, run.Crowd.LookupUs,
                 run.Crowd.LookupCpuUs, run.Crowd.OpenCloseUs, load);
  }
  if (lookup.Valid) {
    lookup.Note = "at least " + std::to_string(processesLo) + " processes in /proc, at most " +
                  std::to_string(processesHi) + " with the extra ones";
  }
  rows.push_back(lookup);
  rows.push_back(lookupCrowd);
  rows.push_back(lookupCpu);
  rows.push_back(lookupCpuCrowd);
  rows.push_back(open);
  rows.push_back(openCrowd);
}

// The real drivers' figures, one guest boot a run. Times are in the guest's
// clock under TCG emulation: slower than a real bench PC, never faster.
void VmRows(const Options& o, std::vector<Row>& rows) {
  struct Figure {
    const char* Key;
    const char* Name;
    const char* Unit;
    double Target;
    const char* Missing;  // the note when the scenario gave no figure
  };
  const Figure figures[] = {
      {"ftdi_sio_plug_to_normal_ms",
       "Real ftdi_sio + udev (QEMU guest): plug → normal again, after an unplug of the open port",
       "ms", kReconnectMs, "the link did not come back"},
      {"ftdi_sio_plug_to_normal_at_start_ms",
       "Real ftdi_sio + udev (QEMU guest): plug → normal, link started with the adapter unplugged",
       "ms", kReconnectMs, "the link did not open the adapter"},
      {"ftdi_sio_holder_gone_to_normal_ms",
       "Real ftdi_sio + udev (QEMU guest): a prober on the replugged adapter lets go → normal",
       "ms", kReconnectMs, "the link did not open by itself after the prober let go"},
      {"cpu_while_refused_percent",
       "Real 8250 (QEMU guest): CPU of the link thread while refused as in use (stat, 5 s)", "%",
       kCpuPercent, "not measured"},
  };
  std::vector<Row> made;
  for (const Figure& f : figures) {
    Row row(f.Name, f.Unit);
    row.Target = f.Target;
    made.push_back(row);
  }
  for (int r = 0; r < o.Runs; ++r) {
    const VmRun run = MeasureVm(TRELK_VM_BENCH_SCRIPT, TRELK_BUILD_DIR, kVmScenarios);
    if (!run.Error.empty()) std::fprintf(stderr, "  run %d: %s\n", r + 1, run.Error.c_str());
    std::string each;
    for (size_t i = 0; i < made.size(); ++i) {
      const auto found = run.Figures.find(figures[i].Key);
      if (found == run.Figures.end()) {
        made[i].Note = run.Error.empty() ? figures[i].Missing : run.Error;
        continue;
      }
      made[i].Runs.push_back(found->second);
      each += " " + std::string(figures[i].Key) + "=" + std::to_string(found->second);
    }
    std::fprintf(stderr, "  run %d:%s\n", r + 1, each.c_str());
  }
  for (Row& row : made) {
    if (row.Runs.empty()) row.Valid = false;
    rows.push_back(row);
  }
}

void WatchRows(const Options& o, std::vector<Row>& rows) {
  Row cpu("CPU, trelk-io watch, unit sending every 200 ms (stat)", "%");
  cpu.Target = kCpuPercent;
  Row fine("CPU, trelk-io watch, unit sending every 200 ms (schedstat)", "%");
  fine.Target = kCpuPercent;
  const std::string name = "Input line written by the unit → trelk-io watch prints it";
  Row median(name + ", median", "ms");
  median.HasTarget = false;
  Row p99(name + ", p99", "ms");
  p99.Target = kWatchPrintMs;
  Row worst(name + ", max", "ms");
  worst.Target = kWatchPrintMs;
  for (int r = 0; r < o.Runs; ++r) {
    double load = LoadAverage();
    const WatchCpu usage = MeasureWatchCpu(o.CliProgram, o.Process.WindowSeconds);
    if (!usage.Error.empty()) {
      cpu.Valid = fine.Valid = false;
      cpu.Note = usage.Error;
      std::fprintf(stderr, "  run %d, CPU: %s\n", r + 1, usage.Error.c_str());
    } else {
      cpu.Runs.push_back(usage.CpuPercent);
      fine.Runs.push_back(usage.CpuPercentPrecise);
      std::fprintf(stderr, "  run %d: watch CPU %.3f %% (schedstat %.3f %%) (load %.2f)\n", r + 1,
                   usage.CpuPercent, usage.CpuPercentPrecise, load);
    }
    load = LoadAverage();
    const WatchLatency latency =
        MeasureWatchLatency(o.CliProgram, o.WatchChanges, kSeed + static_cast<unsigned>(r));
    if (!latency.Error.empty()) {
      median.Valid = p99.Valid = worst.Valid = false;
      p99.Note = latency.Error;
      std::fprintf(stderr, "  run %d, latency: %s\n", r + 1, latency.Error.c_str());
      continue;
    }
    const Summary s = Summarize(latency.Ms);
    median.Runs.push_back(s.Median);
    p99.Runs.push_back(s.P99);
    worst.Runs.push_back(s.Max);
    std::fprintf(stderr, "  run %d: n=%zu changes printed after median %.2f ms, p99 %.2f ms, "
                 "max %.2f ms (load %.2f)\n",
                 r + 1, s.Count, s.Median, s.P99, s.Max, load);
  }
  rows.push_back(cpu);
  rows.push_back(fine);
  rows.push_back(median);
  rows.push_back(p99);
  rows.push_back(worst);
}

void RecordRows(const Options& o, std::vector<Row>& rows) {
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
  for (int r = 0; r < o.Runs; ++r) {
    double load = LoadAverage();
    const LatencyRun run = MeasureEdgeToRecord(o.Samples, kSeed + static_cast<unsigned>(r));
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
    full.Target = memory.StatedMb;
    if (!memory.Error.empty()) {
      full.Valid = false;
      full.Note = memory.Error;
    }
    empty.Runs.push_back(memory.EmptyMb);
    full.Runs.push_back(memory.FullMb);
    std::fprintf(stderr, "  run %d: record empty %.2f MB, full %.2f MB (stated %.2f MB)\n", r + 1,
                 memory.EmptyMb, memory.FullMb, memory.StatedMb);
    load = LoadAverage();
    const PatternTiming timing =
        MeasurePatternError(o.CliProgram, kPatternSteps, kSeed + static_cast<unsigned>(r));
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
  rows.push_back(median);
  rows.push_back(p99);
  rows.push_back(empty);
  rows.push_back(full);
  rows.push_back(patternMedian);
  rows.push_back(patternP99);
  rows.push_back(patternMax);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    Usage();
    return 2;
  }
  if (o.Soak) return RunSoak(o.Minutes) ? 0 : 1;

  std::vector<Row> rows;
  if (o.Parts.count("setdo")) {
    Progress("%s\n", "SetDo to the last byte at the unit...");
    LatencyRows("SetDo → output line readable at the unit", o, true, kSetDoP99Us, rows);
  }
  if (o.Parts.count("getdi")) {
    Progress("%s\n", "Unit line to GetDi...");
    LatencyRows("Input line written by the unit → GetDi shows it", o, false, kGetDiP99Us, rows);
  }
  if (o.Parts.count("refresh")) {
    Progress("%s\n", "RefreshView...");
    RefreshRows(o, rows);
  }
  if (o.Parts.count("cpu")) {
    Progress("%s\n", "CPU and memory of trelk-check...");
    ProcessRows(o, rows);
  }
  if (o.Parts.count("startup")) {
    Progress("%s\n", "Start-up under Xvfb...");
    StartupRows(o, rows);
  }
  if (o.Parts.count("reconnect")) {
    Progress("%s\n", "Reconnect after an unplug...");
    ReconnectRows(o, ReconnectCase::AfterUnplug, "after an unplug of the open port", rows);
    Progress("%s\n", "Reconnect on a port that failed for want of a device...");
    ReconnectRows(o, ReconnectCase::LateArrival, "unit plugged in after the start", rows);
  }
  if (o.Parts.count("network")) {
    Progress("%s\n", "SetDo to the unit over RFC 2217...");
    NetworkLatencyRows("SetDo → output line readable at the unit", o, true, kSetDoP99Us, rows);
    Progress("%s\n", "Unit line to GetDi over RFC 2217...");
    NetworkLatencyRows("Input line written by the unit → GetDi shows it", o, false, kGetDiP99Us,
                       rows);
    Progress("%s\n", "Reconnect after a restart of ser2net...");
    ReconnectRows(o, ReconnectCase::ServerRestart, "ser2net restarted (RFC 2217, loopback)",
                  rows);
    Progress("%s\n", "CPU on a network port...");
    NetworkCpuRows(o, rows);
  }
  if (o.Parts.count("holders")) {
    Progress("%s\n", "Holder look-up...");
    HolderRows(o, rows);
  }
  if (o.Parts.count("watch")) {
    Progress("%s\n", "trelk-io watch...");
    WatchRows(o, rows);
  }
  if (o.Parts.count("record")) {
    Progress("%s\n", "Event record and trelk-io patterns...");
    RecordRows(o, rows);
  }
  if (o.Parts.count("vm")) {
    Progress("%s\n", "Real drivers in a QEMU guest...");
    VmRows(o, rows);
  }
  if (o.Parts.count("wine")) {
    Progress("%s\n", "The Windows window under Wine...");
    WineRows(o, rows);
  }
  std::printf("\n%s", FormatTable(rows).c_str());
  for (const Row& row : rows) {
    if (!row.Met()) return 1;
  }
  return 0;
}
