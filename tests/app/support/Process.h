#pragma once
// A child process of the test: started with extra environment variables and
// its output in a file, watched without blocking, killed at the end.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trelk::test {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills and reaps a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program with args, the test's environment plus env (an empty
  // value removes the variable); stdout and stderr go to outputFile.
  bool Start(const std::string& program, const std::map<std::string, std::string>& env,
             const std::string& outputFile, const std::vector<std::string>& args = {});

  bool Running();
  // The exit code once the child has ended normally within timeoutMs;
  // nothing when it still runs or was ended by a signal.
  std::optional<int> WaitExit(int timeoutMs);
  // SIGKILL, then reaps it.
  void Kill();

  pid_t Pid() const { return Child; }

 private:
  bool Reap(bool block);

  pid_t Child = -1;
  bool Reaped = false;
  int Status = 0;
};

// The lock file among the open descriptors of pid, found by its name
// (<name>.lock) wherever it lives; "" when the process holds none by that name.
std::string LockFileHeldBy(pid_t pid, const std::string& name);

// program also reachable as path: a hard link where possible, else a copy;
// executable by its owner. The path's directory must exist.
void LinkProgramAs(const std::string& program, const std::string& path);

// True when another open file description holds an exclusive flock on path.
bool IsLockedByOther(const std::string& path);

std::string ReadFile(const std::string& path);

}  // namespace trelk::test
