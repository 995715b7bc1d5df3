#include "ProcessBench.h"

#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>

#include "Proc.h"
#include "Child.h"
#include "Files.h"
#include "Tcp.h"
#include "PortHolder.h"
#include "TempDir.h"
#include "SimUnit.h"
#include "Xvfb.h"
#include "Targets.h"

namespace trelk::bench {

namespace {

constexpr int kComNo = 1;
constexpr int kOpenWaitMs = 5000;
// From the start until the figures are taken: start-up is not steady state.
constexpr int kSettleMs = 1500;
constexpr int kLetGoWaitMs = 5000;  // for the port to be let go after an unplug
// After the port was let go: the link's first look for the device is over.
constexpr int kAfterLetGoMs = 500;
constexpr int kLookEveryMs = 10;
constexpr double kKbPerMb = 1024.0;
constexpr char kInputs[] = "10100101";
// What a refused port's alias leads to: a plain file, no terminal.
constexpr char kNotATerminal[] = "not a serial port\n";
constexpr char kDeviceDirVar[] = "TRELK_DEVICE_DIR";
constexpr char kRuntimeDirVar[] = "XDG_RUNTIME_DIR";
constexpr char kPlatformVar[] = "QT_QPA_PLATFORM";
constexpr char kDisplayVar[] = "DISPLAY";
// The window's broker file: a private one for every subject, absent for
// those without a broker, so a machine's own /etc/trelk-check/broker.conf
// never joins a measured window to a line.
constexpr char kBrokerConfVar[] = "TRELK_BROKER_CONF";
constexpr char kBrokerConfName[] = "/broker.conf";
constexpr char kBrokerTold[] = "cannot connect to the broker";

bool HasBroker(Subject s) { return s == Subject::BrokerDown || s == Subject::BrokerBlackholed; }

// One process under watch, with what it needs around it.
struct Watched {
  Subject What;
  test::TempDir Devices{"trelk-bench-dev"};
  test::TempDir Runtime{"trelk-bench-run"};
  std::unique_ptr<sim::SimUnit> Unit;
  test::PortHolder Holder;  // InUse only: a terminal program on the unit's port
  test::TcpBlackhole Hole;  // BrokerBlackholed only
  int BrokerPort = 0;
  test::Child Process;
  SteadyTime Started;
  CpuWindow Cpu;
  ProcessFigures Figures;
};

bool HasUnit(Subject s) {
  return s == Subject::Sending || s == Subject::Silent || s == Subject::Unplugged || HasBroker(s);
}

bool Launch(Watched& w, const ProcessOptions& options, const std::string& display) {
  if (w.What == Subject::Refused) {
    std::ofstream(w.Devices.path() + "/COM" + std::to_string(kComNo)) << kNotATerminal;
  }
  if (w.What == Subject::InUse) {
    w.Unit = std::make_unique<sim::SimUnit>();
    if (!w.Unit->Start(w.Devices.path(), kComNo) || !w.Holder.Hold(w.Unit->AliasPath())) {
      w.Figures.Error = "the held unit did not start";
      return false;
    }
  }
  if (HasUnit(w.What)) {
    w.Unit = std::make_unique<sim::SimUnit>();
    w.Unit->SetInputs(kInputs);
    if (w.What == Subject::Silent) w.Unit->SetMode(sim::SimUnit::Mode::Silent);
    if (!w.Unit->Start(w.Devices.path(), kComNo)) {
      w.Figures.Error = "the simulated unit did not start";
      return false;
    }
  }
  if (HasBroker(w.What)) {
    w.BrokerPort = w.What == Subject::BrokerDown ? test::FreeTcpPort() : w.Hole.Open();
    if (w.BrokerPort == 0) {
      w.Figures.Error = "no port for the broker";
      return false;
    }
    std::ofstream(w.Runtime.path() + kBrokerConfName)
        << "broker = mqtt://127.0.0.1:" << w.BrokerPort << "\nbench = bench-cpu\n";
  }
  std::map<std::string, std::string> env = {
      {kDeviceDirVar, w.Devices.path()},  // never /dev: Failed has no COM1 here
      {kRuntimeDirVar, w.Runtime.path()},
      {kPlatformVar, options.Platform},
      {kBrokerConfVar, w.Runtime.path() + kBrokerConfName},
  };
  if (!display.empty()) env[kDisplayVar] = display;
  const std::string program = w.What == Subject::BareWindow
                                  ? options.BareProgram
                                  : ProgramCopyIn(options.Program, w.Runtime.path());
  w.Started = Now();
  if (program.empty() || !w.Process.Start({program}, env, w.Runtime.path() + "/output.txt")) {
    w.Figures.Error = "cannot start " + program;
    return false;
  }
  return true;
}

// Waits until the subject is in its state, then takes the starting figures.
void BeginWindow(Watched& w) {
  if (!w.Figures.Error.empty()) return;
  if (w.Unit && w.What != Subject::InUse && !w.Unit->WaitForLines(1, kOpenWaitMs)) {
    w.Figures.Error = "the port was never opened (no all-off line)";
    return;
  }
  SteadyTime steady = w.Started + std::chrono::milliseconds(kSettleMs);
  if (w.What == Subject::Unplugged) {
    // The unit goes away as udev shows it; the tool must let the port go.
    w.Unit->Unplug();
    const SteadyTime end = Now() + std::chrono::milliseconds(kLetGoWaitMs);
    while (HoldsPts(w.Process.Pid()) && Now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLookEveryMs));
    }
    steady = std::max(steady, Now() + std::chrono::milliseconds(kAfterLetGoMs));
  }
  std::this_thread::sleep_until(steady);
  if (!w.Process.Running()) {
    w.Figures.Error = "the process ended early";
    return;
  }
  const pid_t pid = w.Process.Pid();
  const bool holdsPort = HoldsPts(pid);
  const bool wantsPort =
      w.What == Subject::Sending || w.What == Subject::Silent || HasBroker(w.What);
  // The window must be on its way to the broker, or the figure would be
  // the plain window's: refused and told in its journal, or connected to
  // the blackhole's backlog.
  if (w.What == Subject::BrokerDown &&
      test::ReadFile(w.Runtime.path() + "/output.txt").find(kBrokerTold) == std::string::npos) {
    w.Figures.Error = "the window never tried the broker";
    return;
  }
  if (w.What == Subject::BrokerBlackholed && !test::TcpConnectedTo(w.BrokerPort)) {
    w.Figures.Error = "the window is not connected to the blackhole";
    return;
  }
  if (w.What != Subject::BareWindow && holdsPort != wantsPort) {
    w.Figures.Error = wantsPort ? "the port is not open" : "a port is open";
    return;
  }
  if (!w.Cpu.Begin(pid)) w.Figures.Error = "cannot read /proc";
}

