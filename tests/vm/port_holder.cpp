// vm-port-holder: another program on a serial port inside the bench guest,
// as a terminal program, a prober or a far end would hold it.
//
//   vm-port-holder PATH [--lock] [--excl] [--ixon] [--send HEX]
//                  [--write N [--write-delay MS]] [--seconds S]
//
// With --lock it first takes the lock file /run/lock/LCK..<base name of
// PATH> as terminal programs do (the PID as "%10d\n"; refused while a live
// process holds it: prints "locked <pid>" and ends with 3) and removes it at
// the end. Opens PATH (no controlling terminal, not waiting for carrier), optionally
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
#include <fstream>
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

constexpr char kLockDir[] = "/run/lock";

std::string LockPath(const std::string& device) {
  return std::string(kLockDir) + "/LCK.." + device.substr(device.rfind('/') + 1);
}

// Takes the lock file as terminal programs do: a live owner refuses, a dead
// one's file is stale and goes. The live owner's PID when refused, else 0.
long TakeLock(const std::string& path) {
  std::ifstream in(path);
  long owner = 0;
  if (in >> owner && owner > 0 && (kill(static_cast<pid_t>(owner), 0) == 0 || errno == EPERM)) {
    return owner;
  }
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return -1;
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  const bool ok = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
  close(fd);
  return ok ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vm-port-holder PATH [--lock] [--excl] [--ixon] [--send HEX] "
                         "[--write N] [--seconds S]\n");
    return 64;
  }
  bool excl = false, ixon = false, lock = false;
  std::string send;
  int write = 0;
  int writeDelayMs = 0;
  int seconds = 3600;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--excl") {
      excl = true;
    } else if (arg == "--lock") {
      lock = true;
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

  const std::string lockPath = LockPath(argv[1]);
  if (lock) {
    const long owner = TakeLock(lockPath);
    if (owner != 0) {
      std::printf("%lld locked %ld\n", BootMs(), owner);
      return 3;
    }
  }
  const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (lock) unlink(lockPath.c_str());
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
  if (lock) unlink(lockPath.c_str());
  return 0;
}
