// vm-link-probe: the link to the unit (TCom, as the window runs it) on COM n
// inside the bench guest, with every change of its state printed on one
// line, stamped in the boot clock's milliseconds (the clock of
// /proc/uptime, so the guest's scenario script can time against it).
//
//   vm-link-probe PORT       then on standard input: do N 0|1, port N, cpu, quit
//
// Lines: "<ms> link <open|reopen|failed> <normal|down> <keyword> <device>"
//        "<ms> inputs BITS"
//        "<ms> cpu <ms of CPU the link's threads used so far, to the µs>"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// CPU used by the link's own thread(s), in ms to the microsecond: the CPU
// time of this process less that of this main thread, whose looking every
// few ms stands in for the window's timer and is not the link's cost. Both
// clocks count the time our threads really ran, not whole clock ticks
// charged to whoever ran when one fell, so a machine busy elsewhere (a
// slower guest) does not lift the figure by a tick's share.
double LinkCpuMs() {
  timespec process{}, main{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process) != 0 ||
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &main) != 0) {
    return -1;
  }
  const auto ns = [](const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
  };
  return static_cast<double>(ns(process) - ns(main)) / 1e6;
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
          std::printf("%lld cpu %.3f\n", BootMs(), LinkCpuMs());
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
