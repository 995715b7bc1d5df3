#pragma once
// Processes for the benchmarks: what /proc tells about one. Starting them
// is the test kit's (tests/kit/Child.h).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace trelk::bench {

using SteadyTime = std::chrono::steady_clock::time_point;
inline SteadyTime Now() { return std::chrono::steady_clock::now(); }
inline double MicrosBetween(SteadyTime from, SteadyTime to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}
inline double MillisBetween(SteadyTime from, SteadyTime to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The program under a file name of its own inside dir (a hard link, else a
// copy): the tool allows one copy per file name and user, so copies measured
// side by side, or beside a tool the operator has open, each need one. ""
// when neither can be made.
std::string ProgramCopyIn(const std::string& program, const std::string& dir);

// utime + stime of the whole process (all its threads), in clock ticks.
bool CpuTicks(pid_t pid, uint64_t& ticks);
long TicksPerSecond();
// Time on the CPU of the threads the process has now, in ns, from schedstat.
bool TaskRunNs(pid_t pid, uint64_t& ns);
// A "Vm...:" field of /proc/<pid>/status in kB; -1 when missing.
long StatusKb(pid_t pid, const char* field);
// A field of /proc/<pid>/smaps_rollup in kB ("Pss", "Private_Dirty", ...);
// -1 when missing.
long RollupKb(pid_t pid, const char* field);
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

// The CPU of this process's threads other than the calling one (the link's)
// over a window, % of one core: the process's own CPU time less the calling
// thread's, on the kernel's clocks of time really run, so the figure is what
// our threads cost, however busy the machine is with others.
class OtherThreadsCpu {
 public:
  OtherThreadsCpu() { Begin(); }
  void Begin();
  double Percent() const;  // since Begin

 private:
  double Process0 = 0;
  double Self0 = 0;
  SteadyTime Start;
};

// The times the process's other threads went to sleep of their own accord
// (voluntary context switches, /proc/self/task/*/status): each is a wake-up
// when it ends, so the count over a window is the wake-ups in it.
int64_t OtherThreadsSleeps();

// How busy the shared machine was: the one-minute load average, and the
// kernel's count of microseconds in which some runnable task waited for a
// CPU (/proc/pressure/cpu; -1 without it).
double LoadAverage();
int64_t CpuPressureUs();
// True when one of the process's descriptors is a pseudo-terminal slave.
bool HoldsPts(pid_t pid);

}  // namespace trelk::bench
