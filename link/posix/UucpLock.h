#pragma once
// UUCP lock files: LCK..<name> in the lock directory holds the PID of the
// process that has the serial device <name> open, <name> being the base
// name of the device's path (ttyS2, ttyUSB0, COM3), as terminal programs
// write it. They take one before they open a port; a tool that is not root
// cannot see other users' open descriptors, but it can see these. A port is
// locked under the name it is opened by and, for an alias, under the name
// of the device the alias leads to: a terminal program on /dev/ttyUSB0 and
// one on /dev/COM3 both meet it.
//
// The lock directory is /run/lock while the serial device directory is
// /dev; a private device directory (a test's, the demo's) holds its own
// lock files, as it holds its own aliases.

#include <sys/types.h>

#include <climits>

namespace trelk {

// The directory lock files are looked for and made in.
const char* LockDir();

// True when a live process other than this one holds a lock file for
// `device` under either of its names; owner is its PID (0 when the file
// names none yet: one being written). A lock file whose process has ended
// is stale: it is removed, and does not hold the port.
bool LockHeld(const char* device, pid_t& owner);

// The lock files of one open port: taken while it is open, removed at its
// close.
class UucpLock {
 public:
  UucpLock() = default;
  ~UucpLock() { Release(); }
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  enum class Outcome {
    Taken,    // every name is locked for us
    Held,     // a live process holds one (owner says which): the port is not ours
    Skipped,  // one or more could not be made (Errno says why): the port is
              // still ours, but other programs cannot see that it is in use
  };
  // Takes the lock files for `device`'s names.
  Outcome Take(const char* device, pid_t& owner);
  void Release();
  // Why the last Take skipped a name (EACCES: the directory is not ours to
  // write; EEXIST: another user's stale lock we may not remove); 0 if none.
  int Errno() const { return SkipErrno; }

 private:
  static constexpr int kNames = 2;  // the name opened, the kernel's name
  char Taken[kNames][PATH_MAX] = {};
  int Count = 0;
  int SkipErrno = 0;
};

}  // namespace trelk
