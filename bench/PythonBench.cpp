/*
 * Measures how long a Python script takes to notice a new line on a pseudo-terminal, and what it
 * costs while nothing arrives. PythonRows repeats the pair of measurements: MeasureGetDi gives the
 * floor, then MeasurePython drives a child process through Script, with the same seed. The two
 * processes talk in text lines over pipes, strictly in turn: "open" first, then "wait", "ready"
 * and "seen" for each trip, then "silent", "waiting" and "done". A failure ends that run and marks
 * the rows that depend on it invalid, while later runs still go ahead.
 */
#include "PythonBench.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LinkBench.h"
#include "Proc.h"
#include "PtyPair.h"
#include "Stats.h"
#include "Targets.h"
#include "TempDir.h"

extern char** environ;

namespace trelk::bench {

namespace {

constexpr int kWarmUp = 20;
constexpr int kMaxLineGapUs = 13000;  // as the GetDi trip's pauses
constexpr int kReplyMs = 10000;       // a reply of the script that takes longer: it failed
constexpr int kOpenFeedMs = 50;       // a line this often until the script has opened
constexpr char kIdle[] = "10100101";
// Also inherited by the child, so it has to be set before the script is spawned. Linux otherwise
// lets a normal thread's sleeps end about 50 µs late.
constexpr unsigned long kFineTimerSlackNs = 1;

// CLOCK_MONOTONIC is shared by all processes of the machine, which is what lets a stamp from the
// script be subtracted from one taken here.
int64_t MonoNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The script as a child with a pipe to its stdin and one from its stdout.
class Script {
 public:
  bool Start(const std::string& devices) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child held the write end
    // of its own stdin, it would never see the end of its input. The dup2 copies on 0 and 1 lose
    // the flag and survive.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string kv = *e;
      // Inherited values of the two variables are left out, so the ones added below are the only
      // ones the script can find.
      if (kv.rfind("TRELK_DEVICE_DIR=", 0) != 0 && kv.rfind("PYTHONPATH=", 0) != 0) env.push_back(kv);
    }
    env.push_back("TRELK_DEVICE_DIR=" + devices);
    env.push_back(std::string("PYTHONPATH=") + TRELK_PYTHONPATH);
    // The pointers lead into the strings of env, which must not change or go away before the
    // spawn.
    std::vector<char*> envp;
    for (std::string& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::string python = "/usr/bin/python3";
    std::string script = TRELK_BENCH_PYTHON_SCRIPT;
    char* argv[] = {python.data(), script.data(), nullptr};
    const int rc = posix_spawn(&Pid, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With this copy open here, read would never report the end of the script's output.
    close(out[1]);
    In = in[1];
    Out = out[0];
    return rc == 0;
  }
  ~Script() {
    if (In >= 0) close(In);  // the script ends at the end of its input
    if (Pid > 0) {
      // Gives the script up to 500 × 10 ms = 5 s to leave by itself before it is killed.
      for (int i = 0; i < 500 && waitpid(Pid, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (kill(Pid, 0) == 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
      }
    }
    if (Out >= 0) close(Out);
  }
  pid_t Id() const { return Pid; }
  bool Say(const std::string& line) {
    const std::string text = line + "\n";
    return write(In, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // The next line of its output within timeoutMs; false without one.
  bool Next(std::string& line, int timeoutMs) {
    // The deadline is fixed once, so output that arrives in pieces cannot extend the wait. Bytes
    // after the first newline stay in Buffer for the next call, and on false the caller's line
    // keeps its old content.
    const int64_t end = MonoNs() + int64_t{timeoutMs} * 1'000'000;
    for (;;) {
      const size_t lf = Buffer.find('\n');
      if (lf != std::string::npos) {
        line = Buffer.substr(0, lf);
        Buffer.erase(0, lf + 1);
        return true;
      }
      const int64_t left = (end - MonoNs()) / 1'000'000;
      if (left <= 0) return false;
      pollfd p{Out, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the check of the time left decides.
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[256];
      const ssize_t n = read(Out, chunk, sizeof chunk);
      if (n <= 0) return false;
      Buffer.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  pid_t Pid = -1;
  int In = -1;
  int Out = -1;
  std::string Buffer;
};

struct PythonRun {
  std::vector<double> Micros;
  double CpuPercent = -1;
  std::string Error;
};

PythonRun MeasurePython(int samples, unsigned seed, int seconds) {
  PythonRun run;
  prctl(PR_SET_TIMERSLACK, kFineTimerSlackNs);
  test::TempDir dir;
  test::PtyPair unit;
  if (!dir.Ok() || !unit.Open() || !unit.Publish(dir.path(), "COM1")) {
    run.Error = "cannot make the pseudo-terminal";
    return run;
  }
  Script script;
  if (!script.Start(dir.path())) {
    run.Error = "cannot start python3";
    return run;
  }
  std::string line;
  const std::string idle = std::string(kIdle) + "\r\n";
  bool open = false;
  // At most 10000 / 50 = 200 idle lines; the wait for the answer is also the pause between them.
  for (int i = 0; i < kReplyMs / kOpenFeedMs && !open; ++i) {
    unit.Send(idle);
    open = script.Next(line, kOpenFeedMs) && line == "open";
  }
  if (!open) {
    run.Error = "the script did not open the unit";
    return run;
  }
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pattern(0, 255);
  std::uniform_int_distribution<int> gap(0, kMaxLineGapUs);
  // Idle lines may still be on their way to the script, so the first awaited pattern must differ
  // from them.
  std::string shown = kIdle;
  for (int i = -kWarmUp; i < samples; ++i) {
    std::string next = shown;
    while (next == shown) {
      const int bits = pattern(rng);
      // Bit 0 becomes the first character: 5 gives "10100000".
      for (int b = 0; b < 8; ++b) next[b] = (bits >> b & 1) ? '1' : '0';
    }
    if (!script.Say("wait " + next) || !script.Next(line, kReplyMs) || line != "ready") {
      run.Error = "the script did not get ready: " + line;
      return run;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(gap(rng)));
    // Stamped before the write, so the cost of Send is part of the figure.
    const int64_t sent = MonoNs();
    unit.Send(next + "\r\n");
    if (!script.Next(line, kReplyMs) || line.rfind("seen ", 0) != 0) {
      run.Error = "line " + std::to_string(i) + ": the script said \"" + line + "\"";
      return run;
    }
    const int64_t seen = std::stoll(line.substr(5));
    // Warm-up trips have negative indices and are dropped. A line sent at 1,000,000 ns and seen at
    // 1,250,000 ns counts as 250 µs.
    if (i >= 0) run.Micros.push_back(static_cast<double>(seen - sent) / 1000.0);
    shown = next;
  }
  // Nothing more from the unit: the script waits on a silent one.
  CpuWindow cpu;
  // The CPU window opens only after "waiting", which keeps the handling of the command out of it.
  if (!script.Say("silent " + std::to_string(seconds)) || !script.Next(line, kReplyMs) ||
      line != "waiting" || !cpu.Begin(script.Id())) {
    run.Error = "the script did not wait on the silent unit: " + line;
    return run;
  }
  double coarse = 0;
  double fine = 0;
  // The silent time plus the usual reply limit: 10 s of silence allows 20 s.
  if (!script.Next(line, kReplyMs + seconds * 1000) || line != "done" ||
      !cpu.End(script.Id(), coarse, fine)) {
    run.Error = "the script's wait on the silent unit did not end: " + line;
    return run;
  }
  run.CpuPercent = fine;
  return run;
}

}  // namespace

Rows PythonRows(const Plan& plan, int seconds) {
  Row median("Unit line → wait_for returns in a Python script, median", "µs");
  median.HasTarget = false;
  Row p99("Unit line → wait_for returns in a Python script, p99", "µs");
  p99.AtMost = true;
  Row floor("Unit line → a plain reader of the pty (GetDi's floor), p99", "µs");
  floor.HasTarget = false;
  Row cpu("CPU of a Python script waiting on a silent unit", "% of a core");
  cpu.Target = kPythonWaitCpuPercent;
  cpu.AtMost = true;
  std::vector<double> floors;
  for (int r = 0; r < plan.Runs; ++r) {
    // Each run has its own repeatable sequence, shared by the floor and the script.
    const unsigned seed = plan.Seed + static_cast<unsigned>(r);
    // The floor and the script in the same run, one after the other.
    const LatencyRun plain = MeasureGetDi(plan.Samples, seed, true);
    if (!plain.Error.empty()) {
      // The p99 goal is derived from the floor, so it falls with it.
      floor.Valid = p99.Valid = false;
      floor.Note = plain.Error;
      continue;
    }
    const double floorP99 = Summarize(plain.Micros).P99;
    floor.Runs.push_back(floorP99);
    floors.push_back(floorP99);
    const PythonRun python = MeasurePython(plan.Samples, seed, seconds);
    if (!python.Error.empty()) {
      median.Valid = p99.Valid = cpu.Valid = false;
      p99.Note = python.Error;
      continue;
    }
    const Summary s = Summarize(python.Micros);
    median.Runs.push_back(s.Median);
    p99.Runs.push_back(s.P99);
    cpu.Runs.push_back(python.CpuPercent);
  }
  // The goal is relative: twice the floor measured in the same runs.
  p99.Target = kPythonWaitFloorFactor * (floors.empty() ? 0 : Median(floors));
  // An error noted by a failed run takes precedence over the explanation of the target.
  p99.Note = p99.Note.empty() ? "target: " + std::to_string(kPythonWaitFloorFactor).substr(0, 3) +
                                    " × the floor's median p99"
                              : p99.Note;
  return {median, p99, floor, cpu};
}

}  // namespace trelk::bench
