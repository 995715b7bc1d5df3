// vm-link-probe: the link to the unit (TCom, as the window runs it) on COM n
// inside the bench guest, with every change of its state printed on one
// line, stamped in the boot clock's milliseconds (the clock of
// /proc/uptime, so the guest's scenario script can time against it).
//
//   vm-link-probe PORT       then on standard input: do N 0|1, port N, cpu, quit
//
// Lines: "<ms> link <open|reopen|failed> <normal|down> <keyword> <device>"
//        "<ms> inputs BITS"
//        "<ms> cpu <ms of CPU the link's thread used so far>"

#include <dirent.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "FailureText.h"
#include "ThreadCom.h"

namespace {

constexpr int kLookMs = 5;  // how often the window-side state is looked at
constexpr int kBits = 8;

long long BootMs() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// CPU used by the link's own thread(s), in ms: every thread but this main
// one, whose looking every few ms stands in for the window's timer and is
// not the link's cost.
long long LinkCpuMs() {
  const long ticks = sysconf(_SC_CLK_TCK);
  long long total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  const std::string self = std::to_string(getpid());
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.' || self == task->d_name) continue;
    std::ifstream stat(std::string("/proc/self/task/") + task->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::atoll(field.c_str());
      if (i == 15) stime = std::atoll(field.c_str());
    }
    total += utime + stime;
  }
  closedir(tasks);
  return total * 1000 / ticks;
}

const char* StateName(int32_t state) {
  switch (state) {
    case trelk::kStateOpen:
      return "open";
    case trelk::kStateFailed:
      return "failed";
    default:
      return "reopen";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vm-link-probe PORT\n");
    return 64;
  }
  trelk::TCom link(false, std::atoi(argv[1]));
  std::string last;
  std::string lastInputs;
  std::string pending;
  bool running = true;
  while (running) {
    const trelk::OpenFailure failure = link.LastFailure();
    const int32_t state = link.CurrentState();
    std::string now = std::string(StateName(state)) + " " +
                      (link.IsLinkDown() ? "down" : "normal") + " " +
                      trelk::CauseKeyword(failure.Cause) + " " +
                      (failure.Device[0] ? failure.Device : "-");
    if (now != last) {
      std::printf("%lld link %s\n", BootMs(), now.c_str());
      last = now;
    }
    std::string inputs;
    for (int i = 0; i < kBits; ++i) inputs.push_back(link.GetDi(i) ? '1' : '0');
    if (state == trelk::kStateOpen && !link.IsLinkDown() && inputs != lastInputs) {
      std::printf("%lld inputs %s\n", BootMs(), inputs.c_str());
      lastInputs = inputs;
    }
    std::fflush(stdout);

    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, kLookMs) > 0) {
      char buf[256];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t lf;
      while ((lf = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        int a = 0, b = 0;
        if (line == "quit") {
          running = false;
        } else if (line == "cpu") {
          std::printf("%lld cpu %lld\n", BootMs(), LinkCpuMs());
        } else if (std::sscanf(line.c_str(), "do %d %d", &a, &b) == 2) {
          link.SetDo(a - 1, b != 0);
        } else if (std::sscanf(line.c_str(), "port %d", &a) == 1) {
          link.ChangePort(a);
        }
      }
    }
  }
  return 0;
}
