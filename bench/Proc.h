#pragma once
// Processes for the benchmarks: starting a program with a changed
// environment, and what /proc tells about one.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace trelk::bench {

using SteadyTime = std::chrono::steady_clock::time_point;
inline SteadyTime Now() { return std::chrono::steady_clock::now(); }
inline double MicrosBetween(SteadyTime from, SteadyTime to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}
inline double MillisBetween(SteadyTime from, SteadyTime to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// A private directory, removed with its contents.
class TempDir {
 public:
  explicit TempDir(const char* prefix = "trelk-bench");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return Dir; }
  bool Ok() const { return !Dir.empty(); }

 private:
  std::string Dir;
};

// The program under a file name of its own inside dir (a hard link, else a
// copy): the tool allows one copy per file name and user, so copies measured
// side by side, or beside a tool the operator has open, each need one. ""
// when neither can be made.
std::string ProgramCopyIn(const std::string& program, const std::string& dir);

// A child process: this process's environment with `env` laid over it,
// standard input from /dev/null, output to `outputFile` (or /dev/null).
// `passFd`, when not -1, becomes the child's descriptor 3; `stdoutFd`, when
// not -1, its standard output (a pipe the bench reads), with only standard
// error going to `outputFile`.
class Child {
 public:
  Child() = default;
  ~Child();  // kills and reaps a child that still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& outputFile = "", int passFd = -1, int stdoutFd = -1);
  bool Running();
  void Kill(int signal);  // and reap
  pid_t Pid() const { return Id; }

 private:
  pid_t Id = -1;
  bool Reaped = true;
};

// utime + stime of the whole process (all its threads), in clock ticks.
bool CpuTicks(pid_t pid, uint64_t& ticks);
long TicksPerSecond();
// Time on the CPU of the threads the process has now, in ns, from schedstat.
bool TaskRunNs(pid_t pid, uint64_t& ns);
// A "Vm...:" field of /proc/<pid>/status in kB; -1 when missing.
long StatusKb(pid_t pid, const char* field);
int OpenFdCount(pid_t pid);
// A process's CPU over a window, % of one core: from utime + stime (10 ms
// ticks) and, finely, from the threads' schedstat (ns).
class CpuWindow {
 public:
  bool Begin(pid_t pid);  // false when /proc cannot be read
  bool End(pid_t pid, double& percent, double& precisePercent);

 private:
  uint64_t Ticks0 = 0;
  uint64_t Ns0 = 0;
  SteadyTime Start;
};

// How busy the shared machine was: the one-minute load average, and the
// kernel's count of microseconds in which some runnable task waited for a
// CPU (/proc/pressure/cpu; -1 without it).
double LoadAverage();
int64_t CpuPressureUs();
// True when one of the process's descriptors is a pseudo-terminal slave.
bool HoldsPts(pid_t pid);

}  // namespace trelk::bench
