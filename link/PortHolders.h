#pragma once
// Which other process has a serial device open: the kernel's exclusive flag
// and advisory locks stop only those who ask, so the open descriptors of
// every visible process are looked at too, matched by device number.

#include <sys/stat.h>
#include <sys/types.h>

#include "OpenFailure.h"

namespace trelk {

struct PortHolder {
  pid_t Pid = 0;
  char Command[kHolderCommandSize] = {};
};

// Whether a descriptor's file `open` is the character device `device`: the
// same device number, and for a pseudo-terminal the same devpts instance
// too. Any other device is one device by its number, whatever node opened
// it; but a container or a chroot may mount a devpts of its own, whose
// pts/N has our pts/N's number and is another terminal.
bool SameDevice(const struct stat& open, const struct stat& device);

// The first process other than this one with the character device
// `device` (its stat) open; false when none is visible.
bool FindHolder(const struct stat& device, PortHolder& holder);

// The holder `pid` with its command name ("" when it has ended). Any
// user's process tells its name, also to a tool that may not see its
// descriptors.
PortHolder HolderOf(pid_t pid);

// True while process `pid` (of any user) can still hold a port: it exists
// and has not ended. A zombie that its parent has not reaped yet answers
// kill(pid, 0) but has closed everything: it holds nothing.
bool ProcessLives(pid_t pid);

// The state letter of a /proc/<pid>/stat text ("R", "S", "Z", ...); '\0'
// when the text has none. The command name between the parentheses may
// hold anything, parentheses too.
char StatState(const char* text);

// True when FindHolder sees the descriptors of every process: /proc is there
// and this process may look into others' (root with CAP_SYS_PTRACE).
bool AllProcessesVisible();

}  // namespace trelk
