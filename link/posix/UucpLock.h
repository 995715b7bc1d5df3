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

#include "OpenFailure.h"

namespace trelk {

// The directory lock files are looked for and made in.
const char* LockDir();

// Who holds a port's lock file.
struct LockOwner {
  // The live process it names; 0 when it names none: one being written, or
  // one we cannot read.
  pid_t Pid = 0;
  // Not a plain file, or not ours to read (another user's, mode 0600): held
  // by someone unknown. File and User say which file and whose.
  bool Unreadable = false;
  char File[PATH_MAX] = {};
  char User[kLockUserSize] = {};  // the file owner's user name, or the number
};

// True when a live process other than this one holds a lock file for
// `device` under either of its names, or one we cannot read stands there;
// owner says who or what. A lock file whose process has ended (or is a
// zombie) is stale: it is removed, and does not hold the port. Never
// blocks: a FIFO or a device under a lock file's name is only looked at.
bool LockHeld(const char* device, LockOwner& owner);

// Tests only: called with a lock file's path after it was read and found
// stale, before it is moved away, so a test can replace it meanwhile as a
// racing program would. Null (the default) for none.
using StaleLockPause = void (*)(const char* lockPath);
void SetStaleLockPause(StaleLockPause pause);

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
  Outcome Take(const char* device, LockOwner& owner);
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
