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
// The serial terminals beside it, as Debian installs them (scripts/bench.sh),
// each with a home of its own so that none reads or writes the user's
// settings. Both are measured as started, with no port open: neither opens
// one from its command line alone (a first start of gtkterm shows a dialog
// about its new settings file and opens nothing).
constexpr char kCutecomProgram[] = "/usr/bin/cutecom";
constexpr char kGtktermProgram[] = "/usr/bin/gtkterm";
constexpr char kHomeVar[] = "HOME";
constexpr char kConfigHomeVar[] = "XDG_CONFIG_HOME";

bool HasBroker(Subject s) { return s == Subject::BrokerDown || s == Subject::BrokerBlackholed; }
bool IsOtherTerminal(Subject s) { return s == Subject::Cutecom || s == Subject::Gtkterm; }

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

// What is started for the subject: the tool (a copy of its own), the bare
// window, or another serial terminal; empty with why when it cannot be.
std::vector<std::string> CommandOf(const Watched& w, const ProcessOptions& options,
                                   const std::string& display, std::string& why) {
  if (w.What == Subject::BareWindow) return {options.BareProgram};
  if (IsOtherTerminal(w.What)) {
    const char* program = w.What == Subject::Cutecom ? kCutecomProgram : kGtktermProgram;
    if (display.empty()) {
      why = "needs a display (--platform xcb)";
      return {};
    }
    if (::access(program, X_OK) != 0) {
      why = std::string(program) + " is not installed (scripts/bench.sh installs it)";
      return {};
    }
    return {program};
  }
  const std::string copy = ProgramCopyIn(options.Program, w.Runtime.path());
  if (copy.empty()) {
    why = "cannot copy " + options.Program;
    return {};
  }
  return {copy};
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
  if (IsOtherTerminal(w.What)) {
    env[kHomeVar] = w.Runtime.path();
    env[kConfigHomeVar] = w.Runtime.path();
  }
  std::string why;
  const std::vector<std::string> command = CommandOf(w, options, display, why);
  if (command.empty()) {
    w.Figures.Error = why;
    return false;
  }
  w.Started = Now();
  if (!w.Process.Start(command, env, w.Runtime.path() + "/output.txt")) {
    w.Figures.Error = "cannot start " + command.front();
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
  w.Figures.PssMb = static_cast<double>(RollupKb(pid, "Pss")) / kKbPerMb;
  w.Figures.PrivateDirtyMb = static_cast<double>(RollupKb(pid, "Private_Dirty")) / kKbPerMb;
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
    case Subject::Cutecom:
      return "cutecom, Debian's Qt serial terminal, started (it opens no port by itself)";
    case Subject::Gtkterm:
      return "gtkterm, Debian's GTK serial terminal, started (it opens no port by itself)";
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

// The subjects whose memory is shown, in this order: the window, the bare
// window beside it, the two serial terminals.
constexpr Subject kMemorySubjects[] = {Subject::Sending, Subject::BareWindow, Subject::Cutecom,
                                       Subject::Gtkterm};
constexpr int kMemoryShown = 4;

// What one memory figure is, and where it is read from.
struct MemoryKind {
  const char* Name;
  double ProcessFigures::*Field;
};
constexpr MemoryKind kMemoryKinds[] = {
    {"Anonymous memory (RssAnon) at the end", &ProcessFigures::AnonMb},
    {"Private dirty memory (smaps_rollup) at the end", &ProcessFigures::PrivateDirtyMb},
    {"PSS (smaps_rollup) at the end", &ProcessFigures::PssMb},
    {"Peak resident memory (VmHWM)", &ProcessFigures::PeakMb},
};
constexpr int kKinds = 4;

// The memory rows of one page-cache state of the faces: each kind for each
// subject shown, and the window's above the bare window's (the goal is on
// the anonymous memory only: resident pages of files are the page cache's,
// shared and reclaimable).
struct MemoryRows {
  Row Of[kKinds][kMemoryShown];
  Row Above[kKinds];
  Row Ratio;  // peak resident memory, window to bare window
};

MemoryRows MakeMemoryRows(const ProcessOptions& options, FaceCache faces) {
  const std::string how = ", " + options.Platform + ", " + FaceCacheName(faces);
  MemoryRows m;
  for (int k = 0; k < kKinds; ++k) {
    for (int s = 0; s < kMemoryShown; ++s) {
      const Subject subject = kMemorySubjects[s];
      const std::string who = subject == Subject::Sending ? std::string("trelk-check, unit sending")
                                                          : SubjectName(subject);
      m.Of[k][s] = Row(std::string(kMemoryKinds[k].Name) + ", " + who + how, "MB");
      m.Of[k][s].HasTarget = false;
    }
    // Each round's pair ran side by side, so both saw the same machine.
    m.Above[k] = Row(std::string(kMemoryKinds[k].Name) + ", trelk-check above the bare Qt window" + how,
                     "MB");
    m.Above[k].HasTarget = false;
  }
  m.Above[0].HasTarget = true;
  m.Above[0].Target = kAnonAboveBareMb;
  m.Above[0].AtMost = true;
  m.Ratio = Row("Peak resident memory, ratio to the bare Qt window" + how, "×");
  m.Ratio.HasTarget = false;
  return m;
}

int MemoryIndex(Subject s) {
  for (int i = 0; i < kMemoryShown; ++i) {
    if (kMemorySubjects[i] == s) return i;
  }
  return -1;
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
      for (auto& kind : m.Of) {
        for (Row& row : kind) row.Valid = false;
      }
      for (Row& row : m.Above) row.Valid = false;
      m.Ratio.Valid = false;
      m.Above[0].Note = error;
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
        const int shown = MemoryIndex(static_cast<Subject>(s));
        if (!f.Error.empty()) {
          cpu[s].Valid = fine[s].Valid = false;
          cpu[s].Note = f.Error;
          if (shown >= 0) {
            for (auto& kind : m.Of) kind[shown].Valid = false;
            m.Of[0][shown].Note = f.Error;
          }
          std::fprintf(stderr, "  round %zu, %s: %s\n", r + 1,
                       SubjectName(static_cast<Subject>(s)), f.Error.c_str());
          continue;
        }
        cpu[s].Runs.push_back(f.CpuPercent);
        fine[s].Runs.push_back(f.CpuPercentPrecise);
        if (shown >= 0) {
          for (int k = 0; k < kKinds; ++k) m.Of[k][shown].Runs.push_back(f.*kMemoryKinds[k].Field);
        }
        std::fprintf(stderr,
                     "  round %zu, %s: CPU %.3f %% (schedstat %.3f %%), VmHWM %.1f MB "
                     "(resident at the end: own %.1f MB, files %.1f MB, of them the faces "
                     "%lld kB; PSS %.2f MB, private dirty %.2f MB)\n",
                     r + 1, SubjectName(static_cast<Subject>(s)), f.CpuPercent,
                     f.CpuPercentPrecise, f.PeakMb, f.AnonMb, f.FileMb,
                     static_cast<long long>(f.FacesKb), f.PssMb, f.PrivateDirtyMb);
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
        for (Row& row : m.Above) row.Valid = false;
        m.Ratio.Valid = false;
        continue;
      }
      for (int k = 0; k < kKinds; ++k) {
        const double ours = tool.*kMemoryKinds[k].Field;
        const double floor = bare.*kMemoryKinds[k].Field;
        if (ours < 0 || floor < 0) {
          m.Above[k].Valid = false;  // a field /proc did not give
        } else {
          m.Above[k].Runs.push_back(ours - floor);
        }
      }
      m.Ratio.Runs.push_back(tool.PeakMb / bare.PeakMb);
    }
    // The state each figure was taken in, as the cache really was: pages
    // other programs have mapped stay cached whatever is dropped.
    if (m.Above[0].Valid && leastCached >= 0) {
      char note[160];
      std::snprintf(note, sizeof note, "the faces: %lld–%lld of %lld kB in the page cache at the start",
                    static_cast<long long>(leastCached), static_cast<long long>(mostCached),
                    static_cast<long long>(facesKb));
      m.Above[0].Note = note;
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
    for (int k = 0; k < kKinds; ++k) {
      for (const Row& row : m.Of[k]) rows.push_back(row);
      rows.push_back(m.Above[k]);
    }
    rows.push_back(m.Ratio);
  }
  return rows;
}

}  // namespace trelk::bench
