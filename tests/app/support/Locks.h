#pragma once
// The guard's lock files as another process sees them: which one a running
// copy holds, and whether anyone holds one.

#include <sys/types.h>

#include <string>

namespace trelk::test {

// The lock file among the open descriptors of pid, found by its name
// (<name>.lock) wherever it lives; "" when the process holds none by that name.
std::string LockFileHeldBy(pid_t pid, const std::string& name);

// True when another open file description holds an exclusive flock on path.
bool IsLockedByOther(const std::string& path);

}  // namespace trelk::test
