#include "IoProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "Spawn.h"
#include "Wait.h"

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
  const std::string stem = scratch + "/io-" + std::to_string(getpid()) + "-" +
                           std::to_string(++Runs);
  OutFile = stem + ".out";
  ErrFile = stem + ".err";
  Child = SpawnChild(program, args, env, OutFile, ErrFile);
  Reaped = false;
  return Child > 0;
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
