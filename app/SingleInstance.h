#pragma once
// One running copy per executable file name and user: an advisory lock on a
// file named after it, in a private directory of the user under the system's
// lock directory. The place follows from the user id alone, so copies started
// from a desktop, over ssh, through sudo or as a service all meet there. The
// lock is held until the process ends, so a crashed or killed copy frees the
// name.

#include <string>

namespace trelk {

enum class GuardResult {
  Acquired,        // this is the only copy; the lock is held
  AlreadyRunning,  // a copy under the same file name holds the lock
  Unguarded,       // no safe place or no lock file: run without a guard
};

struct InstanceGuard {
  GuardResult Result = GuardResult::Unguarded;
  int Fd = -1;  // the lock file while Result is Acquired, else -1
};

// The file-name part of /proc/self/exe, letter case kept; "" when unknown.
std::string ExecutableFileName();

// <base>/trelk-check-<euid>, made private (see PreparePrivateDir); "" when it
// cannot be had safely.
std::string LockDirectory(const std::string& base);

// The user's lock directory under the first of /run/lock and /tmp where it
// can be had. Nothing in the environment (XDG_RUNTIME_DIR, HOME, TMPDIR)
// moves it; "" when there is none.
std::string LockDirectory();

// Makes <path> with mode 0700 unless it exists, then accepts it only as a real
// directory (no symbolic link) owned by this user with no group or other
// permissions.
bool PreparePrivateDir(const std::string& path);

// Locks <dir>/<name>.lock without waiting. The lock file is never followed
// through a symbolic link.
InstanceGuard AcquireInstanceLock(const std::string& dir, const std::string& name);

// The guard of this process: the executable's file name in LockDirectory().
// The descriptor is left open on purpose: it holds the lock until exit.
GuardResult GuardSingleInstance();

}  // namespace trelk
