#include "ProcessBench.h"

#include <signal.h>

#include <memory>
#include <thread>

#include "Proc.h"
#include "SimUnit.h"
#include "Xvfb.h"

namespace trelk::bench {

namespace {

constexpr int kComNo = 1;
constexpr int kOpenWaitMs = 5000;
// From the start until the figures are taken: start-up is not steady state.
constexpr int kSettleMs = 1500;
constexpr double kKbPerMb = 1024.0;
constexpr double kNsPerSecond = 1e9;
constexpr double kPercent = 100.0;
constexpr char kInputs[] = "10100101";
constexpr char kDeviceDirVar[] = "TRELK_DEVICE_DIR";
constexpr char kRuntimeDirVar[] = "XDG_RUNTIME_DIR";
constexpr char kPlatformVar[] = "QT_QPA_PLATFORM";
constexpr char kDisplayVar[] = "DISPLAY";

// One process under watch, with what it needs around it.
struct Watched {
  Subject What;
  TempDir Devices{"trelk-bench-dev"};
  TempDir Runtime{"trelk-bench-run"};
  std::unique_ptr<sim::SimUnit> Unit;
  Child Process;
  SteadyTime Started;
  uint64_t Ticks0 = 0;
  uint64_t Ns0 = 0;
  SteadyTime Window0;
  ProcessFigures Figures;
};

bool Launch(Watched& w, const ProcessOptions& options, const std::string& display) {
  if (w.What == Subject::Sending || w.What == Subject::Silent) {
    w.Unit = std::make_unique<sim::SimUnit>();
    w.Unit->SetInputs(kInputs);
    if (w.What == Subject::Silent) w.Unit->SetMode(sim::SimUnit::Mode::Silent);
    if (!w.Unit->Start(w.Devices.Path(), kComNo)) {
      w.Figures.Error = "the simulated unit did not start";
      return false;
    }
  }
  std::map<std::string, std::string> env = {
      {kDeviceDirVar, w.Devices.Path()},  // never /dev: Failed has no COM1 here
      {kRuntimeDirVar, w.Runtime.Path()},
      {kPlatformVar, options.Platform},
  };
  if (!display.empty()) env[kDisplayVar] = display;
  const std::string program = w.What == Subject::BareWindow
                                  ? options.BareProgram
                                  : ProgramCopyIn(options.Program, w.Runtime.Path());
  w.Started = Now();
  if (program.empty() || !w.Process.Start({program}, env, w.Runtime.Path() + "/output.txt")) {
    w.Figures.Error = "cannot start " + program;
    return false;
  }
  return true;
}

// Waits until the subject is in its state, then takes the starting figures.
void BeginWindow(Watched& w) {
  if (!w.Figures.Error.empty()) return;
  if (w.Unit && !w.Unit->WaitForLines(1, kOpenWaitMs)) {
    w.Figures.Error = "the port was never opened (no all-off line)";
    return;
  }
  std::this_thread::sleep_until(w.Started + std::chrono::milliseconds(kSettleMs));
  if (!w.Process.Running()) {
    w.Figures.Error = "the process ended early";
    return;
  }
  const pid_t pid = w.Process.Pid();
  const bool holdsPort = HoldsPts(pid);
  const bool wantsPort = w.What == Subject::Sending || w.What == Subject::Silent;
  if (w.What != Subject::BareWindow && holdsPort != wantsPort) {
    w.Figures.Error = wantsPort ? "the port is not open" : "a port is open";
    return;
  }
  if (!CpuTicks(pid, w.Ticks0) || !TaskRunNs(pid, w.Ns0)) w.Figures.Error = "cannot read /proc";
  w.Window0 = Now();
}

void EndWindow(Watched& w) {
  if (!w.Figures.Error.empty()) return;
  const pid_t pid = w.Process.Pid();
  uint64_t ticks = 0;
  uint64_t ns = 0;
  const SteadyTime end = Now();
  if (!w.Process.Running() || !CpuTicks(pid, ticks) || !TaskRunNs(pid, ns)) {
    w.Figures.Error = "the process ended during the window";
    return;
  }
  const double seconds = MillisBetween(w.Window0, end) / 1000.0;
  w.Figures.CpuPercent =
      static_cast<double>(ticks - w.Ticks0) / static_cast<double>(TicksPerSecond()) / seconds * kPercent;
  w.Figures.CpuPercentPrecise = static_cast<double>(ns - w.Ns0) / kNsPerSecond / seconds * kPercent;
  w.Figures.PeakMb = static_cast<double>(StatusKb(pid, "VmHWM")) / kKbPerMb;
}

}  // namespace

const char* SubjectName(Subject s) {
  switch (s) {
    case Subject::Sending:
      return "port open, unit sending every 200 ms";
    case Subject::Silent:
      return "port open, unit silent";
    case Subject::Failed:
      return "port failed (no device)";
    case Subject::BareWindow:
      return "bare Qt window (reference)";
  }
  return "?";
}

std::vector<ProcessRound> MeasureProcesses(const ProcessOptions& options, int rounds,
                                           std::string& error) {
  std::vector<ProcessRound> result;
  PrivateXServer server;
  std::string display;
  if (options.Platform == "xcb") {
    if (!server.Start(error)) return result;
    display = server.Display();
  }
  const auto window = std::chrono::seconds(options.WindowSeconds);
  for (int r = 0; r < rounds; ++r) {
    Watched all[kSubjects];
    for (int s = 0; s < kSubjects; ++s) all[s].What = static_cast<Subject>(s);
    if (options.OneAtATime) {
      for (Watched& w : all) {
        if (Launch(w, options, display)) {
          BeginWindow(w);
          std::this_thread::sleep_for(window);
          EndWindow(w);
        }
        w.Process.Kill(SIGKILL);
      }
    } else {
      for (Watched& w : all) Launch(w, options, display);
      for (Watched& w : all) BeginWindow(w);
      std::this_thread::sleep_for(window);
      for (Watched& w : all) EndWindow(w);
      for (Watched& w : all) w.Process.Kill(SIGKILL);
    }
    ProcessRound round;
    for (int s = 0; s < kSubjects; ++s) round.Of[s] = all[s].Figures;
    result.push_back(round);
  }
  return result;
}

}  // namespace trelk::bench
