#pragma once
// One running copy per executable file name and operator. On POSIX an
// advisory lock on a file named after it, in a private directory of the
// operator under the system's lock directory (posix/InstanceLock.h); on
// Windows a named mutex (win32/InstanceMutex.h). The operator is the user the program runs as, or,
// for a root copy started through sudo or pkexec, the user who started it:
// that copy stands at the same bench, on the same display and ports. The place
// follows from that user id alone, so copies started from a desktop, over ssh,
// through sudo or as a service of the same account all meet there. A service
// with an account of its own (root included, without sudo) meets only copies
// of that account. The lock is held until the process ends, so a crashed or
// killed copy frees the name.

#include <string>

namespace trelk {

enum class GuardResult {
  Acquired,        // this is the only copy; the lock is held
  AlreadyRunning,  // a copy under the same file name holds the lock
  Unguarded,       // no safe place or no lock file: run without a guard
};

// The file-name part of the running executable, letter case kept; "" when
// unknown.
std::string ExecutableFileName();

// The guard of this process, under the executable's file name. On POSIX the
// lock's descriptor is left open on purpose: it holds the lock until exit.
GuardResult GuardSingleInstance();

}  // namespace trelk
