/*
 * Times the search for other holders of a serial device and the open built on it, then the CPU a
 * link uses while a lock file refuses its port. The measuring functions publish a pseudo-terminal
 * as COM1 in a temporary directory, point the serial device directory at it and reset that before
 * they return, so two of them must not run at once. A failure travels as text in the run's Error,
 * and later steps are skipped once it is set. The rows functions repeat a measurement plan.Runs
 * times and turn the figures into report rows, which a single failed run marks invalid.
 */
#include "HolderBench.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

#include "LineSettings.h"
#include "PortHolder.h"
#include "PortHolders.h"
#include "PortNaming.h"
#include "Proc.h"
#include "TempDir.h"
#include "RsCom.h"
#include "Stats.h"
#include "PtyPair.h"
#include "Targets.h"
#include "ThreadCom.h"
#include "Wait.h"
#include "Zombie.h"

namespace trelk::bench {

namespace {

constexpr int kComNo = 1;
constexpr int kFdsPerChild = 4;  // besides what it inherits
constexpr int kReadyWaitMs = 30000;
constexpr char kHeldFile[] = "/dev/null";

// CPU time of the calling thread: the cost without the waits for a core
// that a shared machine adds to the wall-clock figure.
double ThreadCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // Seconds and nanoseconds both become microseconds: 1 s and 500000 ns give 1000000 + 500 =
  // 1000500.
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Returns -1 when /proc cannot be opened, so that a failure does not look like an empty machine.
int CountProcesses() {
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  int count = 0;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    std::strtol(entry->d_name, &end, 10);
    // A process directory has a name that is a number to its last character: "123" counts, while
    // "self" (no digits read) and "1a" (stops at the a) do not.
    if (end != entry->d_name && *end == '\0') ++count;
  }
  closedir(proc);
  return count;
}

// Sleeping children, each with a few descriptors of its own; killed and
// reaped when the crowd goes.
class Crowd {
 public:
  // The whole crowd is signalled before the first wait, so the children die side by side. A wait
  // broken by a signal is tried again, or the child would stay a zombie in /proc and be counted in
  // the next run.
  ~Crowd() {
    for (pid_t pid : Pids) kill(pid, SIGKILL);
    for (pid_t pid : Pids) {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  // True when count children were started and have reported over the pipe. After a false, those
  // already started are still in Pids and the destructor ends them.
  bool Gather(int count) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid < 0) break;
      if (pid == 0) {
        // Only async-signal-safe calls here: the bench may have threads.
        for (int f = 0; f < kFdsPerChild; ++f) open(kHeldFile, O_RDONLY);
        const char one = 1;
        (void)!write(ready[1], &one, 1);
        // The child must not leave this loop: it would carry on as a second copy of the bench. The
        // destructor's SIGKILL ends it.
        for (;;) pause();
      }
      Pids.push_back(pid);
    }
    // The parent gives up its own write end before reading; while it stayed open, read could not
    // report end of file if the children had died.
    close(ready[1]);
    // Every child has its descriptors once it has said so.
    size_t told = 0;
    const SteadyTime end = Now() + std::chrono::milliseconds(kReadyWaitMs);
    char buf[256];
    while (told < Pids.size() && Now() < end) {
      const ssize_t n = read(ready[0], buf, sizeof buf);
      if (n > 0) {
        // One read may bring the bytes of several children: with three waiting, n is 3 and told
        // rises by 3.
        told += static_cast<size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    close(ready[0]);
    return static_cast<int>(Pids.size()) == count && told == Pids.size();
  }

 private:
  std::vector<pid_t> Pids;
};

// Fills figures step by step and stops at the first error, so a figure not reached keeps its -1.
// The free device is looked up first, then opened and closed, and both report medians, which a few
// slow calls hardly move.
bool Measure(const std::string& device, int lookups, int opens, HolderFigures& figures,
             std::string& error) {
  figures.Processes = CountProcesses();
  struct stat st;
  if (stat(device.c_str(), &st) != 0) {
    error = "cannot stat " + device;
    return false;
  }
  std::vector<double> samples;
  std::vector<double> cpuSamples;
  for (int i = 0; i < lookups; ++i) {
    PortHolder holder;
    const SteadyTime start = Now();
    // The CPU clock is read inside the wall-clock span, so the wall figure carries the cost of
    // these two reads while the CPU figure leaves out the wall clock's.
    const double cpu0 = ThreadCpuUs();
    const bool held = FindHolder(st, holder);
    cpuSamples.push_back(ThreadCpuUs() - cpu0);
    samples.push_back(MicrosBetween(start, Now()));
    if (held) {
      // Nobody may hold it, or the scan stopped early and proves nothing.
      error = "the free device is held by PID " + std::to_string(holder.Pid);
      return false;
    }
  }
  figures.LookupUs = Median(samples);
  figures.LookupCpuUs = Median(cpuSamples);
  samples.clear();
  CCRsCom port;
  for (int i = 0; i < opens; ++i) {
    const SteadyTime start = Now();
    // The result is checked after the clock has stopped. Close runs after a refused open too, but
    // the samples are then dropped with the run.
    const int32_t result = port.Open(kComNo, kUnitLine);
    port.Close();
    samples.push_back(MicrosBetween(start, Now()));
    if (result != kOpenOk) {
      error = "the free port did not open (" + std::to_string(result) + ")";
      return false;
    }
  }
  figures.OpenCloseUs = Median(samples);
  return true;
}

}  // namespace

// Measures the same device twice, first without the crowd and then with it, so that the two sets
// of figures differ by the extra processes. If the first part fails, the crowd is not started.
HolderRun MeasureHolders(int extraProcesses, int lookups, int opens) {
  HolderRun run;
  test::TempDir dir;
  test::PtyPair unit;
  if (!dir.Ok() || !unit.Open() || !unit.Publish(dir.path(), "COM" + std::to_string(kComNo))) {
    run.Error = "cannot make the pseudo-terminal";
    return run;
  }
  SetSerialDeviceDir(dir.path().c_str());
  const std::string device = dir.path() + "/COM" + std::to_string(kComNo);
  if (Measure(device, lookups, opens, run.Alone, run.Error)) {
    Crowd crowd;
    if (!crowd.Gather(extraProcesses)) {
      run.Error = "cannot start " + std::to_string(extraProcesses) + " extra processes";
    } else {
      Measure(device, lookups, opens, run.Crowd, run.Error);
    }
  }
  SetSerialDeviceDir(nullptr);
  return run;
}

namespace {

constexpr int kLookups = 100;
constexpr int kOpens = 50;
constexpr double kUsPerMs = 1000.0;

}  // namespace

Rows HolderRows(const Plan& plan, int crowdSize) {
  const std::string crowd = "with " + std::to_string(crowdSize) + " extra processes";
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
  // Of the six rows this one alone is held to a target; the others are there to explain it.
  openCrowd.Target = kOpenCloseMs;
  int processesLo = 0;
  int processesHi = 0;
  for (int r = 0; r < plan.Runs; ++r) {
    const double load = LoadAverage();
    const HolderRun run = MeasureHolders(crowdSize, kLookups, kOpens);
    if (!run.Error.empty()) {
      // Valid is not set back by a later good run, so one failure spoils the six rows, though the
      // remaining runs still go ahead.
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
    // The first run seeds the minimum, since starting from 0 would keep it at 0: counts of 210 and
    // then 205 give 205. Seeding at r == 0 is enough because the note below is written when no run
    // has failed.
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
  return {lookup, lookupCrowd, lookupCpu, lookupCpuCrowd, open, openCrowd};
}

}  // namespace trelk::bench

namespace trelk::bench {

namespace {

using test::kNobody;  // the kit's other user
constexpr int kRefusedWaitMs = 10000;  // for the link to settle in the refusal
constexpr int kFifoOpens = 20;
constexpr time_t kLongAgoS = 60;  // far past the grace of a lock being written

// The link on COM n until it shows the port refused as in use, then its CPU
// over `seconds`; -1 with `error` set when it never settled there.
double RefusedCpu(int seconds, std::string& error) {
  TCom link(false, kComNo);
  // The failed state alone is not enough: a port that failed for another cause would give a figure
  // for the wrong case.
  const bool refused = test::WaitUntil(
      [&] {
        return link.CurrentState() == kStateFailed &&
               link.LastFailure().Cause == FailureCause::InUse;
      },
      kRefusedWaitMs);
  if (!refused) {
    error = "the link was not refused as in use";
    return -1;
  }
  // Starts after the refusal has settled, so the link's start-up and first attempts stay out of
  // the percentage.
  const OtherThreadsCpu cpu;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return cpu.Percent();
}

void WriteLock(const std::string& path, pid_t pid) {
  char text[16];
  // The PID is padded to ten places and ends in LF: 1234 becomes six spaces, 1234 and LF, 11
  // characters that fit text with their terminator. The temporary stream below closes at the end
  // of its statement, so the lock is complete before a link starts.
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  std::ofstream(path) << text;
}

}  // namespace

// Three cases in turn, each with its own file under the same lock name, removed before the next. A
// case that was not reached leaves its figure at -1.
RefusedRun MeasureRefused(int seconds, int opens) {
  RefusedRun run;
  test::TempDir dir;
  test::PtyPair unit;
  const std::string alias = "COM" + std::to_string(kComNo);
  if (!dir.Ok() || !unit.Open() || !unit.Publish(dir.path(), alias)) {
    run.Error = "cannot make the pseudo-terminal";
    return run;
  }
  const std::string lock = dir.path() + "/LCK.." + alias;
  SetSerialDeviceDir(dir.path().c_str());
  {
    // These two live to the closing brace, through the whole CPU measurement; the later cases then
    // have the lock file as their one obstacle.
    test::Zombie zombie;
    test::PortHolder plain;
    if (!zombie.Ready() || !plain.Hold(kComNo, test::PortHolder::Way::Plain)) {
      run.Error = "no zombie or no holder";
    } else {
      WriteLock(lock, zombie.Pid);
      run.ZombiePercent = RefusedCpu(seconds, run.Error);
    }
  }
  std::remove(lock.c_str());

  // Root's lock, mode 0600, long ago; the link runs as nobody, which may not
  // read it.
  if (run.Error.empty()) {
    WriteLock(lock, getpid());
    // UTIME_OMIT leaves the access time alone; the second entry sets the modification time 60 s
    // back, so a clock of 1000 gives 940.
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - kLongAgoS, 0}};
    // The order matters: the mode and time changes need root, so seteuid comes last. If an earlier
    // step fails, the process is still root and has nothing to undo. The directory and the
    // terminal are opened up so that the lock is what stops nobody.
    if (chmod(lock.c_str(), 0600) != 0 || utimensat(AT_FDCWD, lock.c_str(), times, 0) != 0 ||
        chmod(dir.path().c_str(), 0777) != 0 || chmod(unit.SlavePath().c_str(), 0666) != 0 ||
        seteuid(kNobody) != 0) {
      run.Error = "cannot play another user (needs root)";
    } else {
      // The link is created and destroyed inside this call, so it lives wholly as nobody. The way
      // back to root works because seteuid left the saved user ID alone.
      run.UnreadablePercent = RefusedCpu(seconds, run.Error);
      if (seteuid(0) != 0) run.Error = "cannot return to root";
    }
    std::remove(lock.c_str());
  }

  if (run.Error.empty()) {
    if (mkfifo(lock.c_str(), 0666) != 0) {
      run.Error = "cannot make the FIFO";
    } else {
      std::vector<double> samples;
      CCRsCom port;
      for (int i = 0; i < opens; ++i) {
        const SteadyTime start = Now();
        const int32_t result = port.Open(kComNo, kUnitLine);
        // The slowest open is reported, not the median: opening a FIFO for reading can block until
        // a writer comes, and a single such stall must show.
        samples.push_back(MillisBetween(start, Now()));
        if (result == kOpenOk) {
          run.Error = "the port opened past the FIFO";
          port.Close();
          break;
        }
      }
      // With opens at 0 there is no largest element to read, and the figure stays -1.
      if (!samples.empty()) run.FifoOpenMaxMs = *std::max_element(samples.begin(), samples.end());
      if (run.Error.empty()) run.FifoPercent = RefusedCpu(seconds, run.Error);
    }
    std::remove(lock.c_str());
  }
  SetSerialDeviceDir(nullptr);
  return run;
}

Rows RefusedRows(const Plan& plan, int seconds) {
  Row zombie("CPU of the link thread, refused: a zombie's lock, a plain holder on the port", "%");
  zombie.Target = kCpuPercent;
  Row unreadable("CPU of the link thread, refused: another user's lock it cannot read", "%");
  unreadable.Target = kCpuPercent;
  Row fifo("CPU of the link thread, refused: a FIFO as the lock file", "%");
  fifo.Target = kCpuPercent;
  Row open("Open refused by a FIFO as the lock file, slowest of " + std::to_string(kFifoOpens),
           "ms");
  open.Target = kRefusedOpenMs;
  for (int r = 0; r < plan.Runs; ++r) {
    const double load = LoadAverage();
    const RefusedRun run = MeasureRefused(seconds, kFifoOpens);
    if (!run.Error.empty()) {
      // The four rows come from one run, so they fail together; the reason is noted on the first.
      zombie.Valid = unreadable.Valid = fifo.Valid = open.Valid = false;
      zombie.Note = run.Error;
      std::fprintf(stderr, "  run %d: %s\n", r + 1, run.Error.c_str());
      continue;
    }
    zombie.Runs.push_back(run.ZombiePercent);
    unreadable.Runs.push_back(run.UnreadablePercent);
    fifo.Runs.push_back(run.FifoPercent);
    open.Runs.push_back(run.FifoOpenMaxMs);
    std::fprintf(stderr,
                 "  run %d: zombie %.3f %%, unreadable %.3f %%, FIFO %.3f %%, "
                 "refused open at most %.2f ms (load %.2f)\n",
                 r + 1, run.ZombiePercent, run.UnreadablePercent, run.FifoPercent,
                 run.FifoOpenMaxMs, load);
  }
  return {zombie, unreadable, fifo, open};
}

}  // namespace trelk::bench