void EndWindow(Watched& w, const std::vector<std::string>& faces) {
  if (!w.Figures.Error.empty()) return;
  const pid_t pid = w.Process.Pid();
  if (!w.Process.Running() ||
      !w.Cpu.End(pid, w.Figures.CpuPercent, w.Figures.CpuPercentPrecise)) {
    w.Figures.Error = "the process ended during the window";
    return;
  }
  w.Figures.PeakMb = static_cast<double>(StatusKb(pid, "VmHWM")) / kKbPerMb;
  w.Figures.AnonMb = static_cast<double>(StatusKb(pid, "RssAnon")) / kKbPerMb;
  w.Figures.FileMb = static_cast<double>(StatusKb(pid, "RssFile")) / kKbPerMb;
  w.Figures.FacesKb = ResidentKb(pid, faces);
}

}  // namespace

const char* SubjectName(Subject s) {
  switch (s) {
    case Subject::Sending:
      return "port open, unit sending every 200 ms";
    case Subject::Silent:
      return "port open, unit silent";
    case Subject::Unplugged:
      return "unit unplugged while open, waiting for its device";
    case Subject::Failed:
      return "port failed, no device from the start, waiting for it";
    case Subject::Refused:
      return "port failed, refused (no terminal), waiting for a pick";
    case Subject::InUse:
      return "port failed, in use by another program, waiting for it to let go";
    case Subject::BareWindow:
      return "bare Qt window (reference)";
    case Subject::BrokerDown:
      return "port open, unit sending every 200 ms, broker file naming a broker that is down";
    case Subject::BrokerBlackholed:
      return "port open, unit sending every 200 ms, broker file naming a blackholed broker";
  }
  return "?";
}

