/*
 * Runs a program as a child process with its output in a file, and adds two helpers for looking at
 * files. Start records the pid, and Running, WaitExit and Kill collect the child through Reap.
 * Reap keeps the exit status and sets Reaped, after which the pid is neither waited for nor
 * signalled again, since the system may reuse it.
 */
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "Wait.h"

extern char** environ;

namespace trelk::test {

ChildProcess::~ChildProcess() {
  if (Child > 0 && !Reaped) Kill();
}

bool ChildProcess::Start(const std::string& program,
                         const std::map<std::string, std::string>& env,
                         const std::string& outputFile) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : env) {
    // An empty value removes an inherited variable instead of setting it to nothing.
    if (value.empty()) {
      all.erase(key);
    } else {
      all[key] = value;
    }
  }
  std::vector<std::string> entries;
  for (const auto& [key, value] : all) entries.push_back(key + "=" + value);
  std::vector<char*> envp;
  // These pointers lead into the strings of entries, so they are taken only once that vector has
  // stopped growing.
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Actions run in the order added: stdout must already lead to the file when stderr becomes its
  // copy.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawn(&Child, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) Child = -1;
  Reaped = false;
  return rc == 0;
}

bool ChildProcess::Reap(bool block) {
  if (Child <= 0 || Reaped) return Reaped;
  pid_t got;
  do {
    got = waitpid(Child, &Status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == Child) Reaped = true;
  return Reaped;
}

bool ChildProcess::Running() { return Child > 0 && !Reap(false); }

std::optional<int> ChildProcess::WaitExit(int timeoutMs) {
  if (!WaitUntil([this] { return !Running(); }, timeoutMs)) return std::nullopt;
  // Running is also false for a child that never started, and a signal leaves no exit code; both
  // give nullopt, like a timeout.
  if (!Reaped || !WIFEXITED(Status)) return std::nullopt;
  return WEXITSTATUS(Status);
}

void ChildProcess::Kill() {
  if (Child <= 0 || Reaped) return;
  kill(Child, SIGKILL);
  Reap(true);
}

bool IsLockedByOther(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A lock held through another open of the file conflicts even within this process.
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // also drops the lock if we got it
  return held;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace trelk::test
