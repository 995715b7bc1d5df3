#pragma once
// Pure mappings from the port's line settings and from errno values to what
// CCRsCom does with them. No system calls here, so every case is a table test.

#include <termios.h>

#include <cstdint>
#include <string_view>

#include "LineSettings.h"
#include "OpenFailure.h"

namespace trelk {

// Standard rate in bits per second -> termios speed. False when the rate has
// no standard constant (0 included: B0 would hang the line up).
bool BaudToSpeed(uint32_t baud, speed_t& speed);

// `current` with the given line settings applied for raw, unaltered bytes.
// False when termios cannot express the rate or the combination.
bool MakeTermios(const termios& current, const LineSettings& settings, termios& out);

// True when every field that MakeTermios set in `wanted` reads back the same
// in `got`. tcsetattr succeeds if any part applied, so this is the real test.
bool TermiosTook(const termios& wanted, const termios& got);

// Whether the kernel's class of a character device, the target of its
// /sys/dev/char/MAJOR:MINOR/subsystem link ("../../../../class/mem"), names
// a class other than tty: then it is no terminal, told so without opening
// it. False for the tty class and when sysfs has no word ("": a
// pseudo-terminal's slave has no entry).
bool ClassIsNoTerminal(std::string_view subsystemLink);

// What a read or write does after the call failed with errno `err`.
enum class IoErrorAction { Retry, Fail };
IoErrorAction ClassifyIoError(int err);

// What errno `err` of a failed open(), lock or settings call means at the
// bench. 0 and anything unknown are Other.
FailureCause CauseOfErrno(int err);

// The places where CCRsCom::Open can fail, in the order it meets them.
enum class OpenFault : uint8_t {
  Unresolved,        // COM n names no usable device (ResolvePort's problem)
  OpenCall,          // open() of the device
  LockFile,          // a lock file (LCK..name) of another live process
  Locked,            // flock(LOCK_EX | LOCK_NB)
  ExclusiveFlag,     // the kernel's exclusive flag was set by another opener
  OtherDescriptor,   // another process has the device open
  ReadSettings,      // tcgetattr()
  Unexpressible,     // termios has no way to say the settings
  ApplySettings,     // tcsetattr()
  SettingsNotTaken,  // read back different from what was applied
};

struct OpenVerdict {
  OpenEnd End;  // how the open ended: which code CCRsCom::Open returns
  OpenStep Step;
  FailureCause Cause;
};

// How a failed open ended, its step and its cause. `err` is the failed
// call's errno (0 when none), `resolved` ResolvePort's problem for Unresolved.
OpenVerdict JudgeOpenFault(OpenFault fault, int err, FailureCause resolved);

}  // namespace trelk
