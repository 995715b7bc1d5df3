#pragma once
// A child that ends at once and that nobody reaps until the object goes: a
// zombie. It still answers kill(pid, 0), yet it has closed everything and
// holds no port. And its live counterpart, the sleeper: a child that does
// nothing until the test ends it (the owner a lock file names, an idle
// process a look through /proc must pass).

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Wait.h"

namespace trelk::test {

class Zombie {
 public:
  Zombie() {
    Pid = fork();
    if (Pid == 0) _exit(0);
  }
  ~Zombie() {
    if (Pid > 0) waitpid(Pid, nullptr, 0);
  }
  Zombie(const Zombie&) = delete;
  Zombie& operator=(const Zombie&) = delete;

  // True once the whole child has ended (every thread of it: the parent
  // hears of it no sooner), left unreaped.
  bool Ready() const {
    return Pid > 0 && WaitUntil([&] {
             siginfo_t info{};
             return waitid(P_PID, static_cast<id_t>(Pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == Pid;
           });
  }

  pid_t Pid = -1;
};

class Sleeper {
 public:
  Sleeper() {
    Pid = fork();
    if (Pid == 0) {
      for (;;) pause();
    }
  }
  ~Sleeper() { End(); }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

  void End() {
    if (Pid <= 0) return;
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);  // reaped: a zombie would still answer kill(pid, 0)
    Pid = -1;
  }

  pid_t Pid = -1;
};

}  // namespace trelk::test
