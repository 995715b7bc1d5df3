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

constexpr char kDefaultDeviceDir[] = "/dev";
constexpr char kAliasFormat[] = "%s/COM%d";
constexpr char kTtySFormat[] = "%s/ttyS%d";
constexpr int32_t kFirstPort = 1;  // COM1 is ttyS0
// Aliases are remembered for COM1..COM<kRememberedPorts>, far beyond the
// selector's twenty; a higher number is never remembered.
constexpr int32_t kRememberedPorts = 256;

// Fixed storage: setting the directory allocates nothing. DeviceDirFits is
// false when the last directory given did not fit; every port then names
// nothing.
struct DirBuffer {
  char Text[PATH_MAX];
};

constexpr DirBuffer MakeDirBuffer(const char* dir) {
  DirBuffer buffer{};
  for (size_t i = 0; dir[i] != '\0'; ++i) buffer.Text[i] = dir[i];
  return buffer;
}

constinit DirBuffer DeviceDir = MakeDirBuffer(kDefaultDeviceDir);
constinit bool DeviceDirFits = true;
// The rules directories when set; RulesDirsSet false: the default.
constinit DirBuffer RulesDirs{};
constinit bool RulesDirsSet = false;

// The rules directories in force now; nullptr for none.
const char* RulesDirsNow() {
  if (RulesDirsSet) return RulesDirs.Text;
  return std::strcmp(DeviceDir.Text, kDefaultDeviceDir) == 0 ? kSystemUdevRulesDirs : nullptr;
}

// COM<n> aliases seen during this run, for every thread that resolves.
constinit std::array<std::atomic<bool>, kRememberedPorts> AliasSeen{};

std::atomic<bool>* SeenFlag(int32_t portNo) {
  if (portNo < kFirstPort || portNo > kRememberedPorts) return nullptr;
  return &AliasSeen[static_cast<size_t>(portNo - kFirstPort)];
}

bool FormatPath(char (&path)[PATH_MAX], const char* format, int32_t number) {
  if (!DeviceDirFits) return false;
  const int n = std::snprintf(path, sizeof path, format, DeviceDir.Text, number);
  return n >= 0 && static_cast<size_t>(n) < sizeof path;
}

void Answer(PortResolution& r, const char* device, bool present, FailureCause problem) {
  std::snprintf(r.Device, sizeof r.Device, "%s", device);
  r.Present = present;
  r.Problem = present ? FailureCause::None : problem;
}

}  // namespace

void SetSerialDeviceDir(const char* dir) {
  if (dir == nullptr) dir = kDefaultDeviceDir;
  const size_t len = std::strlen(dir);
  DeviceDirFits = len < sizeof DeviceDir.Text;
  if (DeviceDirFits) {
    std::memcpy(DeviceDir.Text, dir, len + 1);
  } else {
    DeviceDir.Text[0] = '\0';
  }
  // What was seen in another directory says nothing about this one.
  for (auto& seen : AliasSeen) seen.store(false);
}

const char* SerialDeviceDir() { return DeviceDir.Text; }

void SetUdevRulesDirs(const char* dirs) {
  RulesDirsSet = dirs != nullptr && std::strlen(dirs) < sizeof RulesDirs.Text;
  if (RulesDirsSet) std::memcpy(RulesDirs.Text, dirs, std::strlen(dirs) + 1);
}

PortResolution ResolvePort(int32_t portNo) {
  PortResolution r;
  if (ResolveConfiguredPort(portNo, r)) return r;
  char alias[PATH_MAX];
  if (!FormatPath(alias, kAliasFormat, portNo)) {
    Answer(r, "", false, FailureCause::NoDevice);
    return r;
  }
  std::atomic<bool>* seen = SeenFlag(portNo);
  // Only the rules say whether a missing alias is an unplugged adapter;
  // with a present one, the rules file is shown beside it.
  const bool ruled = portNo >= kFirstPort && FindComAliasRule(RulesDirsNow(), portNo, r.Rule);
  struct stat link;
  if (lstat(alias, &link) == 0) {
    if (seen != nullptr) seen->store(true);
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
  if (ruled || (seen != nullptr && seen->load())) {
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
