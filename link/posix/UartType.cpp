/*
 * Builds a sysfs path from a device number and parses the short text there as a decimal; a missing
 * file or malformed text gives -1, distinct from kPortUnknown.
 */
#include "UartType.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "Eintr.h"

namespace trelk {

namespace {

constexpr char kSysfsUartType[] = "/sys/dev/char/%u:%u/type";
constexpr size_t kTypeTextSize = 16;
constexpr size_t kTypePathSize = 64;

}  // namespace

int ReadUartType(const char* typeFile) {
  const int fd = RetryEintr([&] { return open(typeFile, O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return -1;
  char text[kTypeTextSize] = {};
  // At most 15 bytes are read, so the zeroed buffer keeps a NUL for strtol to stop at.
  const ssize_t n = RetryEintr([&] { return read(fd, text, sizeof text - 1); });
  close(fd);
  if (n <= 0) return -1;
  char* end = nullptr;
  const long type = std::strtol(text, &end, 10);
  if (end == text) return -1;
  // sysfs ends the number with a newline; anything else after it is not a type.
  while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
  // Text such as "16550A" stops at the A and gives -1.
  if (*end != '\0') return -1;
  return static_cast<int>(type);
}

int UartType(unsigned long rdev) {
  char path[kTypePathSize];
  // Two ten-digit numbers make a path of 40 characters, so it is never cut short.
  std::snprintf(path, sizeof path, kSysfsUartType, major(rdev), minor(rdev));
  return ReadUartType(path);
}

}  // namespace trelk