std::vector<ProcessRound> MeasureProcesses(const ProcessOptions& options, int rounds,
                                           FaceCache faces, std::string& error) {
  std::vector<ProcessRound> result;
  PrivateXServer server;
  std::string display;
  if (options.Platform == "xcb") {
    if (!server.Start(error)) return result;
    display = server.Display();
  }
  const auto window = std::chrono::seconds(options.WindowSeconds);
  const std::vector<std::string> faceFiles = FormFaceFiles();
  for (int r = 0; r < rounds; ++r) {
    ProcessRound round;
    // Each round from the same state, whatever the last one (or another
    // program) left in the cache.
    round.FacesCachedKb = SetFaceCache(faces, faceFiles);
    Watched all[kSubjects];
    for (int s = 0; s < kSubjects; ++s) all[s].What = static_cast<Subject>(s);
    if (options.OneAtATime) {
      for (Watched& w : all) {
        if (Launch(w, options, display)) {
          BeginWindow(w);
          std::this_thread::sleep_for(window);
          EndWindow(w, faceFiles);
        }
        w.Process.Kill(SIGKILL);
      }
    } else {
      for (Watched& w : all) Launch(w, options, display);
      for (Watched& w : all) BeginWindow(w);
      std::this_thread::sleep_for(window);
      for (Watched& w : all) EndWindow(w, faceFiles);
      for (Watched& w : all) w.Process.Kill(SIGKILL);
    }
    for (int s = 0; s < kSubjects; ++s) round.Of[s] = all[s].Figures;
    result.push_back(round);
  }
  return result;
}

namespace {

// The four memory rows of one page-cache state of the faces.
struct MemoryRows {
  Row Peak, PeakBare, Above, Ratio;
};

MemoryRows MakeMemoryRows(const ProcessOptions& options, FaceCache faces) {
  const std::string how = ", " + options.Platform + ", " + FaceCacheName(faces);
  MemoryRows m;
  m.Peak = Row("Peak resident memory (VmHWM) after " + std::to_string(options.WindowSeconds) +
                   " s, unit sending" + how,
               "MB");
  m.Peak.Target = kPeakMb;
  m.PeakBare = Row("Peak resident memory, bare Qt window (reference)" + how, "MB");
  m.PeakBare.HasTarget = false;
  // Each round's pair ran side by side, so both saw the same machine.
  m.Above = Row("Peak resident memory above the bare Qt window" + how, "MB");
  m.Above.Target = kPeakAboveBareMb;
  m.Above.AtMost = true;
  m.Ratio = Row("Peak resident memory, ratio to the bare Qt window" + how, "×");
  m.Ratio.HasTarget = false;
  return m;
}

}  // namespace

