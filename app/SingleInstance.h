#pragma once
// One running copy per executable file name and operator: an advisory lock on
// a file named after it, in a private directory of the operator under the
// system's lock directory. The operator is the user the program runs as, or,
// for a root copy started through sudo or pkexec, the user who started it:
// that copy stands at the same bench, on the same display and ports. The place
// follows from that user id alone, so copies started from a desktop, over ssh,
// through sudo or as a service of the same account all meet there. A service
// with an account of its own (root included, without sudo) meets only copies
// of that account. The lock is held until the process ends, so a crashed or
// killed copy frees the name.

#include <sys/types.h>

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

// The effective user, or for root the user named by SUDO_UID or PKEXEC_UID
// (in that order) when one is set to a number. Only root can act for another
// user, so no other copy follows these variables.
uid_t OperatorUid();

// <base>/trelk-check-<OperatorUid()>, made private to that user (see
// PreparePrivateDir); "" when it cannot be had safely.
std::string LockDirectory(const std::string& base);

// The user's lock directory under the first of /run/lock and /tmp where it
// can be had. Nothing in the environment (XDG_RUNTIME_DIR, HOME, TMPDIR)
// moves it; "" when there is none.
std::string LockDirectory();

// Makes <path> with mode 0700 for owner unless it exists, then accepts it
// only as a real directory (no symbolic link) owned by owner with no group or
// other permissions. The one-argument form is for the effective user.
bool PreparePrivateDir(const std::string& path, uid_t owner);
bool PreparePrivateDir(const std::string& path);

// Locks <dir>/<name>.lock without waiting. A new lock file belongs to the
// operator, so that user's own copies can open it later; an existing one is
// taken only as a plain file with one name owned by the operator or by this
// process, never through a symbolic link.
InstanceGuard AcquireInstanceLock(const std::string& dir, const std::string& name);

// The guard of this process: the executable's file name in LockDirectory().
// The descriptor is left open on purpose: it holds the lock until exit.
GuardResult GuardSingleInstance();

}  // namespace trelk
