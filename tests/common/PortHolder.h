#pragma once
// Another process that holds COM<n> open, as a second program on the port
// would, until the test lets go.

#include <sys/wait.h>
#include <unistd.h>

#include "RsCom.h"
#include "ThreadCom.h"

namespace trelk::test {

class PortHolder {
 public:
  PortHolder() = default;
  ~PortHolder() { Release(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  // True once the child has the port open with the link's settings.
  bool Hold(int portNo) {
    int ready[2], release[2];
    if (pipe(ready) != 0) return false;
    if (pipe(release) != 0) return false;
    Child = fork();
    if (Child == 0) {
      close(release[1]);  // else the read below never sees the end
      CCRsCom holder;
      const char ok = holder.Open(portNo, kBaudRate, kDataBits, kParityOff, kStopBitsOne,
                                  kFlowNone, kReadIntervalMs, kTimeoutMultiplierMs,
                                  kTimeoutConstantMs) == kOpenOk;
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(release[0], &c, 1);
      _exit(0);
    }
    close(release[0]);
    close(ready[1]);
    ReleaseFd = release[1];
    char ok = 0;
    const bool got = Child > 0 && read(ready[0], &ok, 1) == 1 && ok;
    close(ready[0]);
    return got;
  }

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
