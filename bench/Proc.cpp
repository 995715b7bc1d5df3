/*
 * Takes CPU time, memory, context switches and open descriptors from /proc and the kernel's CPU
 * clocks, for benchmarks that watch another process or their own threads. CpuWindow and
 * OtherThreadsCpu store counters and a start time in Begin; End or Percent then divides the growth
 * since by the wall time. The other readers keep no state, so a caller wanting a change over time
 * subtracts two calls. Memory fields share one line parser, and the descriptor questions share one
 * walk over the fd directory.
 */
#include "Proc.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Files.h"

namespace trelk::bench {

namespace {

constexpr int kUtimeField = 14;  // 1-based fields of /proc/<pid>/stat
constexpr int kStimeField = 15;
constexpr char kPtsPrefix[] = "/dev/pts/";

std::string ProcPath(pid_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

double CpuSeconds(clockid_t which) {
  timespec t{};
  clock_gettime(which, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

void OtherThreadsCpu::Begin() {
  Process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  Self0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  Start = Now();
}

// Must run on the thread that called Begin, because the thread clock belongs to whichever thread
// asks. With 0.5 s used by the process, 0.3 s of it by the caller, over 2 s of wall time, the
// result is 10. No elapsed time gives -1.
double OtherThreadsCpu::Percent() const {
  const double wall = MillisBetween(Start, Now()) / 1000.0;
  const double others = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - Process0) -
                        (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - Self0);
  return wall > 0 ? others / wall * 100.0 : -1;
}

// Sums over the threads alive now, so a thread that has ended takes its count out of the total.
int64_t OtherThreadsSleeps() {
  namespace fs = std::filesystem;
  const std::string self = std::to_string(syscall(SYS_gettid));
  int64_t total = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    if (task.path().filename() == self) continue;
    std::ifstream in(task.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      constexpr char kKey[] = "voluntary_ctxt_switches:";
      // Matching at the start of the line keeps out "nonvoluntary_ctxt_switches:", which contains
      // the same key.
      if (line.rfind(kKey, 0) == 0) total += std::stoll(line.substr(sizeof kKey - 1));
    }
  }
  return total;
}

std::string ProgramCopyIn(const std::string& program, const std::string& dir) {
  namespace fs = std::filesystem;
  // Program "/opt/tool" with dir "/tmp/x1" becomes "/tmp/x1/tool-x1", so the name differs wherever
  // the directory's name does.
  const fs::path to =
      fs::path(dir) / (fs::path(program).filename().string() + "-" + fs::path(dir).filename().string());
  return test::LinkProgramAs(program, to.string()) ? to.string() : "";
}

bool CpuTicks(pid_t pid, uint64_t& ticks) {
  std::ifstream in(ProcPath(pid, "stat"));
  std::string text;
  if (!std::getline(in, text)) return false;
  // The command name may hold spaces and parentheses: fields start after the last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  // Skips the parenthesis and the space after it, so the first word read is the state.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  uint64_t utime = 0;
  uint64_t stime = 0;
  for (int index = 3; fields >> field; ++index) {  // the state is field 3
    if (index == kUtimeField) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (index == kStimeField) {
      stime = std::strtoull(field.c_str(), nullptr, 10);
      ticks = utime + stime;
      return true;
    }
  }
  return false;
}

long TicksPerSecond() { return sysconf(_SC_CLK_TCK); }

bool CpuWindow::Begin(pid_t pid) {
  Start = Now();
  return CpuTicks(pid, Ticks0) && TaskRunNs(pid, Ns0);
}

bool CpuWindow::End(pid_t pid, double& percent, double& precisePercent) {
  constexpr double kNsPerSecond = 1e9;
  constexpr double kPercent = 100.0;
  uint64_t ticks = 0;
  uint64_t ns = 0;
  const SteadyTime end = Now();
  if (!CpuTicks(pid, ticks) || !TaskRunNs(pid, ns)) return false;
  const double seconds = MillisBetween(Start, end) / 1000.0;
  // For example, 3 ticks at 100 per second over 10 s is 0.3 %.
  percent = static_cast<double>(ticks - Ticks0) / static_cast<double>(TicksPerSecond()) / seconds *
            kPercent;
  precisePercent = static_cast<double>(ns - Ns0) / kNsPerSecond / seconds * kPercent;
  return true;
}

bool TaskRunNs(pid_t pid, uint64_t& ns) {
  const std::string tasks = ProcPath(pid, "task");
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return false;
  ns = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
    uint64_t run = 0;
    // The first number in schedstat is the time on the CPU. A thread that ended after being listed
    // fails to read and adds nothing.
    if (in >> run) ns += run;
  }
  closedir(dir);
  return true;
}

namespace {

// A "Field:  N kB" line of one of /proc/<pid>'s files.
long FieldKb(pid_t pid, const char* file, const char* field) {
  std::ifstream in(ProcPath(pid, file));
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(in, line)) {
    // The colon must follow directly, so asking for "Pss" does not match "Pss_Dirty:".
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      return std::strtol(line.c_str() + length + 1, nullptr, 10);
    }
  }
  return -1;
}

}  // namespace

long StatusKb(pid_t pid, const char* field) { return FieldKb(pid, "status", field); }

long RollupKb(pid_t pid, const char* field) { return FieldKb(pid, "smaps_rollup", field); }

namespace {

// Returns the number of descriptors, or -1 when the directory cannot be opened. Those whose link
// cannot be read are counted but not visited.
template <typename Visit>
int EachFdTarget(pid_t pid, Visit visit) {
  const std::string fds = ProcPath(pid, "fd");
  DIR* dir = opendir(fds.c_str());
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    ++count;
    char target[PATH_MAX];
    // readlink does not terminate the string; the byte held back leaves room for the zero.
    const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (n > 0) {
      target[n] = '\0';
      visit(std::string(target));
    }
  }
  closedir(dir);
  return count;
}

}  // namespace

int OpenFdCount(pid_t pid) {
  // Opening the directory adds a descriptor of our own to our own count.
  const int count = EachFdTarget(pid, [](const std::string&) {});
  return pid == getpid() && count > 0 ? count - 1 : count;
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  // Stays -1 when the file cannot be opened.
  double load = -1;
  in >> load;
  return load;
}

int64_t CpuPressureUs() {
  std::ifstream in("/proc/pressure/cpu");
  std::string word;
  while (in >> word) {
    // The first total is on the "some" line, so the later "full" line is never reached.
    if (word.rfind("total=", 0) == 0) return std::strtoll(word.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// An unreadable fd directory also gives false, the same as holding no terminal.
bool HoldsPts(pid_t pid) {
  bool found = false;
  EachFdTarget(pid, [&](const std::string& target) {
    if (target.rfind(kPtsPrefix, 0) == 0) found = true;
  });
  return found;
}

}  // namespace trelk::bench
