#pragma once
// The serial port of this machine behind the Port interface: termios on
// POSIX (posix/SerialPort.cpp), the Win32 comm functions on Windows
// (win32/SerialPort.cpp); the build picks one.

#include "LineSettings.h"
#include "Port.h"
#include "PortResolution.h"

namespace trelk {

// Opens the local device `where` names (Kind Local) with `settings`,
// exclusively; a resolution that names no usable device is refused as the
// platform judges it.
PortOpening OpenSerialPort(const PortResolution& where, const LineSettings& settings);

}  // namespace trelk
