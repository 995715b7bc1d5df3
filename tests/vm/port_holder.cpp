// vm-port-holder: another program on a serial port inside the bench guest,
// as a terminal program, a prober or a far end would hold it.
//
//   vm-port-holder PATH [--excl] [--ixon] [--send HEX] [--write N [--write-delay MS]]
//                  [--seconds S]
//
// Opens PATH (no controlling terminal, not waiting for carrier), optionally
// sets the kernel's exclusive flag, optionally makes the line raw 9600 with
// XON/XOFF output flow control (a far end's XOFF then holds what it writes
// in the kernel), sends the HEX bytes, prints "held <pid> ...", queues N
// bytes (after MS ms) and prints "wrote ...", and holds the port until S
// seconds pass or SIGTERM. At the end it prints "end ...". Each line starts
// with the boot clock's milliseconds (as /proc/uptime) and gives the bytes
// still queued (outq) and the modem lines it raises (RTS|DTR).

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t gStop = 0;
void OnStop(int) { gStop = 1; }

int Queued(int fd) {
  int n = -1;
  ioctl(fd, TIOCOUTQ, &n);
  return n;
}

std::string Lines(int fd) {
  int bits = 0;
  if (ioctl(fd, TIOCMGET, &bits) != 0) return "unknown";
  std::string out;
  if (bits & TIOCM_RTS) out += "RTS|";
  if (bits & TIOCM_DTR) out += "DTR|";
  if (out.empty()) return "none";
  out.pop_back();
  return out;
}

long long BootMs() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void Report(const char* what, int fd) {
  std::printf("%lld %s %d outq %d lines %s\n", BootMs(), what, static_cast<int>(getpid()),
              Queued(fd), Lines(fd).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vm-port-holder PATH [--excl] [--ixon] [--send HEX] "
                         "[--write N] [--seconds S]\n");
    return 64;
  }
  bool excl = false, ixon = false;
  std::string send;
  int write = 0;
  int writeDelayMs = 0;
  int seconds = 3600;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--excl") {
      excl = true;
    } else if (arg == "--ixon") {
      ixon = true;
    } else if (arg == "--send" && i + 1 < argc) {
      send.push_back(static_cast<char>(std::strtol(argv[++i], nullptr, 16)));
    } else if (arg == "--write" && i + 1 < argc) {
      write = std::atoi(argv[++i]);
    } else if (arg == "--write-delay" && i + 1 < argc) {
      writeDelayMs = std::atoi(argv[++i]);
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "vm-port-holder: bad argument %s\n", arg.c_str());
      return 64;
    }
  }
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::printf("%lld refused %s\n", BootMs(), std::strerror(errno));
    return 2;
  }
  if (excl && ioctl(fd, TIOCEXCL) != 0) std::printf("%lld no-excl %s\n", BootMs(), std::strerror(errno));
  if (ixon) {
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B9600);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_iflag |= IXON;
    tcsetattr(fd, TCSANOW, &tio);
  }
  if (!send.empty() && ::write(fd, send.data(), send.size()) < 0) {
    std::printf("%lld send-failed %s\n", BootMs(), std::strerror(errno));
  }
  Report("held", fd);
  if (write > 0) {
    const timespec pause{writeDelayMs / 1000, (writeDelayMs % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
    const std::string bytes(static_cast<size_t>(write), 'x');
    if (::write(fd, bytes.data(), bytes.size()) < 0) {
      std::printf("%lld write-failed %s\n", BootMs(), std::strerror(errno));
    }
    Report("wrote", fd);
  }
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_sec += seconds;
  sigset_t none;
  sigemptyset(&none);
  while (!gStop) {
    // Sleeps until the end or a stop signal (which interrupts it).
    if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == 0) break;
  }
  Report("end", fd);
  return 0;
}
