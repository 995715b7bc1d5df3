#pragma once
// A child that ends at once and that nobody reaps until the object goes: a
// zombie. It still answers kill(pid, 0), yet it has closed everything and
// holds no port.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "PortHolders.h"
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

  // True once /proc shows it as a zombie.
  bool Ready() const {
    return Pid > 0 && WaitUntil([&] {
             std::ifstream in("/proc/" + std::to_string(Pid) + "/stat");
             std::string text;
             std::getline(in, text);
             return StatState(text.c_str()) == 'Z';
           });
  }

  pid_t Pid = -1;
};

}  // namespace trelk::test
