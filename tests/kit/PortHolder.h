#pragma once
// Another process that holds a port open, as a second program on it would,
// until the test or bench lets go: through the link's own class (lock and
// exclusive flag), by a plain open (a terminal program, ModemManager, a
// prober), or by a plain open with the kernel's exclusive flag set; as root
// or, once it holds the port, as another user. And another process that
// opens a port once and reports what it saw.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Helper.h"
#include "PortNaming.h"

namespace trelk::test {

// Another user than the tests' root: one whose descriptors root without
// CAP_SYS_PTRACE cannot look into, and whom a device's mode, other users'
// lock files and the kernel's exclusive flag stop.
inline constexpr uid_t kNobody = 65534;

// One open of COM n (under this process's serial device directory) by
// another process, the helper: as this user, as nobody, or as root without
// CAP_SYS_PTRACE; lockFile, when given, is read while the port is open.
// What it saw; Ran is 0 when it could not become what was asked or did
// not report.
inline OpenSeen OpenInAnotherProcess(int portNo, bool asNobody, bool dropPtrace = false,
                                     const std::string& lockFile = "") {
  OpenSeen seen;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return seen;
  std::vector<std::string> args{"open", "--device-dir", SerialDeviceDir(), "--port",
                                std::to_string(portNo)};
  if (asNobody) args.push_back("--as-nobody");
  if (dropPtrace) args.push_back("--drop-ptrace");
  if (!lockFile.empty()) args.insert(args.end(), {"--lock-file", lockFile});
  const pid_t child = SpawnHelper(args, {report[1]});
  close(report[1]);
  OpenSeen got;
  // More than a pipe writes in one piece: read until all of it or the end.
  size_t have = 0;
  while (child > 0 && have < sizeof got) {
    const ssize_t n = read(report[0], reinterpret_cast<char*>(&got) + have, sizeof got - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  const bool whole = have == sizeof got;
  close(report[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return whole ? got : seen;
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
  // The child is the kit's helper program, a process of its own from its
  // first instruction (tests/kit/Helper.h): it holds the port under this
  // process's serial device directory, so under its lock directory too.
  bool Start(int portNo, const std::string& device, Way way, int endAfterMs) {
    int ready[2], command[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    if (pipe2(command, O_CLOEXEC) != 0) {
      close(ready[0]);
      close(ready[1]);
      return false;
    }
    std::vector<std::string> args{"hold", "--device-dir", SerialDeviceDir(), "--way",
                                  way == Way::Link ? "link" : way == Way::Plain ? "plain" : "exclusive"};
    if (device.empty()) {
      args.insert(args.end(), {"--port", std::to_string(portNo)});
    } else {
      args.insert(args.end(), {"--device", device});
    }
    if (endAfterMs >= 0) args.insert(args.end(), {"--end-after", std::to_string(endAfterMs)});
    if (AsNobody) args.push_back("--as-nobody");
    Child = SpawnHelper(args, {ready[1], command[0]});
    close(command[0]);
    close(ready[1]);
    CommandFd = command[1];
    char ok = 0;
    const bool got = Child > 0 && read(ready[0], &ok, 1) == 1 && ok;
    close(ready[0]);
    return got;
  }

  pid_t Child = -1;
  int CommandFd = -1;
  bool AsNobody = false;
};

}  // namespace trelk::test