Rows ProcessRows(const Plan& plan, const ProcessOptions& options) {
  Rows rows;
  const std::string how = ", " + options.Platform;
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
  // Side by side in each round with the window that has no broker file.
  Row downAbove("CPU above no broker file, broker down" + how + " (schedstat)", "%");
  Row holeAbove("CPU above no broker file, broker blackholed" + how + " (schedstat)", "%");
  for (Row* row : {&downAbove, &holeAbove}) {
    row->Target = kBrokerAwayCpuPercent;
    row->AtMost = true;
  }
  const std::vector<std::string> faceFiles = FormFaceFiles();
  const int64_t facesKb = FilesKb(faceFiles);
  std::vector<MemoryRows> memory;
  for (const FaceCache faces : options.FaceStates) {
    std::fprintf(stderr, "  %s:\n", FaceCacheName(faces));
    std::string error;
    const std::vector<ProcessRound> rounds = MeasureProcesses(options, plan.Runs, faces, error);
    MemoryRows m = MakeMemoryRows(options, faces);
    if (!error.empty()) {
      for (Row& row : cpu) row.Valid = false;
      for (Row& row : fine) row.Valid = false;
      m.Peak.Valid = m.PeakBare.Valid = m.Above.Valid = m.Ratio.Valid = false;
      m.Peak.Note = error;
    }
    int64_t leastCached = -1, mostCached = -1;
    for (size_t r = 0; r < rounds.size(); ++r) {
      const int64_t cached = rounds[r].FacesCachedKb;
      leastCached = leastCached < 0 ? cached : std::min(leastCached, cached);
      mostCached = std::max(mostCached, cached);
      std::fprintf(stderr, "  round %zu: the faces (%lld kB) %lld kB in the page cache at the start\n",
                   r + 1, static_cast<long long>(facesKb), static_cast<long long>(cached));
      for (int s = 0; s < kSubjects; ++s) {
        const ProcessFigures& f = rounds[r].Of[s];
        if (!f.Error.empty()) {
          cpu[s].Valid = fine[s].Valid = false;
          cpu[s].Note = f.Error;
          if (s == static_cast<int>(Subject::Sending)) m.Peak.Valid = false;
          if (s == static_cast<int>(Subject::BareWindow)) m.PeakBare.Valid = false;
          std::fprintf(stderr, "  round %zu, %s: %s\n", r + 1,
                       SubjectName(static_cast<Subject>(s)), f.Error.c_str());
          continue;
        }
        cpu[s].Runs.push_back(f.CpuPercent);
        fine[s].Runs.push_back(f.CpuPercentPrecise);
        if (s == static_cast<int>(Subject::Sending)) m.Peak.Runs.push_back(f.PeakMb);
        if (s == static_cast<int>(Subject::BareWindow)) m.PeakBare.Runs.push_back(f.PeakMb);
        std::fprintf(stderr,
                     "  round %zu, %s: CPU %.3f %% (schedstat %.3f %%), VmHWM %.1f MB "
                     "(resident at the end: own %.1f MB, files %.1f MB, of them the faces "
                     "%lld kB)\n",
                     r + 1, SubjectName(static_cast<Subject>(s)), f.CpuPercent,
                     f.CpuPercentPrecise, f.PeakMb, f.AnonMb, f.FileMb,
                     static_cast<long long>(f.FacesKb));
      }
      const ProcessFigures& tool = rounds[r].Of[static_cast<int>(Subject::Sending)];
      const ProcessFigures& bare = rounds[r].Of[static_cast<int>(Subject::BareWindow)];
      for (const auto& [row, subject] : {std::pair{&downAbove, Subject::BrokerDown},
                                         std::pair{&holeAbove, Subject::BrokerBlackholed}}) {
        const ProcessFigures& away = rounds[r].Of[static_cast<int>(subject)];
        if (!tool.Error.empty() || !away.Error.empty()) {
          row->Valid = false;
        } else {
          row->Runs.push_back(away.CpuPercentPrecise - tool.CpuPercentPrecise);
        }
      }
      if (!tool.Error.empty() || !bare.Error.empty() || bare.PeakMb <= 0) {
        m.Above.Valid = m.Ratio.Valid = false;
        continue;
      }
      m.Above.Runs.push_back(tool.PeakMb - bare.PeakMb);
      m.Ratio.Runs.push_back(tool.PeakMb / bare.PeakMb);
    }
    // The state each figure was taken in, as the cache really was: pages
    // other programs have mapped stay cached whatever is dropped.
    if (m.Above.Valid && leastCached >= 0) {
      char note[160];
      std::snprintf(note, sizeof note, "the faces: %lld–%lld of %lld kB in the page cache at the start",
                    static_cast<long long>(leastCached), static_cast<long long>(mostCached),
                    static_cast<long long>(facesKb));
      m.Above.Note = note;
    }
    memory.push_back(m);
  }
  for (int s = 0; s < kSubjects; ++s) {
    rows.push_back(cpu[s]);
    rows.push_back(fine[s]);
  }
  rows.push_back(downAbove);
  rows.push_back(holeAbove);
  for (const MemoryRows& m : memory) {
    rows.push_back(m.Peak);
    rows.push_back(m.PeakBare);
    rows.push_back(m.Above);
    rows.push_back(m.Ratio);
  }
  return rows;
}

}  // namespace trelk::bench
