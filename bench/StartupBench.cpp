#include "StartupBench.h"

#include <cstdio>

#include "Targets.h"

#ifdef TRELK_BENCH_XCB

#include <poll.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "Proc.h"
#include "Child.h"
#include "Files.h"
#include "StartupMarks.h"
#include "TempDir.h"
#include "SimUnit.h"
#include "Xvfb.h"

namespace trelk::bench {

namespace {

constexpr int kComNo = 1;
constexpr int kShowWaitMs = 10000;
constexpr int kPixelPollUs = 250;
constexpr int kBetweenRunsMs = 200;
constexpr uint8_t kSendEventBit = 0x80;
// Where both windows show a colour of their own early: the middle of the
// line-state panel (the bare window is filled with the same yellow).
constexpr int16_t kProbeX = 200;
constexpr int16_t kProbeY = 87;
constexpr uint32_t kRgbMask = 0xFFFFFF;
constexpr uint32_t kYellow = 0xFFFF00;   // the panel on a port or line fault
constexpr uint32_t kSkyBlue = 0xA6CAF0;  // the panel on a normal line
constexpr char kInputs[] = "10100101";
constexpr char kCutecomProgram[] = "/usr/bin/cutecom";
constexpr char kGtktermProgram[] = "/usr/bin/gtkterm";

template <typename T>
std::unique_ptr<T, decltype(&std::free)> Own(T* p) {
  return std::unique_ptr<T, decltype(&std::free)>(p, &std::free);
}

class Watcher {
 public:
  explicit Watcher(const std::string& display) {
    Conn = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(Conn)) return;
    Root = xcb_setup_roots_iterator(xcb_get_setup(Conn)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(Conn, Root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(Conn);
    Ok = true;
  }
  ~Watcher() {
    if (Conn) xcb_disconnect(Conn);
  }
  bool Good() const { return Ok && !xcb_connection_has_error(Conn); }

  // Drops events left from an earlier run.
  void Forget() {
    while (auto event = Own(xcb_poll_for_event(Conn))) {
    }
  }

  // The first top-level window mapped before `end`; 0 when none.
  xcb_window_t WaitMapped(SteadyTime end) {
    for (;;) {
      while (auto event = Own(xcb_poll_for_event(Conn))) {
        if ((event->response_type & ~kSendEventBit) != XCB_MAP_NOTIFY) continue;
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
        if (!map->override_redirect) return map->window;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Now()).count();
      if (left <= 0 || xcb_connection_has_error(Conn)) return 0;
      pollfd p{xcb_get_file_descriptor(Conn), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
  }

  // Polls the probe pixel until it shows one of the panel's colours.
  bool WaitPainted(xcb_window_t window, SteadyTime end) {
    while (Now() < end) {
      auto reply = Own(xcb_get_image_reply(
          Conn,
          xcb_get_image(Conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, kProbeX, kProbeY, 1, 1, ~0u),
          nullptr));
      if (reply && xcb_get_image_data_length(reply.get()) >= 4) {
        const uint8_t* px = xcb_get_image_data(reply.get());
        const uint32_t rgb = (px[0] | px[1] << 8 | px[2] << 16) & kRgbMask;  // B, G, R
        if (rgb == kYellow || rgb == kSkyBlue) return true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(kPixelPollUs));
    }
    return false;
  }

 private:
  xcb_connection_t* Conn = nullptr;
  xcb_window_t Root = 0;
  bool Ok = false;
};

// From `start`, when `name` was started, until its window is mapped and, with
// `painted`, then painted, within `showWaitMs`.
StartupRun TimeWindow(Watcher& watcher, SteadyTime start, int showWaitMs, const std::string& name,
                      std::string& error, bool painted = true) {
  StartupRun run;
  const SteadyTime end = start + std::chrono::milliseconds(showWaitMs);
  const xcb_window_t window = watcher.WaitMapped(end);
  if (window == 0) {
    error = name + ": no window within " + std::to_string(showWaitMs) + " ms";
    return run;
  }
  run.MappedMs = MillisBetween(start, Now());
  if (!painted) return run;
  if (watcher.WaitPainted(window, end)) {
    run.PaintedMs = MillisBetween(start, Now());
  } else {
    error = name + ": the window was never painted";
  }
  return run;
}

// The marks file: a line a phase, "<name> <monotonic ns>", the name may
// hold spaces. steady_clock is the same monotonic clock here.
std::vector<std::pair<std::string, double>> ReadMarks(const std::string& path, SteadyTime start) {
  std::vector<std::pair<std::string, double>> phases;
  const long long startNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
  std::istringstream lines(test::ReadFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t space = line.rfind(' ');
    if (space == std::string::npos || space == 0) return {};  // a partial file
    const long long ns = std::strtoll(line.c_str() + space + 1, nullptr, 10);
    phases.emplace_back(line.substr(0, space), static_cast<double>(ns - startNs) / 1e6);
  }
  return phases;
}

// What is started: the program (under a name of its own for ours), and
// whether its window's pixels are known.
struct Starting {
  std::string Program;
  bool Ours = true;
};

StartupRun OneStart(Watcher& watcher, const Starting& what, const std::string& display,
                    const std::string& devices, std::string& error) {
  test::TempDir runtime("trelk-bench-run");
  watcher.Forget();
  test::Child child;
  // Both our programs alike, under a name of their own (see ProgramCopyIn).
  const std::string program = what.Ours ? ProgramCopyIn(what.Program, runtime.path()) : what.Program;
  const std::string marks = runtime.path() + "/startup-marks";
  std::map<std::string, std::string> env = {{"DISPLAY", display},
                                            {"QT_QPA_PLATFORM", "xcb"},
                                            {"TRELK_DEVICE_DIR", devices},
                                            {"XDG_RUNTIME_DIR", runtime.path()}};
  if (what.Ours) {
    env[kStartupMarksVar] = marks;
  } else {
    // Their settings in a home of their own, never the user's.
    env["HOME"] = runtime.path();
    env["XDG_CONFIG_HOME"] = runtime.path();
  }
  const SteadyTime start = Now();
  if (program.empty() || !child.Start({program}, env, runtime.path() + "/output.txt")) {
    error = "cannot start " + what.Program;
    return {};
  }
  StartupRun run = TimeWindow(watcher, start, kShowWaitMs, what.Program, error, what.Ours);
  child.Kill(SIGKILL);
  if (what.Ours) run.Phases = ReadMarks(marks, start);
  std::this_thread::sleep_for(std::chrono::milliseconds(kBetweenRunsMs));
  return run;
}

// Wine is slower to show a window than a native program.
constexpr int kWineShowWaitMs = 60000;
constexpr int kWineBetweenRunsMs = 500;
// As in the Linux window's CPU rows.
constexpr int kWineUnitPeriodMs = 200;

// One start of trelk-check.exe; with `keep`, the program is left running.
StartupRun OneWineStart(Watcher& watcher, test::Child& child, const std::string& wineRun,
                        const std::string& exe, const std::string& display, bool keep,
                        std::string& error) {
  watcher.Forget();
  const SteadyTime start = Now();
  if (!child.Start({wineRun, exe}, {{"TRELK_WINE_DISPLAY", display}})) {
    error = "cannot start " + wineRun;
    return {};
  }
  const StartupRun run = TimeWindow(watcher, start, kWineShowWaitMs, exe, error);
  if (!keep) {
    child.Kill(SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(kWineBetweenRunsMs));
  }
  return run;
}

}  // namespace

WineWindowResult MeasureWineWindow(const std::string& windowsBuild, int runs, int windowSeconds) {
  WineWindowResult result;
  const std::string wineRun = windowsBuild + "/wine-run.sh";
  const std::string exe = windowsBuild + "/app/trelk-check.exe";
  const std::string dosDevices = windowsBuild + "/wineprefix/dosdevices";
  PrivateXServer server;
  if (!server.Start(result.Error)) return result;
  Watcher watcher(server.Display());
  if (!watcher.Good()) {
    result.Error = "cannot connect to " + server.Display();
    return result;
  }
  // Every Wine program of this run on the private display.
  setenv("TRELK_WINE_DISPLAY", server.Display().c_str(), 1);
  // The unit on COM1, named in the prefix's port table; the prefix restarts
  // to read it.
  sim::SimUnit unit;
  unit.SetInputs(kInputs);
  const std::string prepare =
      wineRun + " reg add 'HKLM\\Software\\Wine\\Ports' /v COM1 /d '" + dosDevices +
      "/COM1' /f >/dev/null 2>&1 && " + wineRun + " --stop >/dev/null 2>&1";
  if (!unit.Start(dosDevices, kComNo, kWineUnitPeriodMs) || std::system(prepare.c_str()) != 0) {
    result.Error = "no Wine prefix with the unit on COM1 in " + windowsBuild;
    return result;
  }
  test::Child child;
  result.Cold = OneWineStart(watcher, child, wineRun, exe, server.Display(), false, result.Error);
  for (int r = 0; r < runs && result.Error.empty(); ++r) {
    const bool last = r == runs - 1;
    result.Runs.push_back(
        OneWineStart(watcher, child, wineRun, exe, server.Display(), last, result.Error));
  }
  if (!result.Error.empty() || !child.Running()) return result;
  // Normal by now (the panel was painted yellow or sky blue): let it settle,
  // then the CPU window and the memory.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  CpuWindow cpu;
  if (cpu.Begin(child.Pid())) {
    std::this_thread::sleep_for(std::chrono::seconds(windowSeconds));
    cpu.End(child.Pid(), result.CpuPercent, result.CpuPrecisePercent);
  }
  const long peakKb = StatusKb(child.Pid(), "VmHWM");
  if (peakKb > 0) result.PeakMb = peakKb / 1024.0;
  child.Kill(SIGKILL);
  // Ends the prefix's server and desktop; nothing depends on how.
  const int stopped = std::system((wineRun + " --stop >/dev/null 2>&1").c_str());
  (void)stopped;
  return result;
}

StartupResult MeasureStartup(const std::string& program, const std::string& bareProgram,
                             int runs) {
  StartupResult result;
  PrivateXServer server;
  if (!server.Start(result.Error)) return result;
  Watcher watcher(server.Display());
  if (!watcher.Good()) {
    result.Error = "cannot connect to " + server.Display();
    return result;
  }
  // The operator starts the tool with the unit attached.
  test::TempDir devices("trelk-bench-dev");
  sim::SimUnit unit;
  unit.SetInputs(kInputs);
  if (!unit.Start(devices.path(), kComNo)) {
    result.Error = "the simulated unit did not start";
    return result;
  }
  // One start of each first, reported apart: the first start after a build
  // also pays for cold caches (fonts, the loader).
  const Starting tool{program}, bare{bareProgram};
  result.ColdTool = OneStart(watcher, tool, server.Display(), devices.path(), result.Error);
  result.ColdBare = OneStart(watcher, bare, server.Display(), devices.path(), result.Error);
  for (int r = 0; r < runs && result.Error.empty(); ++r) {
    result.Tool.push_back(OneStart(watcher, tool, server.Display(), devices.path(), result.Error));
    result.Bare.push_back(OneStart(watcher, bare, server.Display(), devices.path(), result.Error));
  }
  // The two serial terminals after ours, each started as often; a missing
  // one leaves only its rows unmeasured.
  for (const auto& [path, runsOf] : {std::pair{kCutecomProgram, &result.Cutecom},
                                     std::pair{kGtktermProgram, &result.Gtkterm}}) {
    if (::access(path, X_OK) != 0) {
      result.OthersError = std::string(path) + " is not installed (scripts/bench.sh installs it)";
      continue;
    }
    const Starting other{path, false};
    std::string error;
    OneStart(watcher, other, server.Display(), devices.path(), error);  // its cold start
    for (int r = 0; r < runs && error.empty(); ++r) {
      runsOf->push_back(OneStart(watcher, other, server.Display(), devices.path(), error));
    }
    if (!error.empty()) result.OthersError = error;
  }
  return result;
}

}  // namespace trelk::bench

#else

namespace trelk::bench {

StartupResult MeasureStartup(const std::string&, const std::string&, int) {
  StartupResult result;
  result.Error = "built without the X client library (libxcb1-dev)";
  return result;
}

WineWindowResult MeasureWineWindow(const std::string&, int, int) {
  WineWindowResult result;
  result.Error = "built without the X client library (libxcb1-dev)";
  return result;
}

}  // namespace trelk::bench

#endif

namespace trelk::bench {

namespace {

constexpr int kWineRuns = 5;

}  // namespace

Rows StartupRows(const std::string& program, const std::string& bareProgram, int runs) {
  Row painted("Start to window painted (Xvfb)", "ms");
  painted.Target = kStartupMs;
  Row mapped("Start to window mapped (Xvfb)", "ms");
  mapped.HasTarget = false;
  Row bare("Start to window painted, bare Qt window (reference)", "ms");
  bare.HasTarget = false;
  // Each run of the tool beside the bare window's run after it.
  Row above("Start to window painted above the bare Qt window (Xvfb)", "ms");
  above.Target = kStartupAboveBareMs;
  above.AtMost = true;
  Row bareMapped("Start to window mapped, bare Qt window (reference)", "ms");
  Row cutecom("Start to window mapped, cutecom (Debian's Qt serial terminal)", "ms");
  Row gtkterm("Start to window mapped, gtkterm (Debian's GTK serial terminal)", "ms");
  for (Row* row : {&bareMapped, &cutecom, &gtkterm}) row->HasTarget = false;
  const StartupResult result =
      MeasureStartup(program, bareProgram, runs);
  if (!result.Error.empty()) {
    painted.Valid = mapped.Valid = bare.Valid = above.Valid = false;
    painted.Note = result.Error;
  }
  for (const StartupRun& run : result.Tool) {
    if (run.MappedMs >= 0) mapped.Runs.push_back(run.MappedMs);
    if (run.PaintedMs >= 0) painted.Runs.push_back(run.PaintedMs);
  }
  for (const StartupRun& run : result.Bare) {
    if (run.PaintedMs >= 0) bare.Runs.push_back(run.PaintedMs);
    if (run.MappedMs >= 0) bareMapped.Runs.push_back(run.MappedMs);
  }
  for (size_t r = 0; r < result.Tool.size() && r < result.Bare.size(); ++r) {
    if (result.Tool[r].PaintedMs >= 0 && result.Bare[r].PaintedMs >= 0)
      above.Runs.push_back(result.Tool[r].PaintedMs - result.Bare[r].PaintedMs);
  }
  for (const auto& [row, runsOf] :
       {std::pair{&cutecom, &result.Cutecom}, std::pair{&gtkterm, &result.Gtkterm}}) {
    for (const StartupRun& run : *runsOf) {
      if (run.MappedMs >= 0) row->Runs.push_back(run.MappedMs);
    }
    if (row->Runs.empty()) {
      row->Valid = false;
      row->Note = result.OthersError;
    }
  }
  // Where the tool's time goes: one row a phase, from the end of the one
  // before (the first from the start: the loader), in the order of the
  // first run's marks; then from the first paint to the pixels seen.
  std::vector<Row> phases;
  std::vector<std::string> names;
  if (!result.Tool.empty()) {
    for (const auto& [name, ms] : result.Tool.front().Phases) names.push_back(name);
  }
  for (size_t i = 0; i <= names.size(); ++i) {
    const std::string from = i == 0 ? std::string("start") : names[i - 1];
    const std::string to = i == names.size() ? std::string("painted on the screen") : names[i];
    phases.emplace_back("Start-up phase of trelk-check (Xvfb): " + from + " to " + to, "ms");
    phases.back().HasTarget = false;
  }
  for (const StartupRun& run : result.Tool) {
    if (run.Phases.size() != names.size() || run.PaintedMs < 0) continue;  // partial marks
    double before = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      phases[i].Runs.push_back(run.Phases[i].second - before);
      before = run.Phases[i].second;
    }
    phases.back().Runs.push_back(run.PaintedMs - before);
  }
  if (names.empty() && result.Error.empty()) {
    phases.clear();
    phases.emplace_back("Start-up phases of trelk-check (Xvfb)", "ms");
    phases.back().HasTarget = false;
    phases.back().Valid = false;
    phases.back().Note = std::string("no marks were written (") + kStartupMarksVar + ")";
  }
  std::fprintf(stderr, "  first (cold) start: tool mapped %.1f ms, painted %.1f ms; bare painted %.1f ms\n",
               result.ColdTool.MappedMs, result.ColdTool.PaintedMs, result.ColdBare.PaintedMs);
  Rows rows = {painted, mapped, bare, above, bareMapped, cutecom, gtkterm};
  rows.insert(rows.end(), phases.begin(), phases.end());
  return rows;
}

Rows WineRows(const std::string& windowsBuild, int windowSeconds) {
  Row painted("Wine: start to window painted, trelk-check.exe (Xvfb)", "ms");
  Row cpu("Wine: CPU, trelk-check.exe, port open, unit sending every 200 ms (stat)", "%");
  Row fine("Wine: CPU, trelk-check.exe, port open, unit sending every 200 ms (schedstat)", "%");
  Row peak("Wine: peak resident memory (VmHWM), trelk-check.exe with Wine's DLLs", "MB");
  for (Row* row : {&painted, &cpu, &fine, &peak}) row->HasTarget = false;
  if (windowsBuild.empty()) {
    painted.Valid = cpu.Valid = fine.Valid = peak.Valid = false;
    painted.Note = "no --wine-build";
  } else {
    const WineWindowResult r =
        MeasureWineWindow(windowsBuild, kWineRuns, windowSeconds);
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
  return {painted, cpu, fine, peak};
}

}  // namespace trelk::bench
