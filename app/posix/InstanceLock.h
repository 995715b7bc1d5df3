#pragma once
// The single-instance guard on POSIX: the lock file, its private directory
// and the operator it belongs to.

#include <sys/types.h>

#include <string>

#include "SingleInstance.h"

namespace trelk {

struct InstanceGuard {
  GuardResult Result = GuardResult::Unguarded;
  int Fd = -1;  // the lock file while Result is Acquired, else -1
};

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

}  // namespace trelk
