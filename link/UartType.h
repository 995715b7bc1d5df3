#pragma once
// The UART type the kernel's serial core reports in sysfs, read without
// opening the port: an open would raise DTR and RTS on a real line. The
// port naming reads it by device number, the ports table by tty name; both
// read the file here. POSIX only (posix/UartType.cpp).

namespace trelk {

constexpr int kPortUnknown = 0;  // PORT_UNKNOWN: a ttyS slot with no UART behind it

// The number in a sysfs `type` file (e.g. /sys/class/tty/ttyS0/type); -1
// when the file is missing, unreadable or holds no number (a pty, a USB ACM
// port: no serial core device).
int ReadUartType(const char* typeFile);

// The same for the character device `rdev`, via /sys/dev/char/<major>:<minor>.
int UartType(unsigned long rdev);

}  // namespace trelk
