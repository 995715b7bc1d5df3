#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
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
                         const std::string& outputFile,
                         const std::vector<std::string>& args) {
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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawn(&Child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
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
  if (!Reaped || !WIFEXITED(Status)) return std::nullopt;
  return WEXITSTATUS(Status);
}

void ChildProcess::Kill() {
  if (Child <= 0 || Reaped) return;
  kill(Child, SIGKILL);
  Reap(true);
}

std::string LockFileHeldBy(pid_t pid, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string suffix = "/" + name + ".lock";
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.size() > suffix.size() &&
        target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return target;
    }
  }
  return {};
}

void LinkProgramAs(const std::string& program, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_hard_link(program, path, ec);
  if (ec) fs::copy_file(program, path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms::owner_all);
}

// Read from /proc/locks rather than by trying the lock: a probe that took the
// lock for a moment would make a copy starting just then believe another one
// runs, and end.
bool IsLockedByOther(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string index, kind, mode, access, pid, where;
    fields >> index >> kind;
    if (kind == "->") fields >> kind;  // a waiter, listed under the holder
    fields >> mode >> access >> pid >> where;
    if (kind != "FLOCK") continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (inode == st.st_ino && major == ::major(st.st_dev) && minor == ::minor(st.st_dev)) {
      return true;
    }
  }
  return false;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace trelk::test
