/*
 * Starts programs through the helper and follows each child until it is reaped. SpawnChild turns
 * arguments, environment and streams into one posix_spawn call and hands back a pid, which
 * Child::Start keeps. Running, WaitExit and Kill all learn of the child's end through Reap, which
 * stores its status. While Reaped is true no signal is sent, since the kernel may have given the
 * pid to another process.
 */
#include "Child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "Helper.h"
#include "Wait.h"

extern char** environ;

namespace trelk::test {

namespace {

constexpr int kPassedFd = 3;
constexpr int kOutFlags = O_WRONLY | O_CREAT | O_TRUNC;
constexpr mode_t kOutMode = 0600;

}  // namespace

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    // Split at the first '=', so "A=b=c" gives the name A and the value "b=c"; an entry without
    // '=' is dropped.
    if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : env) {
    if (value.empty()) {
      all.erase(key);
    } else {
      all[key] = value;
    }
  }
  std::vector<std::string> entries;
  for (const auto& [key, value] : all) entries.push_back(key + "=" + value);
  return entries;
}

pid_t SpawnChild(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const ChildStreams& streams) {
  // What could not be executed fails here, as posix_spawn would fail it.
  if (argv.empty() || access(argv[0].c_str(), X_OK) != 0) return -1;
  // envp, and argp below, point into these strings, so the vectors must stay alive and unchanged
  // until posix_spawn returns.
  std::vector<std::string> entries = ChildEnvironment(env);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Through the helper, which makes the program die with this process: a
  // child that outlived a killed test (a time-out, an abort) went on
  // holding its ports, and a link among them, whose alias still names a
  // closed pty, took the next pty given that number: another test's.
  std::vector<std::string> words{HelperProgram(), "exec", std::to_string(getpid())};
  words.insert(words.end(), argv.begin(), argv.end());
  std::vector<char*> argp;
  for (auto& word : words) argp.push_back(word.data());
  argp.push_back(nullptr);

  // The child carries out these actions in the order they are added, so standard output must be in
  // place before standard error is duplicated from it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, streams.In.c_str(), O_RDONLY, 0);
  if (streams.OutFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, streams.OutFd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, streams.Out.c_str(), kOutFlags,
                                     kOutMode);
  }
  if (!streams.Err.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, streams.Err.c_str(), kOutFlags,
                                     kOutMode);
  } else if (streams.OutFd >= 0) {
    // The caller's pipe carries standard output alone; errors go to the file named by Out.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, streams.Out.c_str(), kOutFlags,
                                     kOutMode);
  } else {
    // Duplicated rather than opened again: both streams share one file offset and do not overwrite
    // each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  std::vector<int> passed = streams.PassFds;
  if (streams.PassFd >= 0) passed.insert(passed.begin(), streams.PassFd);
  // Each first to a number above every target, so that no dup2 overwrites
  // a descriptor still to be passed.
  std::vector<int> sources;
  for (const int fd : passed) {
    // With two descriptors the targets are 3 and 4, so the copies get numbers from 5 up. The
    // copies close on exec, while the dup2 results stay open in the program.
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, kPassedFd + static_cast<int>(passed.size()));
    if (high < 0) {
      for (const int done : sources) close(done);
      posix_spawn_file_actions_destroy(&actions);
      return -1;
    }
    sources.push_back(high);
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    posix_spawn_file_actions_adddup2(&actions, sources[i], kPassedFd + static_cast<int>(i));
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so each of these is reset explicitly.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t child = -1;
  // This executes the helper, so rc does not tell whether argv[0] could be run.
  const int rc = posix_spawn(&child, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  for (const int fd : sources) close(fd);
  return rc == 0 ? child : -1;
}

Child::~Child() { Kill(); }

bool Child::Start(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& env, const ChildStreams& streams) {
  if (!Reaped) return false;
  Id = SpawnChild(argv, env, streams);
  // A failed start leaves Reaped true, so Signal and Kill never pass -1 to kill, which would
  // address every process it may signal.
  Reaped = Id <= 0;
  return Id > 0;
}

bool Child::Start(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& env, const std::string& outputFile) {
  ChildStreams streams;
  streams.Out = outputFile;
  return Start(argv, env, streams);
}

bool Child::Reap(bool block) {
  if (Reaped) return true;
  pid_t got;
  do {
    // With WNOHANG a child still running gives 0, which leaves Reaped false.
    got = waitpid(Id, &Status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == Id) Reaped = true;
  return Reaped;
}

bool Child::Running() { return !Reap(false); }

std::optional<int> Child::WaitExit(int timeoutMs) {
  // A child never started counts as reaped with Status 0; without the Id test it would look like
  // exit code 0.
  if (Id <= 0 || !WaitUntil([this] { return !Running(); }, timeoutMs)) return std::nullopt;
  if (!WIFEXITED(Status)) return std::nullopt;
  return WEXITSTATUS(Status);
}

void Child::Signal(int sig) {
  if (!Reaped) kill(Id, sig);
}

void Child::Kill(int sig) {
  if (Reaped) return;
  kill(Id, sig);
  // Blocks until the child ends, so sig has to be one that ends it.
  Reap(true);
}

}  // namespace trelk::test
