#pragma once
// A program started as a child of a test or of the benchmark: the caller's
// environment changed as asked, its standard streams where asked, watched
// without blocking, killed and reaped at the end.

#include <sys/types.h>

#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trelk::test {

// Where the child's standard streams go.
struct ChildStreams {
  std::string In = "/dev/null";
  std::string Out = "/dev/null";  // standard output, a file made afresh
  std::string Err;                // standard error; "" puts it beside the output
  int OutFd = -1;   // when not -1, standard output instead (a pipe the caller reads)
  int PassFd = -1;  // when not -1, becomes the child's descriptor 3
  std::vector<int> PassFds;  // or these, its descriptors 3, 4, ... in turn
};

// The caller's environment plus env; an empty value removes the variable.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& env);

// Starts argv[0] with argv. Interrupt, terminate, hang-up, quit and broken
// pipe take their default actions in the child whatever the caller ignores;
// the child stays in the caller's process group, so an interrupt of the
// caller ends it too. It is killed when the caller ends, however it ends
// (through the helper's exec mode; the kernel ties this to the calling
// thread, so start children from a thread that lives as long as they do).
// The child's pid, or -1 when it could not start.
pid_t SpawnChild(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const ChildStreams& streams);

class Child {
 public:
  Child() = default;
  ~Child();  // kills and reaps a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Start(const std::vector<std::string>& argv,
             const std::map<std::string, std::string>& env, const ChildStreams& streams = {});
  // Standard output and error both to outputFile; input from /dev/null.
  bool Start(const std::vector<std::string>& argv,
             const std::map<std::string, std::string>& env, const std::string& outputFile);

  bool Running();
  // The exit code once the child has ended normally within timeoutMs;
  // nothing when it still runs or was ended by a signal.
  std::optional<int> WaitExit(int timeoutMs);
  void Signal(int sig);
  // Sends sig, then reaps the child.
  void Kill(int sig = SIGKILL);

  pid_t Pid() const { return Id; }

 private:
  bool Reap(bool block);

  pid_t Id = -1;
  bool Reaped = true;
  int Status = 0;
};

}  // namespace trelk::test
