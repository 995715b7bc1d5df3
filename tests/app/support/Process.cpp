/*
 * Starts a program as a child process, follows it to its end, and reads from /proc which lock
 * files are open or locked. Start records the pid; Running, WaitExit and Kill learn of the end
 * through Reap, which waits on that pid and keeps the exit status. Once Reaped is set, the pid is
 * neither waited for nor signalled again. The free functions share no state with the class.
 */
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

#include "Spawn.h"
#include "Wait.h"

namespace trelk::test {

ChildProcess::~ChildProcess() {
  if (Child > 0 && !Reaped) Kill();
}

bool ChildProcess::Start(const std::string& program,
                         const std::map<std::string, std::string>& env,
                         const std::string& outputFile,
                         const std::vector<std::string>& args) {
  Child = SpawnChild(program, args, env, outputFile);
  Reaped = false;
  return Child > 0;
}

bool ChildProcess::Reap(bool block) {
  // After the status is collected the kernel may give the pid to another process, so it must not
  // be used again.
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
  // Running is also false when no child was started; only a reaped child has a meaningful Status.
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
  // The leading slash makes the whole file name count: for name "a", "/run/a.lock" matches and
  // "/run/ba.lock" does not.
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
  // Linking fails when path already exists or lies on another file system; the copy then replaces
  // whatever is there.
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
    // The field looks like 08:01:1234, with the device numbers in hex and the inode in decimal.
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
