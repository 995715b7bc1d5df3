#include "PortNaming.h"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "UartType.h"
#include "UdevRules.h"

namespace trelk {

namespace {

constexpr char kAliasFormat[] = "%s/COM%d";
constexpr char kTtySFormat[] = "%s/ttyS%d";
constexpr int32_t kFirstPort = 1;  // COM1 is ttyS0
// Aliases are remembered for COM1..COM<kRememberedPorts>, far beyond the
// selector's twenty; a higher number is never remembered.
constexpr int32_t kRememberedPorts = 256;

// COM<n> aliases seen during this run, for every thread that resolves: the
// device directory's generation in which each was seen (0: never), so a
// change of directory forgets them all at once.
constinit std::array<std::atomic<uint32_t>, kRememberedPorts> AliasSeenIn{};

std::atomic<uint32_t>* SeenFlag(int32_t portNo) {
  if (portNo < kFirstPort || portNo > kRememberedPorts) return nullptr;
  return &AliasSeenIn[static_cast<size_t>(portNo - kFirstPort)];
}

bool FormatPath(char (&path)[PATH_MAX], const char* format, int32_t number) {
  if (!SerialDeviceDirFits()) return false;
  const int n = std::snprintf(path, sizeof path, format, SerialDeviceDir(), number);
  return n >= 0 && static_cast<size_t>(n) < sizeof path;
}

void Answer(PortResolution& r, const char* device, bool present, FailureCause problem) {
  std::snprintf(r.Device, sizeof r.Device, "%s", device);
  r.Present = present;
  r.Problem = present ? FailureCause::None : problem;
}

}  // namespace

PortResolution ResolveLocalPort(int32_t portNo) {
  PortResolution r;
  char alias[PATH_MAX];
  if (!FormatPath(alias, kAliasFormat, portNo)) {
    Answer(r, "", false, FailureCause::NoDevice);
    return r;
  }
  std::atomic<uint32_t>* seen = SeenFlag(portNo);
  const uint32_t generation = DeviceDirGeneration();
  // Only the rules say whether a missing alias is an unplugged adapter;
  // with a present one, the rules file is shown beside it.
  const bool ruled = portNo >= kFirstPort && FindComAliasRule(UdevRulesDirs(), portNo, r.Rule);
  struct stat link;
  if (lstat(alias, &link) == 0) {
    if (seen != nullptr) seen->store(generation);
    struct stat target;
    // lstat found the name; stat says whether it leads anywhere now.
    if (S_ISLNK(link.st_mode) && stat(alias, &target) != 0) {
      Answer(r, alias, false, FailureCause::AliasGone);
    } else {
      Answer(r, alias, true, FailureCause::None);  // the open tells the rest
    }
    return r;
  }
  if (portNo < kFirstPort) {
    Answer(r, alias, false, FailureCause::NoDevice);
    return r;
  }
  if (ruled || (seen != nullptr && seen->load() == generation)) {
    Answer(r, alias, false, FailureCause::AliasGone);
    return r;
  }
  char builtIn[PATH_MAX];
  if (!FormatPath(builtIn, kTtySFormat, portNo - kFirstPort)) {
    Answer(r, "", false, FailureCause::NoDevice);
    return r;
  }
  struct stat node;
  if (stat(builtIn, &node) != 0) {
    Answer(r, builtIn, false, FailureCause::NoDevice);
    return r;
  }
  // A ttyS name without a UART behind it (the kernel makes ttyS0..3 whether
  // or not the board has them, and a pty or file may sit under the name)
  // must not get the all-off line.
  const bool uart = S_ISCHR(node.st_mode) && UartType(node.st_rdev) > kPortUnknown;
  Answer(r, builtIn, uart, FailureCause::NoUart);
  return r;
}

}  // namespace trelk
