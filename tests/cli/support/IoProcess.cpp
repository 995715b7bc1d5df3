#include "IoProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "Wait.h"

extern char** environ;

namespace trelk::test {

namespace {
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
int Runs = 0;
}  // namespace

IoProcess::~IoProcess() {
  if (Child > 0 && !Reaped) {
    kill(Child, SIGKILL);
    waitpid(Child, &Status, 0);
  }
}

bool IoProcess::Start(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env,
                      const std::string& scratch) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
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
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const std::string stem = scratch + "/io-" + std::to_string(getpid()) + "-" +
                           std::to_string(++Runs);
  OutFile = stem + ".out";
  ErrFile = stem + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, OutFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ErrFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawn(&Child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) Child = -1;
  Reaped = false;
  return rc == 0;
}

bool IoProcess::Running() {
  if (Child <= 0 || Reaped) return false;
  pid_t got;
  do {
    got = waitpid(Child, &Status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == Child) Reaped = true;
  return !Reaped;
}

std::optional<int> IoProcess::WaitExit(int timeoutMs) {
  if (!WaitUntil([this] { return !Running(); }, timeoutMs)) return std::nullopt;
  if (!Reaped || !WIFEXITED(Status)) return std::nullopt;
  return WEXITSTATUS(Status);
}

void IoProcess::Signal(int sig) {
  if (Child > 0 && !Reaped) kill(Child, sig);
}

std::string IoProcess::Stdout() const { return ReadWhole(OutFile); }
std::string IoProcess::Stderr() const { return ReadWhole(ErrFile); }

IoResult RunIo(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::string& scratch,
               int timeoutMs) {
  IoProcess process;
  IoResult result;
  if (!process.Start(program, args, env, scratch)) return result;
  result.Exit = process.WaitExit(timeoutMs);
  result.Out = process.Stdout();
  result.Err = process.Stderr();
  return result;
}

}  // namespace trelk::test
