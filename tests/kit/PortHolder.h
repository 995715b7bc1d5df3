#pragma once
// Another process that holds a port open, as a second program on it would,
// until the test or bench lets go: through the link's own class (lock and
// exclusive flag), by a plain open (a terminal program, ModemManager, a
// prober), or by a plain open with the kernel's exclusive flag set; as root
// or, once it holds the port, as another user. And another process that
// opens a port once and reports what it saw.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "LineSettings.h"
#include "PortNaming.h"
#include "RsCom.h"

namespace trelk::test {

// Another user than the tests' root: one whose descriptors root without
// CAP_SYS_PTRACE cannot look into, and whom a device's mode, other users'
// lock files and the kernel's exclusive flag stop.
inline constexpr uid_t kNobody = 65534;

// This process becomes nobody for good: no groups, nobody's group and user.
inline bool BecomeNobody() {
  return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

// Runs look in a child process, which may change what it is (another user,
// fewer capabilities) without touching the test, and returns the plain
// struct it reported; nothing when the child reported none.
template <typename Seen>
std::optional<Seen> SeenInChild(const std::function<Seen()>& look) {
  static_assert(std::is_trivially_copyable_v<Seen>, "it crosses a pipe as bytes");
  int report[2];
  if (pipe(report) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    const Seen seen = look();
    (void)!write(report[1], &seen, sizeof seen);
    _exit(0);
  }
  close(report[1]);
  Seen seen{};
  const bool got = child > 0 && read(report[0], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen);
  close(report[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  if (!got) return std::nullopt;
  return seen;
}

class PortHolder {
 public:
  enum class Way { Link, Plain, Exclusive };

  PortHolder() = default;
  ~PortHolder() { Release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  // True once the child has COM n open the given way.
  bool Hold(int portNo, Way way = Way::Link) { return Start(portNo, "", way, -1); }
  // The same for a device by its path (an alias, a pty's far end). With
  // endAfterMs >= 0 the child ends by itself that long after, still holding
  // the port (the kernel closes it), as a prober does.
  bool Hold(const std::string& device, Way way = Way::Plain, int endAfterMs = -1) {
    return Start(0, device, way, endAfterMs);
  }
  // For the next Hold: once the child holds the port it becomes nobody, a
  // program of another user that root cannot look into without
  // CAP_SYS_PTRACE; Hold is true only if it did.
  void HoldAsNobody() { AsNobody = true; }

  pid_t Pid() const { return Child; }
  // False while the child lives (or is a zombie nobody reaped yet).
  bool Ended() const { return Child > 0 && kill(Child, 0) != 0; }

  // The child closes the port and lives on until Release.
  void ClosePort() { (void)!write(CommandFd, "c", 1); }

  // The child ends (closing the port if it still has it open).
  void Release() {
    if (CommandFd >= 0) close(CommandFd);
    CommandFd = -1;
    if (Child > 0) waitpid(Child, nullptr, 0);
    Child = -1;
  }

 private:
  static constexpr int kMaxInheritedFd = 1024;

  bool Start(int portNo, const std::string& device, Way way, int endAfterMs) {
    int ready[2], command[2];
    if (pipe(ready) != 0) return false;
    if (pipe(command) != 0) return false;
    Child = fork();
    if (Child == 0) {
      // Nothing else of the parent's: another pty master kept open here
      // would keep its unit's port from hanging up, and the write end of
      // the command pipe would keep the read below from seeing its end.
      for (int other = 3; other < kMaxInheritedFd; ++other) {
        if (other != ready[1] && other != command[0]) close(other);
      }
      RunChild(portNo, device, way, endAfterMs, AsNobody, ready[1], command[0]);
    }
    close(command[0]);
    close(ready[1]);
    CommandFd = command[1];
    char ok = 0;
    const bool got = Child > 0 && read(ready[0], &ok, 1) == 1 && ok;
    close(ready[0]);
    return got;
  }

  [[noreturn]] static void RunChild(int portNo, const std::string& device, Way way,
                                    int endAfterMs, bool asNobody, int readyFd, int commandFd) {
    const std::string path = device.empty() ? ResolvePort(portNo).Device : device;
    CCRsCom holder;
    int fd = -1;
    char ok = 0;
    if (way == Way::Link) {
      const int32_t result = device.empty() ? holder.Open(portNo, kUnitLine)
                                            : holder.OpenPath(path.c_str(), kUnitLine);
      ok = result == kOpenOk;
    } else {
      fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      ok = fd >= 0 && (way == Way::Plain || ioctl(fd, TIOCEXCL) == 0);
    }
    if (ok && asNobody) ok = BecomeNobody();
    (void)!write(readyFd, &ok, 1);
    if (endAfterMs >= 0) {
      pollfd p{commandFd, POLLIN, 0};
      poll(&p, 1, endAfterMs);
      _exit(0);  // ends holding it: the kernel closes the port
    }
    char c;
    if (read(commandFd, &c, 1) == 1) {  // ClosePort: close it, live on
      if (fd >= 0) close(fd);
      holder.Close();
      (void)!read(commandFd, &c, 1);
    }
    _exit(0);  // as a program that ends: no clean-up of the port
  }

  pid_t Child = -1;
  int CommandFd = -1;
  bool AsNobody = false;
};

}  // namespace trelk::test
