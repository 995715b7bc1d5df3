#pragma once
// Where this machine's serial devices are looked for: the directory of the
// COM<n> aliases and ttyS<n-1> devices, and the udev rules directories that
// say which COM<n> aliases the machine makes. Process-wide; set them before
// links start. Naming, the device watch and the lock files read them, and
// need nothing else of naming. Windows names its ports itself: there the
// directory is only kept for callers that show it, and no rules are read.

#include <cstdint>

namespace trelk {

// "/dev" unless changed (tests use a directory of their own); nullptr goes
// back to it. A directory too long for a path leaves "" and every port then
// names nothing. Changing it forgets which aliases were seen
// (DeviceDirGeneration).
void SetSerialDeviceDir(const char* dir);
const char* SerialDeviceDir();
// False after a directory that did not fit was given.
bool SerialDeviceDirFits();
// Counts the changes of the directory, from 1: what was seen in another
// directory says nothing about this one.
uint32_t DeviceDirGeneration();

// The udev rules directories (colon-separated, udev's order). Unless set:
// the system's rules directories while the device directory is /dev, none
// for another one (a test's or the demo's private directory is no udev's).
// nullptr goes back to that.
void SetUdevRulesDirs(const char* dirs);
// The rules directories in force now; nullptr for none.
const char* UdevRulesDirs();

}  // namespace trelk
