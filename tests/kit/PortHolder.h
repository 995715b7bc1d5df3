#pragma once
// Another process that holds COM<n> open, as a second program on the port
// would, until the test lets go: through the link's own class (lock and
// exclusive flag), by a plain open (a terminal program, ModemManager), or by
// a plain open with the kernel's exclusive flag set.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LineSettings.h"
#include "PortNaming.h"
#include "RsCom.h"

namespace trelk::test {

class PortHolder {
 public:
  enum class Way { Link, Plain, Exclusive };

  PortHolder() = default;
  ~PortHolder() { Release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  // True once the child has the port open the given way.
  bool Hold(int portNo, Way way = Way::Link) {
    int ready[2], release[2];
    if (pipe(ready) != 0) return false;
    if (pipe(release) != 0) return false;
    Child = fork();
    if (Child == 0) {
      close(release[1]);  // else the read below never sees the end
      CCRsCom holder;
      char ok = 0;
      if (way == Way::Link) {
        ok = holder.Open(portNo, kUnitLine) == kOpenOk;
      } else {
        const int fd = open(ResolvePort(portNo).Device, O_RDWR | O_NOCTTY | O_NONBLOCK);
        ok = fd >= 0 && (way == Way::Plain || ioctl(fd, TIOCEXCL) == 0);
      }
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(release[0], &c, 1);
      _exit(0);  // as a program that ends: no clean-up of the port
    }
    close(release[0]);
    close(ready[1]);
    ReleaseFd = release[1];
    char ok = 0;
    const bool got = Child > 0 && read(ready[0], &ok, 1) == 1 && ok;
    close(ready[0]);
    return got;
  }

  pid_t Pid() const { return Child; }

  // The child closes the port and ends.
  void Release() {
    if (ReleaseFd >= 0) close(ReleaseFd);
    ReleaseFd = -1;
    if (Child > 0) waitpid(Child, nullptr, 0);
    Child = -1;
  }

 private:
  pid_t Child = -1;
  int ReleaseFd = -1;
};

}  // namespace trelk::test
