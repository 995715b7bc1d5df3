#pragma once
// Why the last open of a port failed, kept so the operator (tooltip, journal)
// and trelk-io can say what to put right. Fixed size: recording it allocates
// nothing, and a copy can cross threads by value.

#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace trelk {

// Result codes of CCRsCom::Open, the system's front: OpenCode makes them.
enum OpenResult : int32_t {
  kOpenOk = 0,
  kOpenAlreadyOpen = -1,
  kOpenNoDevice = -2,       // missing, held by someone else, access refused
  kOpenSettingsRefused = -3 // opened, but the line settings did not take (or no terminal)
};

// How an open ended: what decides CCRsCom::Open's code. The step alone does
// not: a CreateFile that Windows refuses on a file another program keeps is
// told as no terminal (step Settings), yet the device did not open.
enum class OpenEnd : uint8_t {
  Opened,           // opened and set (also the record of a read or write that failed later)
  AlreadyOpen,      // the object had a port open: nothing was tried
  DeviceRefused,    // the device did not open: missing, held, refused, unreachable
  SettingsRefused,  // it opened, or is there, and does not take the line settings
                    // (a path that is no terminal counts so, even when judged before its open)
};

// CCRsCom::Open's code for `end`: the one place the codes are made.
int32_t OpenCode(OpenEnd end);

// The step of CCRsCom::Open that failed.
enum class OpenStep : uint8_t {
  None,        // nothing failed (yet)
  Resolve,     // COM n names no usable device: alias gone, no UART behind ttyS
  OpenDevice,  // open() of the device itself
  Exclusive,   // another process has the device: lock, TIOCEXCL or a plain open
  Settings,    // reading, applying or checking the line settings
  Connect,     // a network port: reaching its server
  Transfer,    // a read or write of the open port (it hung up, timed out, failed)
};

// What the failure means at the bench; each cause has its own advice.
enum class FailureCause : uint8_t {
  None,
  NoDevice,         // nothing at the path: unplugged, or no such port
  AliasGone,        // the COM alias dangles, or vanished after it was seen in this run
  NoUart,           // ttyS<n-1> exists but no UART answers there
  Permission,       // EACCES/EPERM: the user is not in group dialout
  InUse,            // another process has the device open (holder below when visible)
  NotATerminal,     // the path is no serial port (a plain file, a directory...)
  SettingsRefused,  // the port did not take the line settings
  Other,            // any other errno; Errno says which
  // A port on the network (rfc2217:// or tcp://):
  NameNotFound,     // the server's host name has no address
  Refused,          // the server refused the connection: nothing listens on that port
  Unreachable,      // no route to the server
  TimedOut,         // the server did not answer in time
  // A ports file that names this COM n (or whose bad line names no COM n
  // that can be read) is refused: the COM n is opened from no guess.
  PortsFile,
};

constexpr int kHolderCommandSize = 64;
constexpr int kServerTextSize = 64;
constexpr int kLockUserSize = 64;
// A refused ports file's "<file>:<line>: <what is wrong>".
constexpr int kDetailSize = PATH_MAX + 512;

struct OpenFailure {
  OpenStep Step = OpenStep::None;
  OpenEnd End = OpenEnd::Opened;  // which code the open returned
  FailureCause Cause = FailureCause::None;
  int Errno = 0;                           // 0 when no system call failed
  char Device[PATH_MAX] = {};              // the path COM n resolved to, "" if none
  pid_t HolderPid = 0;                     // 0 when no holder is known
  char HolderCommand[kHolderCommandSize] = {};  // the holder's command name, "" if unknown
  // A network port: what the server said before it closed ("Port already in
  // use"), or which setting it would not take; "" if nothing.
  char ServerSays[kServerTextSize] = {};
  // Cause PortsFile: which file, which line, what is wrong; "" otherwise.
  char Detail[kDetailSize] = {};
  // A lock file that holds the port but tells no holder (not a plain file,
  // or not ours to read): the file, and its owner's user name (the number
  // when it has none), so the operator knows whom to ask; "" if none.
  char LockFile[PATH_MAX] = {};
  char LockUser[kLockUserSize] = {};
  // Notes kept after an open that succeeded too:
  // other users' processes could not be looked at (not root): a program of
  // theirs that has the port open without a lock file or the exclusive flag
  // goes unseen;
  bool OthersUnseen = false;
  // why no lock file of ours stands for the open port (0: it does), so
  // that other programs cannot see it in use.
  int LockFileErrno = 0;
};

// A failure record for `device` ("" or null when none): what every backend
// stores, the same way, when an open fails. No holder yet. End follows the
// step (Settings: SettingsRefused; Resolve, OpenDevice, Exclusive, Connect:
// DeviceRefused; None, Transfer: Opened) unless `end` says otherwise.
OpenEnd EndOfStep(OpenStep step);
OpenFailure MakeFailure(OpenStep step, FailureCause cause, int err, const char* device);
OpenFailure MakeFailure(OpenStep step, FailureCause cause, int err, const char* device,
                        OpenEnd end);

// What a failed read or write of the open port `device` means, from the
// error the failed call gave (IoFault's Errno): the same record, causes
// and keywords on every backend. EIO and its kin: the device went away or
// hung up (NoDevice); ETIMEDOUT: the line did not take the bytes in time;
// 0: a hang-up without an error.
OpenFailure TransferFailure(int err, const char* device);

// COM n refused for the ports file's `reason` ("<file>:<line>: <what>").
OpenFailure PortsFileFailure(const char* reason);

// The record of an open cut short because its owner is stopping (or wants
// another port): the owner's stop object ended a wait on the network. No
// reason to tell or to wait on; the owner looks at why it was woken.
inline bool OpenWasStopped(const OpenFailure& f) {
  return f.Step == OpenStep::Connect && f.Cause == FailureCause::Other && f.Errno == ECANCELED;
}

// Whether two records say the same (every field).
bool SameFailure(const OpenFailure& a, const OpenFailure& b);

// Names the holder in `failure` (command "" or null when unknown).
void NoteHolder(OpenFailure& failure, pid_t pid, const char* command);

// Names the lock file `path` of user `user` that holds the port for an
// owner nobody can name.
void NoteLockFile(OpenFailure& failure, const char* path, const char* user);

}  // namespace trelk
