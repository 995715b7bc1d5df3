#include "Proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace trelk::bench {

namespace {

constexpr int kPassedFd = 3;
constexpr int kUtimeField = 14;  // 1-based fields of /proc/<pid>/stat
constexpr int kStimeField = 15;
constexpr char kPtsPrefix[] = "/dev/pts/";

std::string ProcPath(pid_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

}  // namespace

TempDir::TempDir(const char* prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
  if (char* made = mkdtemp(tmpl.data())) Dir = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!Dir.empty()) std::filesystem::remove_all(Dir, ec);
}

std::string ProgramCopyIn(const std::string& program, const std::string& dir) {
  namespace fs = std::filesystem;
  const fs::path from(program);
  const fs::path to = fs::path(dir) / (from.filename().string() + "-" + fs::path(dir).filename().string());
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return {};
    fs::permissions(to, fs::perms::owner_all, ec);
  }
  return to.string();
}

Child::~Child() {
  if (!Reaped) Kill(SIGKILL);
}

bool Child::Start(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& env, const std::string& outputFile,
                  int passFd, int stdoutFd) {
  if (argv.empty() || !Reaped) return false;
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) merged[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [key, value] : env) {
    if (value.empty()) {
      merged.erase(key);
    } else {
      merged[key] = value;
    }
  }
  std::vector<std::string> envText;
  for (const auto& [key, value] : merged) envText.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string out = outputFile.empty() ? "/dev/null" : outputFile;
  if (stdoutFd >= 0) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, kPassedFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Default dispositions for what a terminal or a pipe may send; the child
  // stays in our process group, so an interrupt of the bench ends it too.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  const int rc = posix_spawn(&Id, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    Id = -1;
    return false;
  }
  Reaped = false;
  return true;
}

bool Child::Running() {
  if (Reaped) return false;
  int status;
  const pid_t r = waitpid(Id, &status, WNOHANG);
  if (r == Id) Reaped = true;
  return !Reaped;
}

void Child::Kill(int signal) {
  if (Reaped) return;
  kill(Id, signal);
  int status;
  while (waitpid(Id, &status, 0) < 0 && errno == EINTR) {
  }
  Reaped = true;
}

bool CpuTicks(pid_t pid, uint64_t& ticks) {
  std::ifstream in(ProcPath(pid, "stat"));
  std::string text;
  if (!std::getline(in, text)) return false;
  // The command name may hold spaces and parentheses: fields start after the last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  uint64_t utime = 0;
  uint64_t stime = 0;
  for (int index = 3; fields >> field; ++index) {  // the state is field 3
    if (index == kUtimeField) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (index == kStimeField) {
      stime = std::strtoull(field.c_str(), nullptr, 10);
      ticks = utime + stime;
      return true;
    }
  }
  return false;
}

long TicksPerSecond() { return sysconf(_SC_CLK_TCK); }

bool CpuWindow::Begin(pid_t pid) {
  Start = Now();
  return CpuTicks(pid, Ticks0) && TaskRunNs(pid, Ns0);
}

bool CpuWindow::End(pid_t pid, double& percent, double& precisePercent) {
  constexpr double kNsPerSecond = 1e9;
  constexpr double kPercent = 100.0;
  uint64_t ticks = 0;
  uint64_t ns = 0;
  const SteadyTime end = Now();
  if (!CpuTicks(pid, ticks) || !TaskRunNs(pid, ns)) return false;
  const double seconds = MillisBetween(Start, end) / 1000.0;
  percent = static_cast<double>(ticks - Ticks0) / static_cast<double>(TicksPerSecond()) / seconds *
            kPercent;
  precisePercent = static_cast<double>(ns - Ns0) / kNsPerSecond / seconds * kPercent;
  return true;
}

bool TaskRunNs(pid_t pid, uint64_t& ns) {
  const std::string tasks = ProcPath(pid, "task");
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return false;
  ns = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
    uint64_t run = 0;
    if (in >> run) ns += run;
  }
  closedir(dir);
  return true;
}

long StatusKb(pid_t pid, const char* field) {
  std::ifstream in(ProcPath(pid, "status"));
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      return std::strtol(line.c_str() + length + 1, nullptr, 10);
    }
  }
  return -1;
}

namespace {

template <typename Visit>
int EachFdTarget(pid_t pid, Visit visit) {
  const std::string fds = ProcPath(pid, "fd");
  DIR* dir = opendir(fds.c_str());
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    ++count;
    char target[PATH_MAX];
    const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (n > 0) {
      target[n] = '\0';
      visit(std::string(target));
    }
  }
  closedir(dir);
  return count;
}

}  // namespace

int OpenFdCount(pid_t pid) {
  // Opening the directory adds a descriptor of our own to our own count.
  const int count = EachFdTarget(pid, [](const std::string&) {});
  return pid == getpid() && count > 0 ? count - 1 : count;
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

int64_t CpuPressureUs() {
  std::ifstream in("/proc/pressure/cpu");
  std::string word;
  while (in >> word) {
    if (word.rfind("total=", 0) == 0) return std::strtoll(word.c_str() + 6, nullptr, 10);
  }
  return -1;
}

bool HoldsPts(pid_t pid) {
  bool found = false;
  EachFdTarget(pid, [&](const std::string& target) {
    if (target.rfind(kPtsPrefix, 0) == 0) found = true;
  });
  return found;
}

}  // namespace trelk::bench
