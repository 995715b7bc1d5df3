// trelk-bench: how fast and how light the link, the window and the tool are,
// on a pseudo-terminal with a simulated unit. Prints a table of figures with
// their targets; --soak runs the long load test instead.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HolderBench.h"
#ifdef TRELK_WITH_LINE
#include "LineBench.h"
#endif
#include "LinkBench.h"
#include "ProcessBench.h"
#include "ReconnectBench.h"
#include "HistoryBench.h"
#ifdef TRELK_BENCH_PYTHON
#include "PythonBench.h"
#endif
#include "RecordBench.h"
#include "RefreshBench.h"
#include "Rows.h"
#include "Soak.h"
#include "StartupBench.h"
#include "TickBench.h"
#include "VmBench.h"
#include "WatchBench.h"

namespace {

using namespace trelk::bench;

// Defaults.
constexpr int kRuns = 3;
constexpr int kSamples = 1000;
constexpr int kStartupRuns = 10;
constexpr int kWindowSeconds = 10;
// A double, since Usage prints it with %.0f, where an int would be undefined behaviour.
constexpr double kSoakMinutes = 10;
constexpr int kReturns = 5;
constexpr int kCrowd = 300;
constexpr int kWatchChanges = 200;
// No option changes it, so the plan of every invocation carries the same seed.
constexpr unsigned kSeed = 20240601;

// The names --only accepts and, through Options::Parts, the set that runs by default. A name
// passed to part() in main but absent here would never run: the default set lacks it and --only
// refuses it. The set does not follow the build, so line and python are accepted where they are
// compiled out, and then add no rows.
const std::set<std::string> kParts = {"setdo",     "getdi",   "refresh", "cpu",   "startup",
                                      "reconnect", "holders", "watch",   "record", "vm",
                                      "wine",      "network", "history", "line",
                                      "python"};

// Parse overwrites these defaults in place and main only reads them; with no arguments every part
// in kParts is selected.
struct Options {
  Plan Bench{.Runs = kRuns, .Samples = kSamples, .Seed = kSeed, .DumpPrefix = {}};
  int StartupRuns = kStartupRuns;
  int Returns = kReturns;
  int Crowd = kCrowd;
  int WatchChanges = kWatchChanges;
  // This default and the outage below stand as plain digits in the usage text too, so a change
  // here needs the same change there.
  int LineServes = 50;
  int LineOutageMs = 5000;
  std::string CliProgram = TRELK_IO_BINARY;
  std::set<std::string> Parts = kParts;
  // Filled by position, so the order must stay that of ProcessOptions' fields: the first two are
  // both paths, and swapping them would still compile. FaceStates is not set here and keeps the
  // default of its own type.
  ProcessOptions Process{TRELK_CHECK_BINARY, TRELK_BARE_BINARY, "offscreen", kWindowSeconds, false};
  std::string WindowsBuild;  // a mingw-w64 build whose trelk-check.exe runs under Wine
  bool Soak = false;
  double Minutes = kSoakMinutes;
};

void Usage() {
  // The arguments after the text fill its placeholders in order of appearance, from --runs down to
  // --minutes. An option added with a placeholder in the middle needs its constant at the same
  // place in that list, or later defaults show up under the wrong options.
  std::printf(
      "Usage: trelk-bench [options]\n"
      "       trelk-bench --soak [--minutes M]\n"
      "\n"
      "Measures on a pseudo-terminal with a simulated unit and prints a table.\n"
      "  --runs N           runs of each measurement (default %d)\n"
      "  --samples N        presses or lines per latency run (default %d)\n"
      "  --startup-runs N   starts of the tool, and of the bare window (default %d)\n"
      "  --only LIST        comma-separated parts: setdo,getdi,refresh,cpu,startup,\n"
      "                     reconnect,holders,watch,record,vm,wine,network,history,line,\n"
      "                     python\n"
      "                     (vm: real drivers in a QEMU guest, about a minute a run;\n"
      "                     network: the unit through ser2net on 127.0.0.1, RFC 2217;\n"
      "                     line: trelk-io serve over simulated units on one\n"
      "                     mosquitto, about a minute, once)\n"
      "  --wine-build DIR   wine: the mingw-w64 build whose trelk-check.exe to run\n"
      "                     under Wine (scripts/bench.sh passes build-win/)\n"
      "  --returns N        reconnect: returns of the device per case and run (default %d)\n"
      "  --crowd N          holders: extra sleeping processes (default %d)\n"
      "  --watch-changes N  watch: input changes timed per run (default %d)\n"
      "  --line-serves N    line: serve processes of four units each (default 50)\n"
      "  --line-outage-ms N line: how long the broker is away (default 5000)\n"
      "  --cli PATH         the trelk-io to measure (default: the one built)\n"
      "  --platform P       Qt platform of the CPU/memory runs: offscreen (default)\n"
      "                     or xcb (on a private Xvfb)\n"
      "  --one-at-a-time    CPU/memory: run the four processes one after another\n"
      "                     instead of side by side\n"
      "  --window-seconds N CPU window (default %d)\n"
      "  --faces STATE      CPU/memory: the fonts' page cache before each round:\n"
      "                     cached (read through), dropped, or both (default; the\n"
      "                     memory rows once for each)\n"
      "  --program PATH     the trelk-check to measure (default: the one built)\n"
      "  --bare PATH        the bare Qt window used for reference\n"
      "  --dump PREFIX      write every latency sample to PREFIX-<part>-<run>.txt\n"
      "  --soak             full-rate input, 20 toggles a second; checks memory,\n"
      "                     descriptors and every line (--minutes, default %.0f)\n",
      kRuns, kSamples, kStartupRuns, kReturns, kCrowd, kWatchChanges, kWindowSeconds,
      kSoakMinutes);
}

// Reads a count or a duration that must be above zero; value is written only on success, so a
// refused text leaves the default standing.
bool ParseInt(const char* text, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // strtol stops at the first character it cannot use: for "12ms" end points at the m and the text
  // is refused. Empty text leaves end at the terminator but gives 0, so the test on v refuses it
  // together with "0" and "-3".
  if (!end || *end || v <= 0) return false;
  value = static_cast<int>(v);
  return true;
}

// One pass over the arguments, each branch that needs a value taking it with ++i. False refuses
// the whole command line: main prints the usage and returns 2.
bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last fails its branch's test and falls through to
    // the final else. A bare "--runs" is thus refused like an unknown option, and argv[++i] never
    // runs past the last argument.
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      Usage();
      std::exit(0);
    } else if (arg == "--runs" && hasValue) {
      if (!ParseInt(argv[++i], o.Bench.Runs)) return false;
    } else if (arg == "--samples" && hasValue) {
      if (!ParseInt(argv[++i], o.Bench.Samples)) return false;
    } else if (arg == "--startup-runs" && hasValue) {
      if (!ParseInt(argv[++i], o.StartupRuns)) return false;
    } else if (arg == "--returns" && hasValue) {
      if (!ParseInt(argv[++i], o.Returns)) return false;
    } else if (arg == "--crowd" && hasValue) {
      if (!ParseInt(argv[++i], o.Crowd)) return false;
    } else if (arg == "--line-serves" && hasValue) {
      if (!ParseInt(argv[++i], o.LineServes)) return false;
    } else if (arg == "--line-outage-ms" && hasValue) {
      if (!ParseInt(argv[++i], o.LineOutageMs)) return false;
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
        // An empty name is no known part either, so "setdo,,getdi" is refused. Order and repeats
        // in the list do not matter: the set drops duplicates and main runs the parts in its own
        // order.
        if (!kParts.count(part)) return false;
        o.Parts.insert(part);
      }
    } else if (arg == "--platform" && hasValue) {
      o.Process.Platform = argv[++i];
      if (o.Process.Platform != "offscreen" && o.Process.Platform != "xcb") return false;
    } else if (arg == "--faces" && hasValue) {
      const std::string state = argv[++i];
      if (state == "cached") {
        o.Process.FaceStates = {FaceCache::Cached};
      } else if (state == "dropped") {
        o.Process.FaceStates = {FaceCache::Dropped};
      } else if (state != "both") {
        // "both" needs no assignment, as it is what FaceStates holds by default; any other word is
        // refused.
        return false;
      }
    } else if (arg == "--one-at-a-time") {
      o.Process.OneAtATime = true;
    } else if (arg == "--program" && hasValue) {
      o.Process.Program = argv[++i];
    } else if (arg == "--bare" && hasValue) {
      o.Process.BareProgram = argv[++i];
    } else if (arg == "--wine-build" && hasValue) {
      o.WindowsBuild = argv[++i];
    } else if (arg == "--dump" && hasValue) {
      o.Bench.DumpPrefix = argv[++i];
    } else if (arg == "--soak") {
      o.Soak = true;
    } else if (arg == "--minutes" && hasValue) {
      // Fractions are fine, such as 0.5 for half a minute. Text without a number gives 0 and is
      // refused by the next line.
      o.Minutes = std::strtod(argv[++i], nullptr);
      if (o.Minutes <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

void Progress(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // The event record's memory, measured in a process of its own.
  if (argc == 2 && std::string(argv[1]) == trelk::bench::kRingChildArgument) {
    return trelk::bench::RunRingChild();
  }
  Options o;
  if (!Parse(argc, argv, o)) {
    Usage();
    return 2;
  }
  // The soak is given only the minutes; the chosen parts, runs and samples play no role, and its
  // verdict alone sets the exit code.
  if (o.Soak) return RunSoak(o.Minutes) ? 0 : 1;

  Rows rows;
  // The parts in the table's order; stderr says which one is running.
  const auto part = [&o, &rows](const char* name, const char* what,
                                const std::function<Rows()>& measure) {
    // A part left out costs nothing: measure is not called and no progress line appears. Several
    // calls share a name, so --only network runs four measurements and --only refresh two.
    if (!o.Parts.count(name)) return;
    Progress(what);
    // Runs to its end before the next part is looked at, so the lambdas can capture main's locals
    // by reference.
    const Rows more = measure();
    rows.insert(rows.end(), more.begin(), more.end());
  };
  const Plan& plan = o.Bench;
  // One window for many parts: --window-seconds reaches the network, holders, watch, history,
  // python and wine measurements as well as the CPU runs.
  const int seconds = o.Process.WindowSeconds;
  part("setdo", "SetDo to the last byte at the unit...",
       [&] { return LatencyRows(Trip::SetDo, plan); });
  part("getdi", "Unit line to GetDi...", [&] { return LatencyRows(Trip::GetDi, plan); });
  part("refresh", "RefreshView...", [&] { return RefreshRows(plan); });
  part("refresh", "The window's ticks with a broker away...", [&] { return TickRows(plan); });
  part("cpu", "CPU and memory of trelk-check...", [&] { return ProcessRows(plan, o.Process); });
  part("startup", "Start-up under Xvfb...", [&] {
    return StartupRows(o.Process.Program, o.Process.BareProgram, o.StartupRuns);
  });
  part("reconnect", "Reconnect after an unplug...",
       [&] { return ReconnectRows(ReconnectCase::AfterUnplug, plan, o.Returns); });
  part("reconnect", "Reconnect on a port that failed for want of a device...",
       [&] { return ReconnectRows(ReconnectCase::LateArrival, plan, o.Returns); });
  part("network", "SetDo to the unit over RFC 2217...",
       [&] { return NetworkLatencyRows(Trip::SetDo, plan); });
  part("network", "Unit line to GetDi over RFC 2217...",
       [&] { return NetworkLatencyRows(Trip::GetDi, plan); });
  part("network", "Reconnect after a restart of ser2net...",
       [&] { return ReconnectRows(ReconnectCase::ServerRestart, plan, o.Returns); });
  part("network", "CPU on a network port...", [&] { return NetworkCpuRows(plan, seconds); });
  part("holders", "Holder look-up...", [&] { return HolderRows(plan, o.Crowd); });
  part("holders", "The link refused by a lock file...",
       [&] { return RefusedRows(plan, seconds); });
  part("watch", "trelk-io watch...",
       [&] { return WatchRows(plan, o.CliProgram, seconds, o.WatchChanges); });
  part("record", "Event record and trelk-io patterns...",
       [&] { return RecordRows(plan, o.CliProgram); });
  part("history", "The history window...", [&] { return HistoryRows(plan, seconds); });
#ifdef TRELK_WITH_LINE
  part("line", "A line of benches on one broker...",
       [&] {
         // --cli swaps the trelk-io used here as well as in watch and record.
         return LineRows(plan, LineScale{.Program = o.CliProgram,
                                         .Serves = o.LineServes,
                                         .OutageMs = o.LineOutageMs});
       });
#endif
#ifdef TRELK_BENCH_PYTHON
  part("python", "The unit from Python...", [&] { return PythonRows(plan, seconds); });
#endif
  part("vm", "Real drivers in a QEMU guest...", [&] { return VmRows(plan); });
  part("wine", "The Windows window under Wine...",
       [&] { return WineRows(o.WindowsBuild, seconds); });
  std::printf("\n%s", FormatTable(rows).c_str());
  // The table is already out, so a missed target shows its figures and still gives exit code 1.
  // Parts that did not run have no rows here and cannot fail the run.
  for (const Row& row : rows) {
    if (!row.Met()) return 1;
  }
  return 0;
}
